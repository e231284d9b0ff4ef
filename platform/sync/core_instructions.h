#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace powersync::core {

// The core's view of the sync state (the `status` of an UpdateSyncStatus instruction, or the
// result of powersync_offline_sync_status()).
struct CoreStatus {
    bool connected = false;
    bool connecting = false;
    bool downloading = false;
    qlonglong downloadedOperations = 0;
    qlonglong totalOperations = 0;
    bool hasSynced = false;
    QDateTime lastSyncedAt;

    friend bool operator==(const CoreStatus&, const CoreStatus&) = default;
};

[[nodiscard]] CoreStatus parseCoreStatus(const QJsonObject& status);

// One instruction returned by powersync_control.
struct Instruction {
    enum class Kind {
        LogLine,
        UpdateSyncStatus,
        EstablishSyncStream,
        FetchCredentials,
        CloseSyncStream,
        DidCompleteSync,
        Other, // unknown or not used by this client
    };

    Kind kind = Kind::Other;
    QString name;                // the instruction's name as the core sent it
    QString logSeverity;         // LogLine
    QString logLine;             // LogLine
    CoreStatus status;           // UpdateSyncStatus
    QByteArray streamRequest;    // EstablishSyncStream: the request body, compact JSON
    bool didExpire = false;      // FetchCredentials
    bool hideDisconnect = false; // CloseSyncStream
};

// Parses the JSON array powersync_control returns; throws DatabaseError when it is not one.
[[nodiscard]] QList<Instruction> parseInstructions(const QByteArray& json);

// The rows a table-change report names, mapped to application table names: the prefixes of the
// core's data tables are stripped and the core's own tables (ps_*) are left out.
[[nodiscard]] QString applicationTableName(const QString& rawName);

inline constexpr qlonglong kPendingCheckpointTarget = 9223372036854775807LL;
inline constexpr int kFullSyncPriority = 2147483647;

} // namespace powersync::core

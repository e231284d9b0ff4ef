#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace powersync {

// What the sync client is doing and how far it has come. The connection flags and the download
// progress come from the sync core; uploading and the errors are the client's own.
struct SyncStatus {
    Q_GADGET
    Q_PROPERTY(bool connected MEMBER connected)
    Q_PROPERTY(bool connecting MEMBER connecting)
    Q_PROPERTY(bool downloading MEMBER downloading)
    Q_PROPERTY(bool uploading MEMBER uploading)
    Q_PROPERTY(bool hasSynced MEMBER hasSynced)
    Q_PROPERTY(QDateTime lastSyncedAt MEMBER lastSyncedAt)
    Q_PROPERTY(QString downloadError MEMBER downloadError)
    Q_PROPERTY(QString uploadError MEMBER uploadError)
    Q_PROPERTY(qlonglong downloadedOperations MEMBER downloadedOperations)
    Q_PROPERTY(qlonglong totalOperations MEMBER totalOperations)

public:
    bool connected = false;
    bool connecting = false;
    // A checkpoint is being downloaded and not yet applied.
    bool downloading = false;
    // An upload round is working on a non-empty queue.
    bool uploading = false;
    // A complete sync has been applied at least once for this database (persisted).
    bool hasSynced = false;
    // When the last complete sync was applied; invalid before the first one.
    QDateTime lastSyncedAt;
    // The last error of the download stream; cleared when a checkpoint is applied.
    QString downloadError;
    // The last error of the upload loop; cleared by a successful upload round.
    QString uploadError;
    // Progress of the current download (operations received / expected); 0/0 when idle.
    qlonglong downloadedOperations = 0;
    qlonglong totalOperations = 0;

    [[nodiscard]] bool hasError() const {
        return !downloadError.isEmpty() || !uploadError.isEmpty();
    }

    friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

} // namespace powersync

Q_DECLARE_METATYPE(powersync::SyncStatus)

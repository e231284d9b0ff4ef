/*
 * Turns the JSON the sync core returns into typed values. parseInstructions() reads the array from
 * powersync_control into Instruction records and uses parseCoreStatus() for status bodies.
 * applicationTableName() maps the core's raw table names to schema table names. Unknown
 * instruction names are kept with kind Other rather than rejected. Missing or mistyped fields fall
 * back to Qt's defaults: false, empty, or 0.
 */
#include "platform/sync/core_instructions.h"

#include "platform/sync/database_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace powersync::core {

CoreStatus parseCoreStatus(const QJsonObject& status) {
    CoreStatus result;
    result.connected = status.value(QLatin1String("connected")).toBool();
    result.connecting = status.value(QLatin1String("connecting")).toBool();
    const QJsonValue downloading = status.value(QLatin1String("downloading"));
    if (downloading.isObject()) {
        result.downloading = true;
        const QJsonObject buckets =
            downloading.toObject().value(QLatin1String("buckets")).toObject();
        // Progress is summed over all buckets. For example, a bucket with at_last 100, since_last
        // 30 and target_count 160 adds 30 downloaded and 60 total operations.
        for (auto it = buckets.begin(); it != buckets.end(); ++it) {
            const QJsonObject progress = it.value().toObject();
            const auto atLast = qlonglong(progress.value(QLatin1String("at_last")).toDouble());
            const auto sinceLast =
                qlonglong(progress.value(QLatin1String("since_last")).toDouble());
            const auto target = qlonglong(progress.value(QLatin1String("target_count")).toDouble());
            result.downloadedOperations += sinceLast;
            // qMax keeps a target below at_last from subtracting from the total.
            result.totalOperations += qMax(0LL, target - atLast);
        }
    }
    // Entries are ordered by priority; a complete sync is the entry of the lowest priority.
    const QJsonArray priorities = status.value(QLatin1String("priority_status")).toArray();
    for (const QJsonValue& entry : priorities) {
        const QJsonObject object = entry.toObject();
        // Entries below kFullSyncPriority (the largest int) are skipped. Only the first entry at
        // or above it sets hasSynced and lastSyncedAt; with no such entry both keep their
        // defaults.
        if (object.value(QLatin1String("priority")).toDouble() < kFullSyncPriority) {
            continue;
        }
        result.hasSynced = object.value(QLatin1String("has_synced")).toBool();
        const QJsonValue syncedAt = object.value(QLatin1String("last_synced_at"));
        // A null or missing timestamp leaves lastSyncedAt invalid. A value of 1500000 microseconds
        // becomes 1500 milliseconds.
        if (syncedAt.isDouble()) {
            // The core counts microseconds since the epoch.
            result.lastSyncedAt = QDateTime::fromMSecsSinceEpoch(
                qint64(syncedAt.toDouble() / 1000.0), QTimeZone::utc());
        }
        break;
    }
    return result;
}

QList<Instruction> parseInstructions(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Both a parse error and a valid non-array reply throw. Only the first 200 bytes of the reply
    // go into the message.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        throw DatabaseError(QStringLiteral("unexpected answer from the sync core: %1")
                                .arg(QString::fromUtf8(json.left(200))));
    }
    QList<Instruction> instructions;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        // Non-object entries convert to an empty object, so they are skipped along with empty
        // ones.
        if (object.isEmpty()) {
            continue;
        }
        Instruction instruction;
        // Each entry is an object whose single key is the instruction name and whose value is the
        // body; only the first key is read.
        instruction.name = object.begin().key();
        const QJsonObject body = object.begin().value().toObject();
        if (instruction.name == QLatin1String("LogLine")) {
            instruction.kind = Instruction::Kind::LogLine;
            instruction.logSeverity = body.value(QLatin1String("severity")).toString();
            instruction.logLine = body.value(QLatin1String("line")).toString();
        } else if (instruction.name == QLatin1String("UpdateSyncStatus")) {
            instruction.kind = Instruction::Kind::UpdateSyncStatus;
            instruction.status = parseCoreStatus(body.value(QLatin1String("status")).toObject());
        } else if (instruction.name == QLatin1String("EstablishSyncStream")) {
            instruction.kind = Instruction::Kind::EstablishSyncStream;
            instruction.streamRequest =
                QJsonDocument(body.value(QLatin1String("request")).toObject())
                    .toJson(QJsonDocument::Compact);
        } else if (instruction.name == QLatin1String("FetchCredentials")) {
            instruction.kind = Instruction::Kind::FetchCredentials;
            instruction.didExpire = body.value(QLatin1String("did_expire")).toBool();
        } else if (instruction.name == QLatin1String("CloseSyncStream")) {
            instruction.kind = Instruction::Kind::CloseSyncStream;
            instruction.hideDisconnect = body.value(QLatin1String("hide_disconnect")).toBool();
        } else if (instruction.name == QLatin1String("DidCompleteSync")) {
            instruction.kind = Instruction::Kind::DidCompleteSync;
        }
        // Unrecognised names are appended too, with kind Other and their name kept.
        instructions.append(std::move(instruction));
    }
    return instructions;
}

QString applicationTableName(const QString& rawName) {
    static const QLatin1String synced("ps_data__");
    static const QLatin1String localOnly("ps_data_local__");
    if (rawName.startsWith(localOnly)) {
        return rawName.mid(localOnly.size());
    }
    if (rawName.startsWith(synced)) {
        return rawName.mid(synced.size());
    }
    if (rawName.startsWith(QLatin1String("ps_")) || rawName.startsWith(QLatin1String("sqlite_"))) {
        // An empty name tells callers to skip the table, as takeAndPostChanges does.
        return {};
    }
    return rawName;
}

} // namespace powersync::core

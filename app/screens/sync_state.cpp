/*
 * Maps the sync client's flags to a single chip, then gives that chip its text and its colour; the
 * main screen calls syncChipFor first and passes the result to the other two functions.
 */
#include "screens/sync_state.h"

#include "theme/brelo_colors.h"

SyncChip syncChipFor(const SyncState& state) {
    // The checks run in priority order, so hasIssue wins even when connected is false, and a
    // disconnected client that is still uploading shows Offline.
    if (state.hasIssue) {
        return SyncChip::Failed;
    }
    if (!state.connected) {
        return SyncChip::Offline;
    }
    if (state.uploading || state.downloading) {
        return SyncChip::Syncing;
    }
    return SyncChip::Synced;
}

QString syncChipLabel(SyncChip chip) {
    switch (chip) {
    case SyncChip::Failed:
        return QStringLiteral("Sync failed");
    case SyncChip::Offline:
        return QStringLiteral("Offline");
    case SyncChip::Syncing:
        return QStringLiteral("Syncing");
    case SyncChip::Synced:
        break;
    }
    return QStringLiteral("Synced");
}

QColor syncChipColor(SyncChip chip) {
    switch (chip) {
    case SyncChip::Failed:
        return BreloColors::destructive();
    case SyncChip::Offline:
        return BreloColors::textTertiary();
    case SyncChip::Syncing:
        return BreloColors::warning();
    case SyncChip::Synced:
        break;
    }
    return BreloColors::success();
}

#pragma once

#include <QColor>
#include <QString>

// What the sync chip of the main screen reads: the sync client's flags and whether a problem is
// reported. The polling source of the backend stands in for the sync client while no local
// database is open.
struct SyncState {
    bool connected = false;
    bool downloading = false;
    bool uploading = false;
    bool hasIssue = false;

    // The polling source has just been built: connected and downloading.
    [[nodiscard]] static SyncState pollingStarted() { return {true, true, false, false}; }
    // A fetch of the polling source succeeded: connected, nothing moving.
    [[nodiscard]] static SyncState pollingSucceeded() { return {true, false, false, false}; }
    // A fetch of the polling source failed: not connected, a problem.
    [[nodiscard]] static SyncState pollingFailed() { return {false, false, false, true}; }

    friend bool operator==(const SyncState&, const SyncState&) = default;
};

// What the chip says, by its priority table: a problem outranks being offline, which outranks
// moving data.
enum class SyncChip { Failed, Offline, Syncing, Synced };

[[nodiscard]] SyncChip syncChipFor(const SyncState& state);
// "Sync failed", "Offline", "Syncing" or "Synced".
[[nodiscard]] QString syncChipLabel(SyncChip chip);
// The design tokens destructive, textTertiary, warning and success.
[[nodiscard]] QColor syncChipColor(SyncChip chip);

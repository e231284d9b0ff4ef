#include "services/sync_issue_notifier.h"

void SyncIssueNotifier::_setValue(SyncIssueState value) {
    _value = std::move(value);
    emit valueChanged(_value);
}

void SyncIssueNotifier::_withdraw(const QString& message) {
    if (_value.hasIssue && _value.message == message) {
        _setValue(SyncIssueState{});
    }
}

SyncIssueNotifier& syncIssueNotifier() {
    // Lives as long as the process: screens may still read it while the application shuts down.
    static SyncIssueNotifier* const notifier = new SyncIssueNotifier();
    return *notifier;
}

/*
 * Holds the process-wide sync-issue value: every set emits valueChanged, and a withdrawal clears
 * the value only when the held problem's text matches.
 */
#include "services/sync_issue_notifier.h"

#include "services/app_services.h"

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
    return AppServices::current().syncIssueNotifier();
}

#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <optional>

// Whether local changes are currently failing to reach the backend, and why.
struct SyncIssueState {
    bool hasIssue = false;
    // The text of the reported problem.
    std::optional<QString> message;
    // Local time at which the problem was reported.
    std::optional<QDateTime> timestamp;

    friend bool operator==(const SyncIssueState&, const SyncIssueState&) = default;
};

Q_DECLARE_METATYPE(SyncIssueState)

// The process-wide observable sync-issue value. The upload connector writes it (through
// PowerSyncRepository), the "Changes not saved" panel withdraws the notice about set-aside
// changes once the user has seen them, and the main screen reads it. Listeners connect to
// valueChanged, which is emitted synchronously, on the thread that sets the value, for every value
// that is set: each report is a new value object, so a report that repeats the current text is
// announced again.
class SyncIssueNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasIssue READ hasIssue NOTIFY valueChanged)
    Q_PROPERTY(QString message READ message NOTIFY valueChanged)
    Q_PROPERTY(QDateTime timestamp READ timestamp NOTIFY valueChanged)

public:
    [[nodiscard]] const SyncIssueState& value() const { return _value; }

    [[nodiscard]] bool hasIssue() const { return _value.hasIssue; }
    // Empty when no message is held.
    [[nodiscard]] QString message() const { return _value.message.value_or(QString()); }
    // Invalid when no time is held.
    [[nodiscard]] QDateTime timestamp() const { return _value.timestamp.value_or(QDateTime()); }

signals:
    void valueChanged(const SyncIssueState& value);

private:
    friend class PowerSyncRepository;
    friend class RejectedChanges;
    friend class AppServices;

    SyncIssueNotifier() = default;

    // Replaces the value and notifies every listener before returning.
    void _setValue(SyncIssueState value);
    // Returns to the no-problem state when the problem held is `message`: a notice the user
    // has now seen. Any other problem stays.
    void _withdraw(const QString& message);

    SyncIssueState _value;
};

// The one notifier of the process (AppServices holds it), in the no-problem state until a
// problem is reported.
[[nodiscard]] SyncIssueNotifier& syncIssueNotifier();

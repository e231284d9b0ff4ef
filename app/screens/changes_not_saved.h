#pragma once

#include "models/rejected_changes_model.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <qcorotask.h>

namespace powersync {
class Database;
class LiveQuery;
} // namespace powersync

// The state of the "Changes not saved" panel: the changes of the signed-in user's local
// database that the backend refused for good, kept up to date while they change, and what the
// user can do with each ("Try again" sends it again through the normal write path, "Discard"
// forgets it). Follows the open database of PowerSyncRepository; lists nothing while none is
// open. The view opens its panel when `openRequested` is emitted.
class ChangesNotSaved : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(RejectedChangesModel* changes READ changes CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Some change has not been shown to the user yet.
    Q_PROPERTY(bool hasUnseen READ hasUnseen NOTIFY hasUnseenChanged)
    // Why the last "Try again" or "Discard" failed; empty after one succeeded.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    explicit ChangesNotSaved(QObject* parent = nullptr);
    ~ChangesNotSaved() override;

    [[nodiscard]] RejectedChangesModel* changes() { return &_model; }
    [[nodiscard]] int count() const { return _model.rowCount(); }
    [[nodiscard]] bool hasUnseen() const { return _hasUnseen; }
    [[nodiscard]] const QString& errorText() const { return _errorText; }

    // Asks the view to show the panel, and marks every listed change as seen (the sync
    // issue's notice about them is withdrawn).
    Q_INVOKABLE void openChangesNotSaved();
    // "Try again" and "Discard" for the change with this queue id.
    Q_INVOKABLE void retry(qlonglong queueId);
    Q_INVOKABLE void discard(qlonglong queueId);

    // Lists the changes of `database` from now on instead of following PowerSyncRepository
    // (tests that have no signed-in user).
    void _useDatabase(std::shared_ptr<powersync::Database> database);

signals:
    void openRequested();
    void countChanged();
    void hasUnseenChanged();
    void errorTextChanged();
    // A "Try again" or "Discard" ended.
    void actionFinished(qlonglong queueId, bool succeeded);

private:
    void _bindDatabase();
    void _bind(std::shared_ptr<powersync::Database> database);
    QCoro::Task<> _watch(std::shared_ptr<powersync::Database> database);
    QCoro::Task<> _markSeen(std::shared_ptr<powersync::Database> database);
    QCoro::Task<> _act(qlonglong queueId, bool retry);
    void _setRows(const QList<QVariantMap>& rows);
    void _setErrorText(const QString& text);

    RejectedChangesModel _model;
    std::shared_ptr<powersync::Database> _database;
    std::unique_ptr<powersync::LiveQuery> _query;
    bool _hasUnseen = false;
    QString _errorText;
};

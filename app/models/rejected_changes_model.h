#pragma once

#include "services/rejected_changes.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

// The changes the backend refused for good, one row each, oldest first, as the "Changes not
// saved" panel lists them. Updated from a whole new listing at a time; rows that stay keep
// their place, so a view keeps its scroll position and only changed rows redraw.
class RejectedChangesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by ChangesNotSaved")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        QueueIdRole = Qt::UserRole + 1,
        // "items", "lists" or "list_members".
        TableRole,
        // "put", "patch" or "delete".
        OperationRole,
        // "Added", "Changed" or "Deleted".
        OperationTextRole,
        // The item's or list's name where known, else empty.
        ItemNameRole,
        ListNameRole,
        // What the change was about, for its headline: the item or list name, or what kind of
        // row it was when the name is unknown.
        TitleRole,
        // Why the backend refused it, as a sentence.
        ReasonRole,
        // When it was set aside, in the user's short date and time form.
        TimeRole,
        SeenRole,
    };
    Q_ENUM(Role)

    explicit RejectedChangesModel(QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Replaces the rows with `changes` (ordered as stored): rows of changes that are gone are
    // removed, new ones inserted, and rows whose content changed reported as changed.
    void setChanges(const QList<RejectedChangeSummary>& changes);

    [[nodiscard]] const QList<RejectedChangeSummary>& changes() const { return _changes; }

    // The headline of a change: what it was about.
    [[nodiscard]] static QString titleOf(const RejectedChangeSummary& change);
    // "Added", "Changed" or "Deleted".
    [[nodiscard]] static QString operationTextOf(const RejectedChange& change);

signals:
    void countChanged();

private:
    QList<RejectedChangeSummary> _changes;
};

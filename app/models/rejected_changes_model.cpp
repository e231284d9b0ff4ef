/*
 * Presents rejected-change summaries as a flat list model. data() maps each role to a field of the
 * summary or to one of the static text helpers. setChanges reconciles the held rows with a fresh
 * listing through remove, insert and dataChanged notifications, and resets the model only when
 * that leaves a mismatch. countChanged follows any change in the row count.
 */
#include "models/rejected_changes_model.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>

RejectedChangesModel::RejectedChangesModel(QObject* parent)
    : QAbstractListModel(parent) {}

// The list is flat, so a valid parent has no children.
int RejectedChangesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_changes.size());
}

QString RejectedChangesModel::titleOf(const RejectedChangeSummary& change) {
    const QString& table = change.change.table;
    if (table == QLatin1String("items")) {
        return change.itemName.value_or(QStringLiteral("An item"));
    }
    if (table == QLatin1String("lists")) {
        return change.listName.value_or(QStringLiteral("A list"));
    }
    if (table == QLatin1String("list_members")) {
        return change.listName ? QStringLiteral("Membership of ") + *change.listName
                               : QStringLiteral("A list membership");
    }
    // Any other table name is shown as it stands.
    return table;
}

QString RejectedChangesModel::operationTextOf(const RejectedChange& change) {
    if (change.operation == QLatin1String("put")) {
        return QStringLiteral("Added");
    }
    if (change.operation == QLatin1String("delete")) {
        return QStringLiteral("Deleted");
    }
    // Every operation other than put and delete, including patch, reads as Changed.
    return QStringLiteral("Changed");
}

QVariant RejectedChangesModel::data(const QModelIndex& index, int role) const {
    // An invalid or out-of-range index gives an empty QVariant without reading _changes.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const RejectedChangeSummary& summary = _changes.at(index.row());
    const RejectedChange& change = summary.change;
    switch (role) {
    case QueueIdRole:
        return change.queueId;
    case TableRole:
        return change.table;
    case OperationRole:
        return change.operation;
    case OperationTextRole:
        return operationTextOf(change);
    case ItemNameRole:
        return summary.itemName.value_or(QString());
    case ListNameRole:
        return summary.listName.value_or(QString());
    case Qt::DisplayRole:
    case TitleRole:
        return titleOf(summary);
    case ReasonRole:
        return RejectedChanges::reasonText(change);
    case TimeRole: {
        // A text that does not parse as an ISO date-time with milliseconds is shown as stored.
        const QDateTime at = QDateTime::fromString(change.rejectedAt, Qt::ISODateWithMs);
        return at.isValid() ? QLocale().toString(at, QLocale::ShortFormat) : change.rejectedAt;
    }
    case SeenRole:
        return change.seen;
    default:
        return {};
    }
}

QHash<int, QByteArray> RejectedChangesModel::roleNames() const {
    return {
        {QueueIdRole, "queueId"},     {TableRole, "tableName"},
        {OperationRole, "operation"}, {OperationTextRole, "operationText"},
        {ItemNameRole, "itemName"},   {ListNameRole, "listName"},
        {TitleRole, "title"},         {ReasonRole, "reason"},
        {TimeRole, "time"},           {SeenRole, "seen"},
    };
}

// Example: held [A,B,C] and new [B,D,C'] removes A, keeps B, inserts D at row 1 and reports C's
// row as changed. Held [A,B] and new [B,A] inserts B in front, giving [B,A,B]. That differs from
// the new list, so the model is reset.
void RejectedChangesModel::setChanges(const QList<RejectedChangeSummary>& changes) {
    const int countBefore = rowCount();
    QSet<qlonglong> kept;
    for (const RejectedChangeSummary& change : changes) {
        kept.insert(change.change.queueId);
    }
    // Gone rows first, from the back so that the indexes in front stay valid.
    for (int row = int(_changes.size()) - 1; row >= 0; --row) {
        if (!kept.contains(_changes.at(row).change.queueId)) {
            beginRemoveRows(QModelIndex(), row, row);
            _changes.removeAt(row);
            endRemoveRows();
        }
    }
    // Both lists are in stored order now, the remaining rows a subsequence of the new ones:
    // walk the new list, inserting what is new and updating what changed.
    for (int row = 0; row < int(changes.size()); ++row) {
        const RejectedChangeSummary& next = changes.at(row);
        // Rows match on queueId. A row with an equal id but different content raises one
        // dataChanged for that row only.
        if (row < int(_changes.size()) && _changes.at(row).change.queueId == next.change.queueId) {
            if (!(_changes.at(row) == next)) {
                _changes[row] = next;
                emit dataChanged(index(row), index(row));
            }
            continue;
        }
        beginInsertRows(QModelIndex(), row, row);
        _changes.insert(row, next);
        endInsertRows();
    }
    if (_changes != changes) {
        // Not ordered as stored after all: start over rather than show a wrong list.
        beginResetModel();
        _changes = changes;
        endResetModel();
    }
    // A reset that keeps the number of rows emits no countChanged.
    if (rowCount() != countBefore) {
        emit countChanged();
    }
}

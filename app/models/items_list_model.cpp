/*
 * Implements the items model. data() maps each role to a field of the row's ShoppingItem, and the
 * profile roles read from the adder, the ticker or the row's shown person. applyItems() first
 * tries a cheap check for one moved row with every id kept. Otherwise it runs a full pass: it
 * drops duplicate ids, removes vanished rows, leaves a longest increasing run in place, moves or
 * inserts the rest, and then replaces changed records. The unticked count is recomputed after each
 * apply, and the count signals fire only when the numbers actually changed.
 */
#include "models/items_list_model.h"

#include <QColor>
#include <QSet>
#include <algorithm>
#include <vector>

namespace {

// Quantity 2 with unit "kg" gives "2 kg", quantity 3 with no unit gives "3", and a unit with no
// quantity gives "", because the quantity is checked first.
QString quantityText(const ShoppingItem& item) {
    if (!item.quantity()) {
        return {};
    }
    QString text = QString::number(*item.quantity());
    if (item.unit()) {
        text += QLatin1Char(' ') + *item.unit();
    }
    return text;
}

// An empty optional becomes an invalid QVariant, which QML sees as undefined.
template <typename T> QVariant optionalValue(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

// The person named on the row: the ticker of a ticked item when known, else the adder.
const std::optional<UserProfile>& shownPerson(const ShoppingItem& item) {
    // An unticked item that still carries a ticker profile shows its adder, because the ticker is
    // used only when both conditions hold.
    if (item.isChecked() && item.checkedByProfile()) {
        return item.checkedByProfile();
    }
    return item.addedByProfile();
}

// `field` is read in the order of the local enum, which the enum in data() repeats; the two must
// stay aligned. With no profile, Has gives false, Color gives an invalid QColor and every text
// field gives an empty string. Any field past Color falls to the avatar address.
QVariant profileValue(const std::optional<UserProfile>& profile, int field) {
    enum { Has, Name, Initial, Color, AvatarUrl };
    if (field == Has) {
        return profile.has_value();
    }
    if (!profile) {
        return field == Color ? QVariant::fromValue(QColor()) : QVariant(QString());
    }
    switch (field) {
    case Name:
        return profile->shownName();
    case Initial:
        return profile->initial();
    case Color:
        return QVariant::fromValue(profile->parsedColor());
    default:
        return profile->avatarUrl().value_or(QString());
    }
}

// Indices into `sequence` of one longest strictly increasing subsequence.
std::vector<bool> longestIncreasingRun(const std::vector<qsizetype>& sequence) {
    std::vector<qsizetype> tailValues;  // smallest tail value of a run of each length
    std::vector<qsizetype> tailIndices; // where that tail sits in `sequence`
    std::vector<qsizetype> previous(sequence.size(), -1);
    // Example: the sequence [2,0,1,3] leaves the tails at values [0,1,3], with previous[3]=2 and
    // previous[2]=1. The walk back then flags indices 1, 2 and 3, so only the element holding 2 is
    // outside the run.
    for (qsizetype i = 0; i < qsizetype(sequence.size()); ++i) {
        // lower_bound finds the first tail not less than the value. An equal value therefore
        // replaces a tail instead of extending the run, which keeps the run strictly increasing.
        const auto slot = std::lower_bound(tailValues.begin(), tailValues.end(), sequence[i]);
        const auto length = slot - tailValues.begin();
        // The element before this one in its run is the current tail of the run one shorter.
        if (length > 0) {
            previous[i] = tailIndices[length - 1];
        }
        // A larger value extends the longest run. Otherwise it lowers the tail of the run of its
        // length, so that later values can extend that run more easily.
        if (slot == tailValues.end()) {
            tailValues.push_back(sequence[i]);
            tailIndices.push_back(i);
        } else {
            *slot = sequence[i];
            tailIndices[length] = i;
        }
    }
    std::vector<bool> inRun(sequence.size(), false);
    // Follows `previous` back from the tail of the longest run. Empty input leaves every flag
    // false.
    for (qsizetype i = tailIndices.empty() ? -1 : tailIndices.back(); i >= 0; i = previous[i]) {
        inRun[i] = true;
    }
    return inRun;
}

} // namespace

ItemsListModel::ItemsListModel(QObject* parent)
    : QAbstractListModel(parent) {}

// A flat list: only the invisible root has rows.
int ItemsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ItemsListModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid indexes, indexes of another model, out-of-range rows and child indexes, so
    // the at() call below always hits a row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const ShoppingItem& item = _items.at(index.row());
    // Selectors passed to profileValue; their order must match that function's own enum.
    enum { Has, Name, Initial, Color, AvatarUrl };
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return item.name();
    case ItemIdRole:
        return item.id();
    case QuantityRole:
        return optionalValue(item.quantity());
    case UnitRole:
        return optionalValue(item.unit());
    case QuantityTextRole:
        return quantityText(item);
    case IsCheckedRole:
        return item.isChecked();
    case SectionRole:
        // The fixed section strings let a QML view group the rows by tick state.
        return item.isChecked() ? checkedSection : uncheckedSection;
    case PositionRole:
        return item.position();
    case HasAddedByProfileRole:
        return profileValue(item.addedByProfile(), Has);
    case AddedByNameRole:
        return profileValue(item.addedByProfile(), Name);
    case AddedByInitialRole:
        return profileValue(item.addedByProfile(), Initial);
    case AddedByColorRole:
        return profileValue(item.addedByProfile(), Color);
    case AddedByAvatarUrlRole:
        return profileValue(item.addedByProfile(), AvatarUrl);
    case HasCheckedByProfileRole:
        return profileValue(item.checkedByProfile(), Has);
    case CheckedByNameRole:
        return profileValue(item.checkedByProfile(), Name);
    case CheckedByInitialRole:
        return profileValue(item.checkedByProfile(), Initial);
    case CheckedByColorRole:
        return profileValue(item.checkedByProfile(), Color);
    case CheckedByAvatarUrlRole:
        return profileValue(item.checkedByProfile(), AvatarUrl);
    case HasPersonRole:
        return profileValue(shownPerson(item), Has);
    case PersonLabelRole:
        if (!shownPerson(item)) {
            return QString();
        }
        // Uses the same rule as shownPerson, so the label always describes the person the other
        // Person roles return.
        return item.isChecked() && item.checkedByProfile() ? QStringLiteral("Bought")
                                                           : QStringLiteral("Added");
    case PersonNameRole:
        return profileValue(shownPerson(item), Name);
    case PersonInitialRole:
        return profileValue(shownPerson(item), Initial);
    case PersonColorRole:
        return profileValue(shownPerson(item), Color);
    case PersonAvatarUrlRole:
        return profileValue(shownPerson(item), AvatarUrl);
    case ItemRole:
        return QVariant::fromValue(item);
    default:
        return {};
    }
}

// Overriding replaces Qt's default names, so QML reads the display text only through "name".
QHash<int, QByteArray> ItemsListModel::roleNames() const {
    return {
        {ItemIdRole, "itemId"},
        {NameRole, "name"},
        {QuantityRole, "quantity"},
        {UnitRole, "unit"},
        {QuantityTextRole, "quantityText"},
        {IsCheckedRole, "isChecked"},
        {SectionRole, "section"},
        {PositionRole, "position"},
        {HasAddedByProfileRole, "hasAddedByProfile"},
        {AddedByNameRole, "addedByName"},
        {AddedByInitialRole, "addedByInitial"},
        {AddedByColorRole, "addedByColor"},
        {AddedByAvatarUrlRole, "addedByAvatarUrl"},
        {HasCheckedByProfileRole, "hasCheckedByProfile"},
        {CheckedByNameRole, "checkedByName"},
        {CheckedByInitialRole, "checkedByInitial"},
        {CheckedByColorRole, "checkedByColor"},
        {CheckedByAvatarUrlRole, "checkedByAvatarUrl"},
        {HasPersonRole, "hasPerson"},
        {PersonLabelRole, "personLabel"},
        {PersonNameRole, "personName"},
        {PersonInitialRole, "personInitial"},
        {PersonColorRole, "personColor"},
        {PersonAvatarUrlRole, "personAvatarUrl"},
        {ItemRole, "item"},
    };
}

// Keeps the model's order and copies each unticked record.
QList<ShoppingItem> ItemsListModel::uncheckedItems() const {
    QList<ShoppingItem> unchecked;
    for (const ShoppingItem& item : _items) {
        if (!item.isChecked()) {
            unchecked.append(item);
        }
    }
    return unchecked;
}

// A linear scan that returns the first match. After applyItems each id appears at most once.
int ItemsListModel::rowOf(const QString& itemId) const {
    for (qsizetype row = 0; row < _items.size(); ++row) {
        if (_items.at(row).id() == itemId) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

QVariant ItemsListModel::get(int row) const {
    if (row < 0 || row >= count()) {
        return {};
    }
    return QVariant::fromValue(_items.at(row));
}

void ItemsListModel::applyItems(const QList<ShoppingItem>& items) {
    const int countBefore = count();
    const int uncheckedBefore = _uncheckedCount;

    // The fast path moves at most one row and leaves the records unchanged, so updateChangedRows
    // still copies the new data in place.
    if (moveOneRowLike(items)) {
        updateChangedRows(items);
    } else {
        QList<ShoppingItem> next;
        next.reserve(items.size());
        QHash<QString, qsizetype> nextIndex;
        nextIndex.reserve(items.size());
        // The first occurrence of an id wins. `nextIndex` maps each id to its place in `next`.
        for (const ShoppingItem& item : items) {
            if (!nextIndex.contains(item.id())) {
                nextIndex.insert(item.id(), next.size());
                next.append(item);
            }
        }
        // Removal comes before arranging, because arrangeRowsLike indexes its tables by the target
        // of every remaining row and so needs each of them to be in `next`.
        removeRowsMissingFrom(nextIndex);
        arrangeRowsLike(next, nextIndex);
        // After arranging, the rows hold `next`'s ids in `next`'s order, so a comparison by
        // position is valid.
        updateChangedRows(next);
    }

    // Recomputed after all row signals, so listeners of the count signals see the final numbers.
    _uncheckedCount = uncheckedRowCount();
    if (count() != countBefore) {
        emit countChanged();
    }
    // The checked count is derived from both numbers, so a change to either one re-signals both
    // section counts.
    if (count() != countBefore || _uncheckedCount != uncheckedBefore) {
        emit sectionCountsChanged();
    }
}

bool ItemsListModel::moveOneRowLike(const QList<ShoppingItem>& next) {
    // A tick, an untick or an edit keeps every id and moves at most one row. Spotting that by
    // walking both lists from each end spares hashing every id of a long list.
    const qsizetype size = _items.size();
    // A different size means an id was added or removed, which needs the full pass.
    if (next.size() != size) {
        return false;
    }
    const auto sameId = [](const ShoppingItem& a, const ShoppingItem& b) {
        return a.id() == b.id();
    };
    qsizetype first = 0;
    while (first < size && sameId(_items.at(first), next.at(first))) {
        ++first;
    }
    // Every id is in its place, so no row moves and nothing is signalled; the caller still updates
    // changed records.
    if (first == size) {
        return true;
    }
    // Trims the common suffix. Stopping at `first` keeps the middle range at least one row long.
    qsizetype last = size - 1;
    while (last > first && sameId(_items.at(last), next.at(last))) {
        --last;
    }
    // Between `first` and `last` every row is one place off, and the row at one end is at
    // the other.
    const auto shifted = [&](qsizetype from, qsizetype to, qsizetype by) {
        for (qsizetype row = from; row <= to; ++row) {
            if (!sameId(_items.at(row + by), next.at(row))) {
                return false;
            }
        }
        return true;
    };
    qsizetype from = 0;
    qsizetype to = 0;
    // Example: rows [A,B,C,D] and next [A,C,D,B] give first=1 and last=3. B is found at next[3],
    // and C and D are shifted up by one, so B moves down past D.
    if (sameId(_items.at(first), next.at(last)) && shifted(first, last - 1, 1)) {
        from = first; // down to `last`
        // Qt's destination is the row the moved row will stand before, counted in the old
        // numbering, so a downward move names last + 1.
        to = last + 1;
    } else if (sameId(_items.at(last), next.at(first)) && shifted(first + 1, last, -1)) {
        from = last; // up to `first`
        to = first;
    } else {
        // Any other difference, such as two separate moves, returns with the rows untouched, so
        // the full pass starts from the unchanged state.
        return false;
    }
    beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(to));
    // QList::move takes the final index. Taking the row out first shifts the later rows up, hence
    // to - 1 when moving down.
    _items.move(from, from < to ? to - 1 : to);
    endMoveRows();
    return true;
}

void ItemsListModel::removeRowsMissingFrom(const QHash<QString, qsizetype>& nextIndex) {
    // From the end, one signal per run of neighbouring rows.
    qsizetype row = _items.size() - 1;
    while (row >= 0) {
        if (nextIndex.contains(_items.at(row).id())) {
            --row;
            continue;
        }
        const qsizetype last = row;
        // Grows the run upward while the row above is also gone. Example: rows [A,X,Y,B] with X
        // and Y gone are removed as rows 1 to 2 in one signal.
        while (row > 0 && !nextIndex.contains(_items.at(row - 1).id())) {
            --row;
        }
        beginRemoveRows({}, static_cast<int>(row), static_cast<int>(last));
        _items.remove(row, last - row + 1);
        endRemoveRows();
        // `row` is the first removed index. Stepping above it is safe, because working from the
        // end leaves the rows above in their places.
        --row;
    }
}

void ItemsListModel::arrangeRowsLike(const QList<ShoppingItem>& next,
                                     const QHash<QString, qsizetype>& nextIndex) {
    // The rows that keep their relative order are the longest run of rows whose places in
    // `next` increase: they stay put, every other row moves once, new items are inserted.
    std::vector<qsizetype> targets;
    targets.reserve(_items.size());
    for (const ShoppingItem& item : std::as_const(_items)) {
        // After removal every row's id is in `nextIndex`, so value() never falls back to its
        // default here.
        targets.push_back(nextIndex.value(item.id()));
    }
    // Example: rows [C,A,B] and next [A,B,C] give targets [2,0,1]. A and B form the run and stay,
    // and only C is moved, to the end.
    const std::vector<bool> staysByRow = longestIncreasingRun(targets);
    std::vector<bool> staysByTarget(next.size(), false);
    // Every row left is one of `next`'s items (the others were removed first).
    std::vector<bool> presentByTarget(next.size(), false);
    for (std::size_t row = 0; row < targets.size(); ++row) {
        // Targets left unmarked are new items, which must be inserted.
        presentByTarget[targets[row]] = true;
        if (staysByRow[row]) {
            staysByTarget[targets[row]] = true;
        }
    }
    const auto present = [&](qsizetype target) { return bool(presentByTarget[target]); };

    // Walk `next` in order. The items already handled and the staying ones are in `next`'s
    // order among the rows; each item goes right behind the one before it in `next`.
    qsizetype previousRow = -1;
    for (qsizetype target = 0; target < next.size(); ++target) {
        const ShoppingItem& item = next.at(target);
        // The slot right after the row of the previous item in `next`.
        const qsizetype place = previousRow + 1;
        if (!present(target)) {
            // One signal for a run of new items.
            qsizetype end = target + 1;
            while (end < next.size() && !present(end)) {
                ++end;
            }
            beginInsertRows({}, static_cast<int>(place),
                            static_cast<int>(place + end - target - 1));
            // Default records are inserted and then overwritten by the copy, all inside one insert
            // signal.
            _items.insert(place, end - target, ShoppingItem());
            std::copy(next.cbegin() + target, next.cbegin() + end, _items.begin() + place);
            endInsertRows();
            previousRow = place + end - target - 1;
            // Skips the rest of the inserted run, because the loop's own increment moves on to
            // `end`.
            target = end - 1;
            continue;
        }
        if (staysByTarget[target]) {
            // Between the previous item and this one only rows that move later can sit.
            qsizetype row = place;
            while (_items.at(row).id() != item.id()) {
                ++row;
            }
            previousRow = row;
            continue;
        }
        // A moving row can sit above `place`: it may have been passed over when a staying row was
        // found further down. The search therefore starts at row 0.
        qsizetype row = 0;
        while (_items.at(row).id() != item.id()) {
            ++row;
        }
        if (row == place) {
            previousRow = row;
            continue;
        }
        beginMoveRows({}, static_cast<int>(row), static_cast<int>(row), {},
                      static_cast<int>(place));
        _items.move(row, row < place ? place - 1 : place);
        endMoveRows();
        previousRow = row < place ? place - 1 : place;
    }
}

void ItemsListModel::updateChangedRows(const QList<ShoppingItem>& next) {
    // One signal per run of neighbouring changed rows.
    qsizetype row = 0;
    while (row < _items.size()) {
        // Compares whole records. This relies on `next` having the same length and id order as the
        // rows.
        if (_items.at(row) == next.at(row)) {
            ++row;
            continue;
        }
        const qsizetype first = row;
        while (row < _items.size() && !(_items.at(row) == next.at(row))) {
            _items[row] = next.at(row);
            ++row;
        }
        // One dataChanged over all roles for each run of changed rows.
        emit dataChanged(index(static_cast<int>(first)), index(static_cast<int>(row - 1)));
    }
}

// Counts the unticked rows across all rows, without assuming the sections are contiguous.
int ItemsListModel::uncheckedRowCount() const {
    return static_cast<int>(
        std::count_if(_items.cbegin(), _items.cend(),
                      [](const ShoppingItem& item) { return !item.isChecked(); }));
}

/*
 * Implements the member list as a plain model. setProfiles replaces all rows at once, as one
 * removal of the old rows and one insertion of the new ones, with no matching by id. data() reads
 * the profile of the row, and IsYouRole compares it with the id stored on the last set.
 */
#include "models/member_profiles_model.h"

int MemberProfilesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant MemberProfilesModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const UserProfile& profile = _profiles.at(index.row());
    switch (role) {
    case UserIdRole:
        return profile.id();
    case Qt::DisplayRole:
    case NameRole:
        return profile.shownName();
    case InitialRole:
        return profile.initial();
    case ColorRole:
        return profile.parsedColor();
    case AvatarUrlRole:
        return profile.avatarUrl().value_or(QString());
    case IsYouRole:
        // An empty stored id never marks any row as you.
        return !_youId.isEmpty() && profile.id() == _youId;
    default:
        return {};
    }
}

QHash<int, QByteArray> MemberProfilesModel::roleNames() const {
    return {{UserIdRole, "userId"}, {NameRole, "name"},           {InitialRole, "initial"},
            {ColorRole, "color"},   {AvatarUrlRole, "avatarUrl"}, {IsYouRole, "isYou"}};
}

void MemberProfilesModel::setProfiles(const QList<UserProfile>& profiles, const QString& youId) {
    const int before = count();
    // Skips the signals on an empty range, because Qt asserts that last is not below first.
    if (before > 0) {
        beginRemoveRows({}, 0, before - 1);
        _profiles.clear();
        endRemoveRows();
    }
    // Stored while the model is empty, so no row needs a change signal for it.
    _youId = youId;
    if (!profiles.isEmpty()) {
        beginInsertRows({}, 0, static_cast<int>(profiles.size()) - 1);
        _profiles = profiles;
        endInsertRows();
    }
    // Fires only on a net size change. A replacement of the same size still reaches views through
    // the removal and insertion signals.
    if (count() != before) {
        emit countChanged();
    }
}

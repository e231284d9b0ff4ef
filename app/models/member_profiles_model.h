#pragma once

#include "models/user_profile.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Member rows of a list's options sheet: each person's name ("Unknown" without display name
// and e-mail), initial, colour and picture, and whether the row is the signed-in user.
class MemberProfilesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Filled by the list options.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        NameRole,
        InitialRole,
        ColorRole,
        // The picture's address, or "" without one.
        AvatarUrlRole,
        IsYouRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(_profiles.size()); }
    [[nodiscard]] const QList<UserProfile>& profiles() const { return _profiles; }

    // Replaces the rows; `youId` is the signed-in user's id (empty when nobody is signed in).
    void setProfiles(const QList<UserProfile>& profiles, const QString& youId);

signals:
    void countChanged();

private:
    QList<UserProfile> _profiles;
    QString _youId;
};

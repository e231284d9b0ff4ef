#pragma once

#include "models/member_profiles_model.h"
#include "models/shopping_list.h"
#include "screens/shopping_list_screen.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcorotask.h>

// The state of a list's options sheet, opened by a long press on its tab: who owns the list and
// who else contributes, and which actions the signed-in user may take. What the sheet offers is
// worked out once, when it opens; the actions themselves go to the screen by list id, which
// looks the list up again when they run (the lists may have reloaded meanwhile).
class ListOptions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString listId READ listId NOTIFY opened)
    Q_PROPERTY(QString listName READ listName NOTIFY opened)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY opened)
    Q_PROPERTY(bool canMoveLeft READ canMoveLeft NOTIFY opened)
    Q_PROPERTY(bool canMoveRight READ canMoveRight NOTIFY opened)
    Q_PROPERTY(bool isLoadingMembers READ isLoadingMembers NOTIFY membersChanged)
    // Zero or one row: the owner, when their profile is known.
    Q_PROPERTY(MemberProfilesModel* owner READ owner CONSTANT)
    // Every other member, in the order the backend gives them.
    Q_PROPERTY(MemberProfilesModel* contributors READ contributors CONSTANT)

public:
    explicit ListOptions(QObject* parent = nullptr);

    [[nodiscard]] const QString& listId() const { return _list.id(); }
    [[nodiscard]] QString listName() const { return _list.name(); }
    [[nodiscard]] bool isOwner() const { return _isOwner; }
    [[nodiscard]] bool canMoveLeft() const { return _canMoveLeft; }
    [[nodiscard]] bool canMoveRight() const { return _canMoveRight; }
    [[nodiscard]] bool isLoadingMembers() const { return _isLoadingMembers; }
    [[nodiscard]] MemberProfilesModel* owner() { return &_owner; }
    [[nodiscard]] MemberProfilesModel* contributors() { return &_contributors; }

    // Works the sheet's fields out for the list of `screen` with this id and starts loading its
    // members. False, with nothing changed, when the screen lists no such list.
    Q_INVOKABLE bool openFor(ShoppingListScreen* screen, const QString& listId);
    // The sheet closed: members that arrive later are dropped.
    Q_INVOKABLE void close();

signals:
    void opened();
    void membersChanged();

private:
    QCoro::Task<> _loadProfiles(ShoppingList list, int opening);

    ShoppingList _list;
    bool _isOwner = false;
    bool _canMoveLeft = false;
    bool _canMoveRight = false;
    bool _isLoadingMembers = false;
    MemberProfilesModel _owner;
    MemberProfilesModel _contributors;
    // Counts the openings, so that a load finishing after the next opening changes nothing.
    int _opening = 0;
};

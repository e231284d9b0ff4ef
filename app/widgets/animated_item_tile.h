#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The process-wide memory of the item tiles (AppServices holds it): which items have already played
// their entry animation. A tile made for an item that is remembered appears in place; the first
// tile of any other item animates in and remembers it. The memory only grows until it is cleared,
// which the auth gate does on sign-out so that the next user's items arrive animated. UI thread
// only.
//
// QML reaches it as the singleton AnimatedItemMemory (the tile itself is a QML component).
class AnimatedItemTile : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AnimatedItemMemory)
    QML_SINGLETON

public:
    explicit AnimatedItemTile(QObject* parent = nullptr);

    // True when a new tile of this item should play its entry animation; the item is
    // remembered from now on, so every later tile of it answers false.
    Q_INVOKABLE static bool claimEntryAnimation(const QString& itemId);
    // Whether the item has played its entry animation.
    Q_INVOKABLE static bool hasAnimated(const QString& itemId);
    // Forgets every item: each plays its entry animation again with its next tile.
    Q_INVOKABLE static void clearAnimationCache();

    // The entry animation's length for the row at `index` of its section: 350 ms plus 25 ms
    // per row, the extra part at most 125 ms.
    Q_INVOKABLE static int entryDurationMs(int index);

private:
    static QSet<QString>& _animatedItemIds();
};

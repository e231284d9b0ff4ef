/*
 * Static methods over the set of ids held by AppServices::current(), which each call looks up
 * again.
 */
#include "widgets/animated_item_tile.h"

#include "services/app_services.h"

#include <algorithm>

AnimatedItemTile::AnimatedItemTile(QObject* parent)
    : QObject(parent) {}

QSet<QString>& AnimatedItemTile::_animatedItemIds() {
    return AppServices::current().animatedItemIds();
}

bool AnimatedItemTile::claimEntryAnimation(const QString& itemId) {
    QSet<QString>& ids = _animatedItemIds();
    if (ids.contains(itemId)) {
        return false;
    }
    ids.insert(itemId);
    return true;
}

bool AnimatedItemTile::hasAnimated(const QString& itemId) {
    return _animatedItemIds().contains(itemId);
}

void AnimatedItemTile::clearAnimationCache() {
    _animatedItemIds().clear();
}

int AnimatedItemTile::entryDurationMs(int index) {
    // Index 3 gives 375 ms, index 10 or more gives 475 ms, and a negative index gives 350 ms.
    return 350 + std::clamp(index * 25, 0, 125);
}

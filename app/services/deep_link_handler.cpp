/*
 * Turns one link into one added item on the main screen. DeepLinkRequest::fromLink reads the link,
 * and the handler waits at most once for the screen's lists. It then picks the named list or the
 * current one and awaits target->addItem. While the screen is still shown, it puts up a banner and
 * switches to the list the item went to. `target` and `link` are taken by value so that they
 * outlive the coroutine's suspensions, and every exception from adding or switching is caught and
 * logged.
 */
#include "services/deep_link_handler.h"

#include "services/error_text.h"
#include "utils/log.h"

#include <exception>
#include <qcorotimer.h>

namespace {

// Wraps text in double quotes, e.g. Milk becomes "Milk", for banners and log lines.
QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Both a current list and a non-empty list of lists are needed before an item has somewhere to go.
bool hasActiveList(const DeepLinkTarget& target) {
    return target.currentList().has_value() && !target.lists().isEmpty();
}

} // namespace

QCoro::Task<> DeepLinkHandler::handle(std::shared_ptr<DeepLinkTarget> target, QString link) {
    brelo::log(brelo::tags::deepLink,
               QStringLiteral("Received: ") + DeepLinkRequest::printable(link));
    const std::optional<DeepLinkRequest> request = DeepLinkRequest::fromLink(link);
    // A link that is not a valid add link ends here silently, after the log line above.
    if (!request) {
        co_return;
    }
    if (!hasActiveList(*target)) {
        // The screen may still be loading.
        co_await QCoro::sleepFor(listsWait);
        // Checked again after the single wait of listsWait (500 ms); a screen still without lists
        // drops the link.
        if (!hasActiveList(*target)) {
            brelo::log(brelo::tags::deepLink, QStringLiteral("No active list to add item to"));
            co_return;
        }
    }

    // currentList() holds a value here because it was checked just above with no suspension in
    // between.
    ShoppingList destination = *target->currentList();
    if (request->listName && !request->listName->trimmed().isEmpty()) {
        if (const std::optional<ShoppingList> named = request->findList(target->lists())) {
            destination = *named;
        } else {
            brelo::log(brelo::tags::deepLink,
                       QStringLiteral("List ") +
                           quoted(DeepLinkRequest::printable(*request->listName)) +
                           QStringLiteral(" not found, using default"));
        }
    }

    // The banner shows the item name as it came; only log lines go through printable().
    const QString shownName = quoted(request->itemName);
    try {
        // Adds the trimmed, NUL-free name, not the raw one.
        co_await target->addItem(destination.id(), request->storedItemName());
        // Checked after the await, because the screen may have closed while the item was being
        // added.
        if (target->isShown()) {
            target->showSuccess(QStringLiteral("Added ") + shownName + QStringLiteral(" to ") +
                                destination.name());
            const std::optional<ShoppingList> current = target->currentList();
            // Switches only when the destination is not already current, e.g. when a named list
            // differed from the current one.
            if (!current || current->id() != destination.id()) {
                co_await target->switchToList(destination);
            }
        }
        brelo::log(
            brelo::tags::deepLink,
            QStringLiteral("Added ") + quoted(DeepLinkRequest::printable(request->itemName)) +
                QStringLiteral(" to ") + quoted(DeepLinkRequest::printable(destination.name())));
    } catch (const std::exception& error) {
        // Failures of both addItem and switchToList land here, and they are never rethrown.
        brelo::log(brelo::tags::deepLink,
                   QStringLiteral("Failed to add item: ") + errorText(error));
        if (target->isShown()) {
            target->showError(QStringLiteral("Failed to add ") + shownName);
        }
    } catch (...) {
        brelo::log(brelo::tags::deepLink, QStringLiteral("Failed to add item: unknown error"));
        if (target->isShown()) {
            target->showError(QStringLiteral("Failed to add ") + shownName);
        }
    }
}

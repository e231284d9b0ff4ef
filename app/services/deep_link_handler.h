#pragma once

// What the application does with one `brelo` link: brelo://add?item=Milk&list=Groceries adds
// "Milk" to the list named Groceries (or, failing that, to the current list) of the main screen.

#include "models/shopping_list.h"
#include "services/deep_link_request.h"

#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcorotask.h>

// The main screen as a link sees it.
class DeepLinkTarget {
public:
    virtual ~DeepLinkTarget() = default;

    // False once the screen is gone: later results change nothing on it.
    [[nodiscard]] virtual bool isShown() const = 0;
    [[nodiscard]] virtual QList<ShoppingList> lists() const = 0;
    [[nodiscard]] virtual std::optional<ShoppingList> currentList() const = 0;
    // Adds an item without quantity or unit to the list; throws on failure.
    [[nodiscard]] virtual QCoro::Task<> addItem(QString listId, QString name) = 0;
    // Makes `list` the current list, and completes when it is.
    [[nodiscard]] virtual QCoro::Task<> switchToList(ShoppingList list) = 0;
    virtual void showSuccess(const QString& message) = 0;
    virtual void showError(const QString& message) = 0;
};

class DeepLinkHandler {
public:
    DeepLinkHandler() = delete;

    // How long a link waits once for the screen's lists when none is shown yet.
    static constexpr std::chrono::milliseconds listsWait{500};

    // Handles one link on `target`: logs it, adds its item to the named or the current list,
    // shows the outcome as a banner and switches to the list it went to. Never throws.
    [[nodiscard]] static QCoro::Task<> handle(std::shared_ptr<DeepLinkTarget> target, QString link);
};

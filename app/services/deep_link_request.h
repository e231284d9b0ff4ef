#pragma once

// One `brelo` link read: brelo://add?item=Milk&list=Groceries asks for "Milk" on the list named
// Groceries. Pure functions of their input: links come from any program or web page.

#include "models/shopping_list.h"

#include <QList>
#include <QString>
#include <optional>

// The request of one add link, its texts as they came (decoded, untrimmed).
struct DeepLinkRequest {
    QString itemName;
    std::optional<QString> listName;

    // Reads an add link: scheme "brelo" and host "add" (the path is not looked at). The item
    // name is the first present of "item", "shoppingListItem.name" and "note.text", the list
    // name the first present of "list" and "note.name"; a key that is present but empty still
    // hides the later ones. The query is read as a form: "+" is a space, percent escapes are
    // decoded as UTF-8 (a broken escape stays as it is), and a repeated key keeps its last
    // value. Nothing for another scheme or host, or without a non-blank item name.
    [[nodiscard]] static std::optional<DeepLinkRequest> fromLink(const QString& link);

    // The name to store: trimmed, without NUL characters (which the backend's text columns
    // cannot hold). Any other character and any length is kept.
    [[nodiscard]] QString storedItemName() const;

    // The list of `lists` named `listName` (trimmed; case ignored on both sides), or nothing.
    [[nodiscard]] std::optional<ShoppingList> findList(const QList<ShoppingList>& lists) const;

    // `link` made safe for one log line: control characters become percent escapes.
    [[nodiscard]] static QString printable(const QString& link);

    friend bool operator==(const DeepLinkRequest&, const DeepLinkRequest&) = default;
};

#pragma once

#include "models/shopping_item.h"

#include <QList>
#include <QObject>
#include <QString>

// A live source of one list's items: every emission is all items of the list, in display
// order. Sources start emitting once start() is called and stop when closed or destroyed.
class ItemsSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;
    // Ends the source: nothing further starts, and nothing more is emitted.
    virtual void close() {}

signals:
    void itemsEmitted(const QList<ShoppingItem>& items);
    // The items could not be produced this time; the source stays live.
    void failed(const QString& message);
    // A source that polls the backend reports each fetch: it succeeded, or it failed (the last
    // good list is emitted again).
    void fetchSucceeded();
    void fetchFailed();
};

// Emits one empty list and ends: the source while no list is current.
class EmptyItemsSource final : public ItemsSource {
    Q_OBJECT

public:
    using ItemsSource::ItemsSource;

    void start() override { emit itemsEmitted({}); }
};

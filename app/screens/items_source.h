#pragma once

#include "models/shopping_item.h"

#include <QList>
#include <QObject>
#include <QString>

// A live source of the current list's items: every emission is all items of the list, in
// display order. Sources start emitting once start() is called and stop when destroyed.
class ItemsSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;

signals:
    void itemsEmitted(const QList<ShoppingItem>& items);
    // The items could not be produced this time; the source stays live.
    void failed(const QString& message);
};

// Emits one empty list and ends: the source while no list is current.
class EmptyItemsSource final : public ItemsSource {
    Q_OBJECT

public:
    using ItemsSource::ItemsSource;

    void start() override { emit itemsEmitted({}); }
};

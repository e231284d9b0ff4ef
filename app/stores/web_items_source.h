#pragma once

#include "stores/items_source.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QTimer>
#include <chrono>
#include <qcorotask.h>

namespace supabase {
class Client;
}

// The items of one list straight from the backend, for as long as no local database is open:
// fetched at once, then again 5 seconds after each fetch. A failed fetch emits the last good
// list again (empty before the first) and reports the failure; closing ends the source.
class WebItemsSource final : public ItemsSource {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pollInterval{5000};

    WebItemsSource(supabase::Client& client, QString listId, QObject* parent = nullptr);

    void start() override;
    // No further fetch starts, and a running one emits nothing.
    void close() override;

    // Unticked items first by position, then ticked items, last updated first.
    static void sortForDisplay(QList<ShoppingItem>& items);
    // The items of the rows, each with its adder's and ticker's profile when `profiles` has it;
    // rows that cannot be parsed are logged and left out.
    [[nodiscard]] static QList<ShoppingItem> parseRows(const QJsonArray& rows,
                                                       const QJsonArray& profiles);

private:
    QCoro::Task<> fetchOnce();
    [[nodiscard]] QCoro::Task<QList<ShoppingItem>> fetchItems();

    supabase::Client& _client;
    QString _listId;
    QList<ShoppingItem> _lastGood;
    QTimer _waitTimer;
    bool _fetching = false;
    bool _closed = false;
};

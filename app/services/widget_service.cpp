/*
 * Passes each widget request on to the current installation's home widget; NoHomeWidget's methods
 * do nothing and report no items taken back.
 */
#include "services/widget_service.h"

#include "services/app_services.h"

QCoro::Task<> NoHomeWidget::syncAllLists() {
    co_return;
}

QCoro::Task<int> NoHomeWidget::takeBackItems() {
    co_return 0;
}

QCoro::Task<> NoHomeWidget::refresh(QString) {
    co_return;
}

QCoro::Task<> WidgetService::syncAllListsToWidget() {
    co_await AppServices::current().homeWidget().syncAllLists();
}

// The count is whatever the installed home widget reports; with NoHomeWidget it is 0.
QCoro::Task<int> WidgetService::syncWidgetItemsToDatabase() {
    co_return co_await AppServices::current().homeWidget().takeBackItems();
}

QCoro::Task<> WidgetService::updateWidget(QString listId) {
    co_await AppServices::current().homeWidget().refresh(std::move(listId));
}

#pragma once

#include <QString>
#include <qcorotask.h>

// A home-screen widget that shows the user's lists and lets items be ticked on it. The desktop
// has none (NoHomeWidget); a platform that has one installs its bridge in AppServices.
class HomeWidget {
public:
    virtual ~HomeWidget() = default;

    // Hands every list of the signed-in user to the widget.
    [[nodiscard]] virtual QCoro::Task<> syncAllLists() = 0;
    // Applies the items ticked on the widget to the local data; answers how many were taken.
    [[nodiscard]] virtual QCoro::Task<int> takeBackItems() = 0;
    // Redraws the widget from the list's items.
    [[nodiscard]] virtual QCoro::Task<> refresh(QString listId) = 0;
};

// The desktop's widget bridge: nothing to talk to, so every operation completes at once.
class NoHomeWidget final : public HomeWidget {
public:
    QCoro::Task<> syncAllLists() override;
    QCoro::Task<int> takeBackItems() override;
    QCoro::Task<> refresh(QString listId) override;
};

// The widget operations the screens and the background work call, on the installed bridge.
class WidgetService {
public:
    WidgetService() = delete;

    [[nodiscard]] static QCoro::Task<> syncAllListsToWidget();
    [[nodiscard]] static QCoro::Task<int> syncWidgetItemsToDatabase();
    [[nodiscard]] static QCoro::Task<> updateWidget(QString listId);
};

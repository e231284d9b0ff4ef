#include "screens/deep_link_listener.h"

#include "screens/shopping_list_screen.h"
#include "services/deep_link_handler.h"
#include "services/shopping_list_service.h"

#include <QMetaObject>
#include <QStringList>

// The main screen as links see it. Outlives the screen while links are handled; after the
// listener has gone, the screen counts as no longer shown.
class ScreenLinkTarget final : public DeepLinkTarget {
public:
    explicit ScreenLinkTarget(ShoppingListScreen* screen)
        : m_screen(screen) {}

    void detach() { m_screen.clear(); }

    bool isShown() const override { return !m_screen.isNull(); }
    QList<ShoppingList> lists() const override {
        return m_screen ? m_screen->lists() : QList<ShoppingList>();
    }
    std::optional<ShoppingList> currentList() const override {
        return m_screen ? m_screen->currentList() : std::nullopt;
    }
    QCoro::Task<> addItem(QString listId, QString name) override {
        (void)co_await ShoppingListService::addItem(std::move(listId), std::move(name),
                                                    std::nullopt, std::nullopt);
    }
    QCoro::Task<> switchToList(ShoppingList list) override {
        if (m_screen) {
            m_screen->_switchToList(list);
        }
        co_return;
    }
    void showSuccess(const QString& message) override {
        if (m_screen) {
            m_screen->snackBar()->success(message);
        }
    }
    void showError(const QString& message) override {
        if (m_screen) {
            m_screen->snackBar()->error(message);
        }
    }

private:
    QPointer<ShoppingListScreen> m_screen;
};

DeepLinkListener::DeepLinkListener(QObject* inbox, ShoppingListScreen* screen)
    : m_inbox(inbox)
    , m_screenTarget(std::make_shared<ScreenLinkTarget>(screen))
    , m_target(m_screenTarget) {
    // On a first start the local database may have no lists until its first sync, after the
    // first load has ended.
    const auto startWhenReady = [this, screen] {
        if (screen->hasCurrentList()) {
            start();
        }
    };
    connect(screen, &ShoppingListScreen::loadFinished, this, startWhenReady);
    connect(screen, &ShoppingListScreen::currentListChanged, this, startWhenReady);
}

DeepLinkListener::DeepLinkListener(QObject* inbox, std::shared_ptr<DeepLinkTarget> target)
    : m_inbox(inbox)
    , m_target(std::move(target)) {}

DeepLinkListener::~DeepLinkListener() {
    if (m_screenTarget) {
        m_screenTarget->detach();
    }
}

void DeepLinkListener::start() {
    if (m_started || !m_inbox) {
        return;
    }
    m_started = true;
    connect(m_inbox, SIGNAL(linksArrived()), this, SLOT(takeLinks()));
    takeLinks();
}

void DeepLinkListener::takeLinks() {
    QStringList links;
    if (!m_inbox || !QMetaObject::invokeMethod(m_inbox, "takeLinks", Qt::DirectConnection,
                                               Q_RETURN_ARG(QStringList, links))) {
        return;
    }
    for (const QString& link : links) {
        // Each link runs on by itself; its frame goes when it ends.
        [[maybe_unused]] QCoro::Task<> handling = DeepLinkHandler::handle(m_target, link);
    }
}

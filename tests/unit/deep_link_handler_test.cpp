// What one `brelo` link does on the main screen, as a table of links over a screen stand-in:
// which item goes to which list, the banners, the switch of list and the log lines; then the
// wait for lists, failures, a screen that goes away, and links taken from the program's inbox
// once per process.

#include "deep_link_inbox.h"
#include "screens/deep_link_listener.h"
#include "services/deep_link_handler.h"
#include "support/async.h"
#include "support/log_capture.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

using testing_support::LogCapture;
using testing_support::run;
using testing_support::waitUntil;

namespace {

ShoppingList list(const QString& id, const QString& name) {
    return ShoppingList(ShoppingList::Fields{id, name, QStringLiteral("owner"), 0, std::nullopt,
                                             QDateTime::currentDateTime(), std::nullopt});
}

struct Added {
    QString listId;
    QString name;
    friend bool operator==(const Added&, const Added&) = default;
};

void PrintTo(const Added& added, std::ostream* out) {
    *out << added.listId.toStdString() << ":" << added.name.left(60).toStdString();
}

class ScreenStandIn final : public DeepLinkTarget {
public:
    bool shown = true;
    QList<ShoppingList> shownLists = {list("w", "Weekly"), list("g", "Groceries"),
                                      list("h", "Home")};
    std::optional<ShoppingList> current = shownLists.first();
    QString failure; // addItem throws it when set
    bool goneWhileAdding = false;

    QList<Added> added;
    QStringList banners;
    QStringList switchedTo;

    bool isShown() const override { return shown; }
    QList<ShoppingList> lists() const override { return shownLists; }
    std::optional<ShoppingList> currentList() const override { return current; }
    QCoro::Task<> addItem(QString listId, QString name) override {
        if (goneWhileAdding) {
            shown = false;
        }
        if (!failure.isEmpty()) {
            throw std::runtime_error(failure.toStdString());
        }
        added.append({listId, name});
        co_return;
    }
    QCoro::Task<> switchToList(ShoppingList target) override {
        switchedTo.append(target.id());
        current = target;
        co_return;
    }
    void showSuccess(const QString& message) override { banners.append("success: " + message); }
    void showError(const QString& message) override { banners.append("error: " + message); }
};

} // namespace

TEST(DeepLinkHandler, HandlesEachLinkByTheRules) {
    const QString longName(100'000, QLatin1Char('x'));
    const QString hostile = QStringLiteral("'); DROP TABLE items;-- $(rm -rf ~) ../../etc/passwd");
    struct Case {
        Case(QString link_, std::optional<Added> added_, QString banner_ = {},
             QString switchedTo_ = {}, QStringList moreLog_ = {})
            : link(std::move(link_))
            , added(std::move(added_))
            , banner(std::move(banner_))
            , switchedTo(std::move(switchedTo_))
            , moreLog(std::move(moreLog_)) {}

        QString link;
        std::optional<Added> added; // nothing: the link is dropped
        QString banner;
        QString switchedTo;
        QStringList moreLog; // log lines after "Received: ..."
    };
    const QList<Case> cases = {
        // Trimmed when stored, as received in the banner and the log.
        {"brelo://add?item=%20Milk%20",
         Added{"w", "Milk"},
         "success: Added \" Milk \" to Weekly",
         {},
         {"[DeepLink] Added \" Milk \" to \"Weekly\""}},
        // The list by name, case ignored, and the screen switches to it.
        {"brelo://add?item=Eggs&list=groceries",
         Added{"g", "Eggs"},
         "success: Added \"Eggs\" to Groceries",
         "g",
         {"[DeepLink] Added \"Eggs\" to \"Groceries\""}},
        {"brelo://add?shoppingListItem.name=Tea&note.name=%20HOME%20", Added{"h", "Tea"},
         "success: Added \"Tea\" to Home", "h"},
        {"brelo://add?note.text=Bread", Added{"w", "Bread"}, "success: Added \"Bread\" to Weekly"},
        // An unknown list falls back to the current one; a blank one is no list name.
        {"brelo://add?item=Jam&list=Nowhere",
         Added{"w", "Jam"},
         "success: Added \"Jam\" to Weekly",
         {},
         {"[DeepLink] List \"Nowhere\" not found, using default",
          "[DeepLink] Added \"Jam\" to \"Weekly\""}},
        {"brelo://add?item=Jam&list=%20", Added{"w", "Jam"}, "success: Added \"Jam\" to Weekly"},
        // Dropped: no item, an empty item hiding the next key, another action, scheme or host.
        {"brelo://add?list=Groceries", std::nullopt},
        {"brelo://add?item=&shoppingListItem.name=Tea", std::nullopt},
        {"brelo://add?item=%20%09", std::nullopt},
        {"brelo://add?item", std::nullopt},
        {"brelo://remove?item=Tea", std::nullopt},
        {"https://add?item=Tea", std::nullopt},
        {"brelox://add?item=Tea", std::nullopt},
        {"brelo://add.example.com?item=Tea", std::nullopt},
        {"brelo://add@evil?item=Tea", std::nullopt},
        {"brelo:add?item=Tea", std::nullopt},
        {"brelo:///add?item=Tea", std::nullopt},
        {"not a link at all", std::nullopt},
        {"", std::nullopt},
        // The path is not looked at.
        {"brelo://add/any/path?item=Tea", Added{"w", "Tea"}, "success: Added \"Tea\" to Weekly"},
        // Form decoding: "+" is a space, escapes are UTF-8, broken escapes stay, last key wins.
        {"brelo://add?item=Oat+milk", Added{"w", "Oat milk"}},
        {"brelo://add?item=1%2B1", Added{"w", "1+1"}},
        {"brelo://add?item=%F0%9F%A5%9B%20Milch%C3%A4", Added{"w", "🥛 Milchä"}},
        {"brelo://add?item=100%25", Added{"w", "100%"}},
        {"brelo://add?item=%zz", Added{"w", "%zz"}},
        {"brelo://add?item=a&item=b", Added{"w", "b"}},
        {"brelo://add?it%65m=Tea", Added{"w", "Tea"}},
        // Any characters and any length are stored as text, as they are; only NUL goes.
        {"brelo://add?item=" + QString::fromLatin1(QUrl::toPercentEncoding(hostile)),
         Added{"w", hostile}},
        {"brelo://add?item=" + longName, Added{"w", longName}},
        {"brelo://add?item=a%00b", Added{"w", "ab"}},
        {"brelo://add?item=%00", std::nullopt},
        // Control characters are kept in the name but never break a log line.
        {"brelo://add?item=a%0Ab",
         Added{"w", "a\nb"},
         "success: Added \"a\nb\" to Weekly",
         {},
         {"[DeepLink] Added \"a%0Ab\" to \"Weekly\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.left(100).toStdString());
        auto screen = std::make_shared<ScreenStandIn>();
        LogCapture log;
        run(DeepLinkHandler::handle(screen, c.link));
        const QStringList lines = log.lines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), "[DeepLink] Received: " + c.link);
        if (!c.added) {
            EXPECT_TRUE(screen->added.isEmpty());
            EXPECT_TRUE(screen->banners.isEmpty());
            EXPECT_EQ(lines.size(), 1) << lines.join(" | ").left(300).toStdString();
            continue;
        }
        EXPECT_EQ(screen->added, QList<Added>{*c.added});
        if (!c.banner.isEmpty()) {
            EXPECT_EQ(screen->banners, QStringList{c.banner});
        }
        EXPECT_EQ(screen->switchedTo,
                  c.switchedTo.isEmpty() ? QStringList() : QStringList{c.switchedTo});
        if (!c.moreLog.isEmpty()) {
            EXPECT_EQ(lines.mid(1), c.moreLog);
        }
    }
}

TEST(DeepLinkHandler, WaitsOnceForTheListsOfAScreenStillLoading) {
    {
        auto screen = std::make_shared<ScreenStandIn>();
        const QList<ShoppingList> loaded = screen->shownLists;
        screen->shownLists.clear();
        screen->current.reset();
        // The first load ends during the wait.
        QTimer::singleShot(100, [screen, loaded] {
            screen->shownLists = loaded;
            screen->current = loaded.first();
        });
        run(DeepLinkHandler::handle(screen, QStringLiteral("brelo://add?item=Milk")));
        EXPECT_EQ(screen->added, (QList<Added>{{"w", "Milk"}}));
    }
    {
        auto screen = std::make_shared<ScreenStandIn>();
        screen->current.reset(); // lists, but none current: still nothing to add to
        LogCapture log;
        run(DeepLinkHandler::handle(screen, QStringLiteral("brelo://add?item=Milk")));
        EXPECT_TRUE(screen->added.isEmpty());
        EXPECT_TRUE(screen->banners.isEmpty());
        EXPECT_TRUE(log.contains("[DeepLink] No active list to add item to"));
    }
}

TEST(DeepLinkHandler, FailureIsLoggedAndShownAndAGoneScreenIsLeftAlone) {
    auto screen = std::make_shared<ScreenStandIn>();
    screen->failure = QStringLiteral("Not authenticated");
    {
        LogCapture log;
        run(DeepLinkHandler::handle(screen, QStringLiteral("brelo://add?item=%20Milk")));
        EXPECT_TRUE(log.contains("[DeepLink] Failed to add item: Not authenticated"));
        EXPECT_EQ(screen->banners, QStringList{"error: Failed to add \" Milk\""});
    }

    // The screen went away while the item was being added: the item is added, the screen
    // untouched.
    screen = std::make_shared<ScreenStandIn>();
    screen->goneWhileAdding = true;
    LogCapture log;
    run(DeepLinkHandler::handle(screen, QStringLiteral("brelo://add?item=Eggs&list=Home")));
    EXPECT_EQ(screen->added, (QList<Added>{{"h", "Eggs"}}));
    EXPECT_TRUE(screen->banners.isEmpty());
    EXPECT_TRUE(screen->switchedTo.isEmpty());
    EXPECT_TRUE(log.contains("[DeepLink] Added \"Eggs\" to \"Home\""));
}

TEST(DeepLinkListener, TakesEachLinkOncePerProcess) {
    DeepLinkInbox inbox;
    // The link the program was started with, before any main screen exists.
    inbox.deliver(DeepLinkInbox::linksIn({QStringLiteral("--verbose"),
                                          QStringLiteral("brelo://add?item=Milk"),
                                          QStringLiteral("C:\\lists.txt")}));

    auto first = std::make_shared<ScreenStandIn>();
    auto listener = std::make_unique<DeepLinkListener>(&inbox, first);
    QCoreApplication::processEvents();
    EXPECT_TRUE(first->added.isEmpty()) << "nothing before the screen has loaded";
    listener->start();
    ASSERT_TRUE(waitUntil([&] { return first->added.size() == 1; }));
    EXPECT_EQ(first->added.first().name, "Milk");

    // Signed out and in again: the next main screen does not add Milk again.
    listener.reset();
    inbox.deliver({QStringLiteral("brelo://add?item=Tea")}); // while no main screen listens
    auto second = std::make_shared<ScreenStandIn>();
    listener = std::make_unique<DeepLinkListener>(&inbox, second);
    listener->start();
    inbox.deliver({QStringLiteral("brelo://add?item=Eggs")});
    ASSERT_TRUE(waitUntil([&] { return second->added.size() == 2; }));
    QStringList names;
    for (const Added& added : second->added) {
        names.append(added.name);
    }
    EXPECT_EQ(names, (QStringList{"Tea", "Eggs"}));
    EXPECT_EQ(first->added.size(), 1);
    EXPECT_TRUE(inbox.takeLinks().isEmpty());
}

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

using namespace Qt::StringLiterals;
using testing_support::eventually;
using testing_support::LogCapture;
using testing_support::run;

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
    QList<ShoppingList> shownLists = {list(u"w"_s, u"Weekly"_s), list(u"g"_s, u"Groceries"_s),
                                      list(u"h"_s, u"Home"_s)};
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
    void showSuccess(const QString& message) override { banners.append(u"success: "_s + message); }
    void showError(const QString& message) override { banners.append(u"error: "_s + message); }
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
        QStringList moreLog; // log lines after u"Received: ..."_s
    };
    const QList<Case> cases = {
        // Trimmed when stored, as received in the banner and the log.
        {u"brelo://add?item=%20Milk%20"_s,
         Added{u"w"_s, u"Milk"_s},
         u"success: Added \" Milk \" to Weekly"_s,
         {},
         {u"[DeepLink] Added \" Milk \" to \"Weekly\""_s}},
        // The list by name, case ignored, and the screen switches to it.
        {u"brelo://add?item=Eggs&list=groceries"_s,
         Added{u"g"_s, u"Eggs"_s},
         u"success: Added \"Eggs\" to Groceries"_s,
         u"g"_s,
         {u"[DeepLink] Added \"Eggs\" to \"Groceries\""_s}},
        {u"brelo://add?shoppingListItem.name=Tea&note.name=%20HOME%20"_s, Added{u"h"_s, u"Tea"_s},
         u"success: Added \"Tea\" to Home"_s, u"h"_s},
        {u"brelo://add?note.text=Bread"_s, Added{u"w"_s, u"Bread"_s},
         u"success: Added \"Bread\" to Weekly"_s},
        // An unknown list falls back to the current one; a blank one is no list name.
        {u"brelo://add?item=Jam&list=Nowhere"_s,
         Added{u"w"_s, u"Jam"_s},
         u"success: Added \"Jam\" to Weekly"_s,
         {},
         {u"[DeepLink] List \"Nowhere\" not found, using default"_s,
          u"[DeepLink] Added \"Jam\" to \"Weekly\""_s}},
        {u"brelo://add?item=Jam&list=%20"_s, Added{u"w"_s, u"Jam"_s},
         u"success: Added \"Jam\" to Weekly"_s},
        // Dropped: no item, an empty item hiding the next key, another action, scheme or host.
        {u"brelo://add?list=Groceries"_s, std::nullopt},
        {u"brelo://add?item=&shoppingListItem.name=Tea"_s, std::nullopt},
        {u"brelo://add?item=%20%09"_s, std::nullopt},
        {u"brelo://add?item"_s, std::nullopt},
        {u"brelo://remove?item=Tea"_s, std::nullopt},
        {u"https://add?item=Tea"_s, std::nullopt},
        {u"brelox://add?item=Tea"_s, std::nullopt},
        {u"brelo://add.example.com?item=Tea"_s, std::nullopt},
        {u"brelo://add@evil?item=Tea"_s, std::nullopt},
        {u"brelo:add?item=Tea"_s, std::nullopt},
        {u"brelo:///add?item=Tea"_s, std::nullopt},
        {u"not a link at all"_s, std::nullopt},
        {u""_s, std::nullopt},
        // The path is not looked at.
        {u"brelo://add/any/path?item=Tea"_s, Added{u"w"_s, u"Tea"_s},
         u"success: Added \"Tea\" to Weekly"_s},
        // Form decoding: u"+"_s is a space, escapes are UTF-8, broken escapes stay, last key wins.
        {u"brelo://add?item=Oat+milk"_s, Added{u"w"_s, u"Oat milk"_s}},
        {u"brelo://add?item=1%2B1"_s, Added{u"w"_s, u"1+1"_s}},
        {u"brelo://add?item=%F0%9F%A5%9B%20Milch%C3%A4"_s, Added{u"w"_s, u"🥛 Milchä"_s}},
        {u"brelo://add?item=100%25"_s, Added{u"w"_s, u"100%"_s}},
        {u"brelo://add?item=%zz"_s, Added{u"w"_s, u"%zz"_s}},
        {u"brelo://add?item=a&item=b"_s, Added{u"w"_s, u"b"_s}},
        {u"brelo://add?it%65m=Tea"_s, Added{u"w"_s, u"Tea"_s}},
        // Any characters and any length are stored as text, as they are; only NUL goes.
        {u"brelo://add?item="_s + QString::fromLatin1(QUrl::toPercentEncoding(hostile)),
         Added{u"w"_s, hostile}},
        {u"brelo://add?item="_s + longName, Added{u"w"_s, longName}},
        {u"brelo://add?item=a%00b"_s, Added{u"w"_s, u"ab"_s}},
        {u"brelo://add?item=%00"_s, std::nullopt},
        // Control characters are kept in the name but never break a log line.
        {u"brelo://add?item=a%0Ab"_s,
         Added{u"w"_s, u"a\nb"_s},
         u"success: Added \"a\nb\" to Weekly"_s,
         {},
         {u"[DeepLink] Added \"a%0Ab\" to \"Weekly\""_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.left(100).toStdString());
        auto screen = std::make_shared<ScreenStandIn>();
        LogCapture log;
        run(DeepLinkHandler::handle(screen, c.link));
        const QStringList lines = log.lines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), u"[DeepLink] Received: "_s + c.link);
        if (!c.added) {
            EXPECT_TRUE(screen->added.isEmpty());
            EXPECT_TRUE(screen->banners.isEmpty());
            EXPECT_EQ(lines.size(), 1) << lines.join(u" | "_s).left(300).toStdString();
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
        EXPECT_EQ(screen->added, (QList<Added>{{u"w"_s, u"Milk"_s}}));
    }
    {
        auto screen = std::make_shared<ScreenStandIn>();
        screen->current.reset(); // lists, but none current: still nothing to add to
        LogCapture log;
        run(DeepLinkHandler::handle(screen, QStringLiteral("brelo://add?item=Milk")));
        EXPECT_TRUE(screen->added.isEmpty());
        EXPECT_TRUE(screen->banners.isEmpty());
        EXPECT_TRUE(log.contains(u"[DeepLink] No active list to add item to"_s));
    }
}

TEST(DeepLinkHandler, FailureIsLoggedAndShownAndAGoneScreenIsLeftAlone) {
    auto screen = std::make_shared<ScreenStandIn>();
    screen->failure = QStringLiteral("Not authenticated");
    {
        LogCapture log;
        run(DeepLinkHandler::handle(screen, QStringLiteral("brelo://add?item=%20Milk")));
        EXPECT_TRUE(log.contains(u"[DeepLink] Failed to add item: Not authenticated"_s));
        EXPECT_EQ(screen->banners, QStringList{u"error: Failed to add \" Milk\""_s});
    }

    // The screen went away while the item was being added: the item is added, the screen
    // untouched.
    screen = std::make_shared<ScreenStandIn>();
    screen->goneWhileAdding = true;
    LogCapture log;
    run(DeepLinkHandler::handle(screen, QStringLiteral("brelo://add?item=Eggs&list=Home")));
    EXPECT_EQ(screen->added, (QList<Added>{{u"h"_s, u"Eggs"_s}}));
    EXPECT_TRUE(screen->banners.isEmpty());
    EXPECT_TRUE(screen->switchedTo.isEmpty());
    EXPECT_TRUE(log.contains(u"[DeepLink] Added \"Eggs\" to \"Home\""_s));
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
    ASSERT_TRUE(eventually([&] { return first->added.size() == 1; }));
    EXPECT_EQ(first->added.first().name, u"Milk"_s);

    // Signed out and in again: the next main screen does not add Milk again.
    listener.reset();
    inbox.deliver({QStringLiteral("brelo://add?item=Tea")}); // while no main screen listens
    auto second = std::make_shared<ScreenStandIn>();
    listener = std::make_unique<DeepLinkListener>(&inbox, second);
    listener->start();
    inbox.deliver({QStringLiteral("brelo://add?item=Eggs")});
    ASSERT_TRUE(eventually([&] { return second->added.size() == 2; }));
    QStringList names;
    for (const Added& added : second->added) {
        names.append(added.name);
    }
    EXPECT_EQ(names, (QStringList{u"Tea"_s, u"Eggs"_s}));
    EXPECT_EQ(first->added.size(), 1);
    EXPECT_TRUE(inbox.takeLinks().isEmpty());
}

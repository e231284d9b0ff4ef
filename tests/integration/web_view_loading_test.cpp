// End to end: the sign-in dialog's browser engine (QtWebEngine, the largest library the program
// can load) is loaded only when a sign-in dialog opens. A signed-in start never maps it; a click
// on "Sign in with Google" does.
#include "support/app_instance.h"
#include "support/async.h"
#include "support/backend_admin.h"

#include <QFile>
#include <QJsonDocument>
#include <QUuid>
#include <gtest/gtest.h>

using testing_support::AppInstance;
using testing_support::BackendAdmin;
using testing_support::eventually;

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool mapsWebEngine(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

TEST(WebViewLoading, ASignedInStartNeverLoadsTheBrowserEngine) {
    BackendAdmin::reset();
    const QJsonObject session = BackendAdmin::createUser(QStringLiteral("Signed In"));
    const QString userId =
        session[QStringLiteral("user")].toObject()[QStringLiteral("id")].toString();
    ASSERT_EQ(testing_support::restAs(
                  session, "POST", QStringLiteral("lists"),
                  QJsonDocument(QJsonObject{{QStringLiteral("id"), newId()},
                                            {QStringLiteral("name"), QStringLiteral("Groceries")},
                                            {QStringLiteral("owner_id"), userId}})
                      .toJson(QJsonDocument::Compact))
                  .status,
              201);
    AppInstance instance(session);
    instance.start();
    ASSERT_TRUE(instance.waitShown()) << instance.log().toStdString();
    // The main screen is up with the user's list.
    ASSERT_TRUE(eventually([&] { return !instance.tabs().isEmpty(); }, 60'000))
        << instance.log().toStdString();
    EXPECT_FALSE(mapsWebEngine(instance.processId()));
}

TEST(WebViewLoading, OpeningTheSignInDialogLoadsIt) {
    BackendAdmin::reset();
    AppInstance instance{QJsonObject()};
    // The browser engine refuses to start as root with its sandbox on.
    instance.setEnvironmentVariable(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"),
                                    QStringLiteral("1"));
    instance.start();
    ASSERT_TRUE(instance.waitShown()) << instance.log().toStdString();
    EXPECT_FALSE(mapsWebEngine(instance.processId()));
    ASSERT_TRUE(instance.click(QStringLiteral("signInButton")));
    EXPECT_TRUE(eventually([&] { return mapsWebEngine(instance.processId()); }, 60'000))
        << instance.log().toStdString();
}

} // namespace

// End to end: `brelo` links reaching the running program. The real program (host and
// application library) starts signed in with a link; a second start of the program hands
// another link over and ends; both items arrive on the backend, in the lists the links name,
// exactly once, with their names exactly as the links spelt them.

#include "support/app_instance.h"
#include "support/async.h"
#include "support/backend_admin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testing_support::AppInstance;
using testing_support::BackendAdmin;
using testing_support::eventually;

namespace {

constexpr int syncWaitMs = 90'000;

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString createList(const QJsonObject& session, const QString& name, int position) {
    const QString id = newId();
    const auto created = testing_support::restAs(
        session, "POST", u"lists"_s,
        QJsonDocument(QJsonObject{{u"id"_s, id},
                                  {u"name"_s, name},
                                  {u"owner_id"_s, session[u"user"].toObject()[u"id"].toString()},
                                  {u"position"_s, position},
                                  {u"created_at"_s, u"2026-01-01T08:00:00.000"_s},
                                  {u"updated_at"_s, u"2026-01-01T08:00:00.000"_s}})
            .toJson(QJsonDocument::Compact));
    EXPECT_EQ(created.status, 201) << created.body.toStdString();
    return id;
}

// The names of the items of `listId` on the backend.
QStringList itemNames(const QJsonObject& session, const QString& listId) {
    const auto items =
        testing_support::restAs(session, "GET", u"items?select=name&list_id=eq."_s + listId);
    QStringList names;
    for (const QJsonValue& item : QJsonDocument::fromJson(items.body).array()) {
        names.append(item[u"name"].toString());
    }
    return names;
}

TEST(DeepLinkInstances, LinksOfTwoStartsAddTheirItemsToTheRunningProgram) {
    BackendAdmin::reset();
    const QJsonObject ana = BackendAdmin::createUser(u"Ana"_s);
    const QString weekly = createList(ana, u"Weekly"_s, 0);
    const QString home = createList(ana, u"Home"_s, 1);

    AppInstance folders(ana);
    QProcessEnvironment environment = folders.environment();
    QTemporaryDir runtime;
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    const QString program = QStringLiteral(BRELO_PROGRAM_DIR) + u"/brelo"_s;

    // Started by a link: its item goes to the current list once the lists have loaded.
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(program, {u"brelo://add?item=%20Milk%20"_s});
    ASSERT_TRUE(eventually([&] { return itemNames(ana, weekly).contains(u"Milk"_s); }, syncWaitMs))
        << first.readAll().toStdString();

    // A second start hands its link over and ends at once; names are stored as text, whatever
    // they hold.
    const QString hostile = u"'); DROP TABLE items;-- $(touch /tmp/brelo-pwned) ../../x 🥛"_s;
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(program,
                 {u"brelo://add?item="_s + QString::fromLatin1(QUrl::toPercentEncoding(hostile)) +
                  u"&list=HOME"_s});
    ASSERT_TRUE(second.waitForFinished(30'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_TRUE(first.state() == QProcess::Running);

    EXPECT_TRUE(eventually([&] { return itemNames(ana, home).contains(hostile); }, syncWaitMs))
        << first.readAll().toStdString();
    EXPECT_EQ(itemNames(ana, weekly), QStringList{u"Milk"_s});
    EXPECT_EQ(itemNames(ana, home), QStringList{hostile});
    EXPECT_FALSE(QFile::exists(u"/tmp/brelo-pwned"_s));

    first.terminate();
    if (!first.waitForFinished(10'000)) {
        first.kill();
        first.waitForFinished();
    }
}

} // namespace

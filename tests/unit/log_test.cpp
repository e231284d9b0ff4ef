/*
 * Checks that the log helper writes each message as one plain line, made of the tag text followed
 * directly by the message, with nothing added by the debug stream. It also checks that each tag
 * belongs to a logging category whose debug output can be switched off through the standard filter
 * rules.
 */
#include "support/log_capture.h"
#include "utils/log.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>

using testing_support::LogCapture;

TEST(Log, WritesTagAndTextAsOnePlainLine) {
    LogCapture log;
    brelo::log(brelo::tags::powerSync, u"Connected to \"https://sync.example\"");
    // Even an empty message still yields the tag with its trailing space.
    brelo::log(brelo::tags::add, u"");
    brelo::log(brelo::tags::powerSyncDetail, u"detail\twith tab");

    // No quotes, escapes or separating spaces added by the debug stream.
    EXPECT_EQ(
        log.lines(),
        (QStringList{QStringLiteral("PowerSync: Connected to \"https://sync.example\""),
                     QStringLiteral("[ADD] "), QStringLiteral("PowerSync:   detail\twith tab")}));
}

TEST(Log, WritesInTheTagsAreaWhichCanBeSilenced) {
    LogCapture log;
    QLoggingCategory::setFilterRules(QStringLiteral("brelo.voice.debug=false"));
    brelo::log(brelo::tags::voice, u"Recording started");
    brelo::log(brelo::tags::deepLink, u"Received: brelo://add");
    // Filter rules are process-wide, so they are cleared right after use to keep later tests from
    // being silenced.
    QLoggingCategory::setFilterRules(QString());

    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[DeepLink] Received: brelo://add")});
    // This category name is the one the filter rule above matches.
    EXPECT_STREQ(brelo::tags::voice.category().categoryName(), "brelo.voice");
}

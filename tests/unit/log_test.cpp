#include "utils/log.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

QStringList captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
    captured.append(message);
}

} // namespace

TEST(Log, WritesTagAndTextAsOnePlainLine) {
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    brelo::log(u"PowerSync: ", u"Connected to \"https://sync.example\"");
    brelo::log(u"[ADD] ", u"");
    brelo::log(u"PowerSync:   ", u"detail\twith tab");
    qInstallMessageHandler(previous);

    // No quotes, escapes or separating spaces added by the debug stream.
    EXPECT_EQ(
        captured,
        (QStringList{QStringLiteral("PowerSync: Connected to \"https://sync.example\""),
                     QStringLiteral("[ADD] "), QStringLiteral("PowerSync:   detail\twith tab")}));
}

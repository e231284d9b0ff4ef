// One upload attempt in a process of its own, for tests that kill the application halfway:
// opens the local database at <database>, signs a backend client in with the session stored in
// <session-file>, and lets the upload connector handle the next queued transaction once. The
// connector's log lines go to standard error as they are written. After the attempt it writes
// "@@ uploaded" to standard output and waits for the end of its standard input before it
// closes the database and ends, so that a test can also kill it after the attempt.
//
//   upload_child <database> <session-file>

#include "models/local_schema.h"
#include "platform/sync/database.h"
#include "services/local_migrations.h"
#include "services/supabase_connector.h"
#include "support/sync_backend_support.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: upload_child <database> <session-file>\n");
        return 2;
    }
    QFile sessionFile(QString::fromLocal8Bit(argv[2]));
    if (!sessionFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the session\n");
        return 2;
    }
    const QJsonObject session = QJsonDocument::fromJson(sessionFile.readAll()).object();
    const std::unique_ptr<supabase::Client> client = sync_testing::clientWithSession(session);

    powersync::DatabaseOptions options;
    options.path = QString::fromLocal8Bit(argv[1]);
    options.schema = localSchema();
    powersync::Database database(std::move(options));
    testing_support::run(database.waitForReady());
    testing_support::run(LocalMigrations::apply(database));

    SupabaseConnector connector(sync_testing::userIdOf(session), client.get());
    testing_support::run(connector.uploadData(database));
    std::printf("@@ uploaded\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    testing_support::run(database.close());
    return 0;
}

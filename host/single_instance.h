#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

// One running program per user and data folder, so that two programs never open the same local
// database. The first start holds a lock file in the user's runtime folder for as long as it
// runs and listens on a local socket beside it; a later start finds the lock held, hands its
// links to the running program over the socket, and ends.
//
// The hand-over is one line of JSON, {"links":[...]}, answered by "ok".
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        // This program is the one that runs; activated() brings what later starts hand over.
        Running,
        // Another program runs and has taken the links: this one ends.
        HandedOver,
        // Neither (see errorString()).
        Failed,
    };

    // The largest hand-over accepted (links of any sensible length fit many times over).
    static constexpr qsizetype maxMessageSize = 1 << 20;

    // `dataFolder`: the folder of the user's local data; one program runs per folder.
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens, or hands `links` to the program that holds it. Blocks for at
    // most a few seconds (while a program that has just started gets to listening).
    [[nodiscard]] Role claim(const QStringList& links);

    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] QString serverName() const { return m_serverName; }

signals:
    // A later start handed over these links (none: it only asked for the window).
    void activated(const QStringList& links);

private:
    [[nodiscard]] Role handOver(const QStringList& links);
    void listen();
    void accept();

    QString m_serverName;
    QLockFile m_lock;
    QLocalServer m_server;
    QString m_error;
};

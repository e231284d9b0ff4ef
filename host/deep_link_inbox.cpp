/*
 * Picks links out of command lines and queues them until the library takes them. deliver appends
 * up to capacity and signals linksArrived; takeLinks empties the queue.
 */
#include "deep_link_inbox.h"

#include "host_log.h"

#include <QDebug>
#include <QUrl>

DeepLinkInbox::DeepLinkInbox(QObject* parent)
    : QObject(parent) {}

QStringList DeepLinkInbox::linksIn(const QStringList& arguments) {
    QStringList links;
    for (const QString& argument : arguments) {
        // Arguments starting with '-' are options, even when they parse as URLs.
        if (argument.startsWith(QLatin1Char('-'))) {
            continue;
        }
        const QUrl url(argument);
        // A one-letter scheme is a drive ("C:\lists.txt"), not a link.
        if (url.isValid() && url.scheme().size() > 1) {
            links.append(argument);
        }
    }
    return links;
}

void DeepLinkInbox::deliver(const QStringList& links) {
    qsizetype kept = 0;
    for (const QString& link : links) {
        // Once the queue is full, the rest of this batch is dropped. With 60 waiting and 10
        // delivered, 4 are kept and 6 are logged as dropped.
        if (m_waiting.size() >= capacity) {
            qCWarning(lcHost, "DeepLinks: too many links waiting; %lld dropped",
                      static_cast<long long>(links.size() - kept));
            break;
        }
        m_waiting.append(link);
        ++kept;
    }
    // No signal is sent when nothing was kept.
    if (kept > 0) {
        emit linksArrived();
    }
}

QStringList DeepLinkInbox::takeLinks() {
    // Returns the queue and leaves it empty, so a link is never returned twice.
    return std::exchange(m_waiting, {});
}

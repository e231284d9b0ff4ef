#pragma once

#include <QObject>
#include <QStringList>

// The native deep-link service: the links the program is asked to open, kept until the
// application library takes them (see shell/native_services.h, "DeepLinks"). The link the program
// was started with comes first, then the links later starts hand over.
class DeepLinkInbox : public QObject {
    Q_OBJECT

public:
    // More links than a person opens at once; a flood beyond it is dropped.
    static constexpr qsizetype capacity = 64;

    explicit DeepLinkInbox(QObject* parent = nullptr);

    [[nodiscard]] static QObject* create() { return new DeepLinkInbox; }

    // The links among a command line's arguments (after the program name): the arguments that
    // are URLs with a scheme, not options and not Windows drive paths.
    [[nodiscard]] static QStringList linksIn(const QStringList& arguments);

    // Keeps `links` for the library and tells it.
    void deliver(const QStringList& links);

    // The waiting links, oldest first; each is given out once.
    Q_INVOKABLE QStringList takeLinks();

signals:
    void linksArrived();

private:
    QStringList m_waiting;
};

#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class DeepLinkTarget;
class ShoppingListScreen;
class ScreenLinkTarget;

// The links of one main screen. Once started, it takes every link waiting in the program's
// inbox (the native "DeepLinks" service) and then each link as it arrives, and hands each to
// DeepLinkHandler as a task of its own. The inbox gives each link out once, so the link that
// started the program is handled once per process, not again by the screen of a later sign-in.
class DeepLinkListener : public QObject {
    Q_OBJECT

public:
    // For a main screen: starts once the screen's load has ended with a current list, so that
    // a link that started the program finds the lists (links wait in the inbox until then).
    DeepLinkListener(QObject* inbox, ShoppingListScreen* screen);
    // For any target; call start().
    DeepLinkListener(QObject* inbox, std::shared_ptr<DeepLinkTarget> target);
    // Stops listening; links still being handled no longer touch the screen.
    ~DeepLinkListener() override;

    void start();

private slots:
    void takeLinks();

private:
    QPointer<QObject> m_inbox;
    std::shared_ptr<ScreenLinkTarget> m_screenTarget;
    std::shared_ptr<DeepLinkTarget> m_target;
    bool m_started = false;
};

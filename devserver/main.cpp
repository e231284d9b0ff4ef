// devserver: the local backend (auth, REST and sync over PostgreSQL) on loopback.

#include "dev_server.h"
#include "settings.h"

#include <csignal>
#include <iostream>
#include <pthread.h>
#include <thread>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = devserver::parseSettings(args);
    if (std::holds_alternative<devserver::HelpRequested>(parsed)) {
        std::cout << devserver::helpText();
        return 0;
    }
    if (auto* error = std::get_if<devserver::SettingsError>(&parsed)) {
        std::cerr << "devserver: " << error->message << "\n(see devserver --help)\n";
        return 2;
    }

    // SIGINT/SIGTERM are taken by a waiting thread, not an async handler, so that stopping
    // the listeners happens in ordinary code.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    devserver::DevServer server(std::get<devserver::Settings>(std::move(parsed)));
    std::string error;
    if (!server.start(error)) {
        std::cerr << "devserver: " << error << "\n";
        return 1;
    }
    std::thread signalWaiter([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
    signalWaiter.detach();
    server.wait();
    return 0;
}

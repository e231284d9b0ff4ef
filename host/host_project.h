#pragma once

#include <QString>
#include <QStringList>

// What the host hands the engine: the data folder beside the program, the application library
// in it, and the arguments for the library's entry point.
struct HostProject {
    QString dataDirectory;
    // The library's path without its platform suffix ("<data>/app").
    QString applicationLibrary;
    QStringList entryArguments;

    // The project of the program in `programDirectory`, started with `commandLine` (the program
    // name first).
    [[nodiscard]] static HostProject forProgram(const QString& programDirectory,
                                                const QStringList& commandLine);
};

/*
 * Derives the project from the program folder P: data is P/data, the library is P/data/app, and
 * the arguments are the command line minus its first element.
 */
#include "host_project.h"

#include "host_log.h"

#include <QDir>

HostProject HostProject::forProgram(const QString& programDirectory,
                                    const QStringList& commandLine) {
    HostProject project;
    project.dataDirectory = QDir(programDirectory).absoluteFilePath(QStringLiteral("data"));
    project.applicationLibrary =
        QDir(project.dataDirectory).absoluteFilePath(QStringLiteral("app"));
    // An empty command line gives no arguments.
    project.entryArguments = commandLine.mid(1);
    return project;
}

Q_LOGGING_CATEGORY(lcHost, "brelo.host")

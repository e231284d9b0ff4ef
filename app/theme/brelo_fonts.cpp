/*
 * Lists the four Inter faces in the application's resources and registers them with the font
 * database once, returning the family name it reports.
 */
#include "theme/brelo_fonts.h"

#include "utils/log.h"

#include <QDebug>
#include <QFontDatabase>

namespace BreloFonts {

QStringList files() {
    QStringList paths;
    // Gives paths such as ":/Brelo/fonts/Inter-SemiBold.otf".
    for (const char* weight : {"Regular", "Medium", "SemiBold", "Bold"}) {
        paths.append(QStringLiteral(":/Brelo/fonts/Inter-%1.otf").arg(QLatin1String(weight)));
    }
    return paths;
}

QString family() {
    // Runs once per process through a function-local static. A face that fails is logged and
    // skipped; the name stays "Inter" when none loads, and otherwise is the family of the last
    // face loaded.
    static const QString registered = [] {
        QString name = QStringLiteral("Inter");
        for (const QString& file : files()) {
            const int id = QFontDatabase::addApplicationFont(file);
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (id < 0 || families.isEmpty()) {
                qCWarning(brelo::lcUi, "Brelo: the typeface %s cannot be loaded", qPrintable(file));
                continue;
            }
            name = families.first();
        }
        return name;
    }();
    return registered;
}

} // namespace BreloFonts

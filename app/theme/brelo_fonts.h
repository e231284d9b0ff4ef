#pragma once

#include <QString>
#include <QStringList>

// The typeface every text is drawn in, Inter, shipped in the application's resources in the
// four weights the screens use (400, 500, 600, 700), so that every machine draws the same
// metrics whatever fonts it has installed. A machine that cannot load them draws with its
// default sans-serif face.
namespace BreloFonts {

// The resource paths of the shipped faces.
[[nodiscard]] QStringList files();

// Registers the shipped faces with the font database (once per process; needs the
// application object) and returns the family name to draw with.
[[nodiscard]] QString family();

} // namespace BreloFonts

#pragma once

#include <QtGlobal>

class QImage;

// A Gaussian blur on the CPU, approximated by three passes of a box blur along the rows and
// three along the columns, for pictures made once and kept (shadows, a blurred backdrop).
namespace image_blur {

// What lies beyond the picture's edges: nothing (shadows fade out into it), or the edge's own
// pixels repeated (a backdrop cut out of a larger one keeps its colours up to the edge).
enum class Edges { Transparent, Clamped };

// Blurs `image` in place by about a Gaussian of `sigma` pixels. Takes 8-bit pictures of one
// channel (Alpha8, Grayscale8) or four (RGB32, ARGB32 and its premultiplied form); other
// formats are left as they are.
void gaussian(QImage& image, qreal sigma, Edges edges);

// The radius of the box blur whose three passes approximate a Gaussian of `sigma` (the variance
// of a box of width w is (w² - 1) / 12).
[[nodiscard]] int boxRadiusFor(qreal sigma);

} // namespace image_blur

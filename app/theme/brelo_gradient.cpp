#include "theme/brelo_gradient.h"

#include <algorithm>

// Maps the fractional ends onto the box: start (0, 0) and end (1, 1) over a 100×50 box at (10, 20)
// give a line from (10, 20) to (110, 70).
QLinearGradient BreloGradient::over(const QRectF& box) const {
    QLinearGradient fill(box.left() + start.x() * box.width(), box.top() + start.y() * box.height(),
                         box.left() + end.x() * box.width(), box.top() + end.y() * box.height());
    for (const BreloGradientStop& stop : stops) {
        // Positions outside 0 to 1 are clamped before reaching QLinearGradient.
        fill.setColorAt(qBound(0.0, stop.position, 1.0), stop.color);
    }
    return fill;
}

bool BreloGradient::isOpaque() const {
    // A gradient with no stops is not opaque.
    return !stops.isEmpty() &&
           std::all_of(stops.cbegin(), stops.cend(),
                       [](const BreloGradientStop& stop) { return stop.color.alpha() == 255; });
}

QVariantList BreloGradient::stopList() const {
    QVariantList list;
    list.reserve(stops.size());
    for (const BreloGradientStop& stop : stops) {
        list.append(QVariant::fromValue(stop));
    }
    return list;
}

BreloGradient BreloGradient::evenly(const QList<QColor>& colors, QPointF start, QPointF end) {
    BreloGradient gradient;
    gradient.start = start;
    gradient.end = end;
    const qsizetype last = colors.size() - 1;
    for (qsizetype i = 0; i < colors.size(); ++i) {
        // Three colours get positions 0, 0.5 and 1; a single colour sits at 0, and an empty list
        // gives no stops.
        gradient.stops.append({last > 0 ? qreal(i) / qreal(last) : 0.0, colors[i]});
    }
    return gradient;
}

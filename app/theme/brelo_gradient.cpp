#include "theme/brelo_gradient.h"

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
        gradient.stops.append({last > 0 ? qreal(i) / qreal(last) : 0.0, colors[i]});
    }
    return gradient;
}

/*
 * Builds the application's box-shadow lists as fresh values on each call: each entry is a black or
 * primary-coloured shadow with a given opacity, vertical offset and blur, and spread 0, made by
 * one local helper. The static lists serve C++ callers. toVariantList wraps a list's entries as
 * variants so that QML reads them through the singleton's properties and invokables.
 */
#include "theme/brelo_shadows.h"

#include "theme/brelo_colors.h"

namespace {

BreloShadow shadow(QColor base, qreal opacity, QPointF offset, qreal blur) {
    return BreloShadow{BreloColors::withOpacity(base, opacity), offset, blur, 0};
}

} // namespace

BreloShadows::BreloShadows(QObject* parent)
    : QObject(parent) {}

QList<BreloShadow> BreloShadows::subtle() {
    return {shadow(Qt::black, 0.05, {0, 2}, 6)};
}

QList<BreloShadow> BreloShadows::tile() {
    return {shadow(Qt::black, 0.06, {0, 4}, 12), shadow(Qt::black, 0.03, {0, 1}, 3),
            shadow(Qt::black, 0.02, {0, 0}, 1)};
}

QList<BreloShadow> BreloShadows::xl() {
    return {shadow(Qt::black, 0.12, {0, 16}, 40), shadow(Qt::black, 0.04, {0, 4}, 8)};
}

QList<BreloShadow> BreloShadows::accent() {
    return {shadow(BreloColors::primary(), 0.35, {0, 8}, 20)};
}

QList<BreloShadow> BreloShadows::accentStrong() {
    return {shadow(BreloColors::primary(), 0.40, {0, 10}, 24),
            shadow(BreloColors::primary(), 0.15, {0, 3}, 6)};
}

QVariantList BreloShadows::accentList() const {
    return toVariantList(accent());
}

QVariantList BreloShadows::accentStrongList() const {
    return toVariantList(accentStrong());
}

// Keeps the list's order, so the painting order holds; an empty list gives an empty variant list.
QVariantList BreloShadows::toVariantList(const QList<BreloShadow>& shadows) {
    QVariantList list;
    list.reserve(shadows.size());
    for (const BreloShadow& s : shadows) {
        list.append(QVariant::fromValue(s));
    }
    return list;
}

/*
 * Drives one screen's message banner: show records the text and kind, counts the banner in the
 * serial and restarts a single-shot timer whose timeout calls dismiss, so a show before it fires
 * replaces the banner and gives it the full display time again. config recomputes the colours and
 * icon from the current kind on each read.
 */
#include "widgets/styled_snack_bar.h"

#include "theme/brelo_colors.h"

StyledSnackBar::StyledSnackBar(QObject* parent)
    : QObject(parent) {
    m_displayTimer.setSingleShot(true);
    m_displayTimer.setInterval(displayTime);
    connect(&m_displayTimer, &QTimer::timeout, this, &StyledSnackBar::dismiss);
}

SnackConfig StyledSnackBar::_getConfig(SnackType type) {
    const QColor whiteCircle = BreloColors::withOpacity(Qt::white, 0.20);
    switch (type) {
    case SnackType::Success:
        return {QColor::fromRgba(0xFF1B7340), whiteCircle, Qt::white, QStringLiteral("check")};
    case SnackType::Error:
        return {QColor::fromRgba(0xFFC62828), whiteCircle, Qt::white, QStringLiteral("close")};
    case SnackType::Info:
        return {QColor::fromRgba(0xFF37474F),
                BreloColors::withOpacity(BreloColors::primary(), 0.30), BreloColors::teal(),
                QStringLiteral("info_outline")};
    case SnackType::Warning:
        return {QColor::fromRgba(0xFFE65100), whiteCircle, Qt::white, QStringLiteral("warning")};
    }
    // Reached only with a value outside the four enumerators.
    Q_UNREACHABLE();
}

void StyledSnackBar::show(const QString& message, SnackType type) {
    // The shown banner, if any, gives way to the new one; banners never queue up.
    m_shown = true;
    m_message = message;
    m_type = type;
    ++m_serial;
    m_displayTimer.start();
    emit bannerChanged();
}

void StyledSnackBar::dismiss() {
    // The timer stops first, so a dismiss by hand leaves no timeout pending.
    m_displayTimer.stop();
    if (!m_shown) {
        return;
    }
    m_shown = false;
    emit bannerChanged();
}

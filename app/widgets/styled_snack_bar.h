#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <chrono>

// The kinds of message banner, in this order.
namespace SnackTypes {
Q_NAMESPACE
QML_NAMED_ELEMENT(SnackType)

enum class SnackType { Success, Error, Info, Warning };
Q_ENUM_NS(SnackType)
} // namespace SnackTypes
using SnackTypes::SnackType;

// The look of one kind of banner. `icon` names one of the application's vector icons.
struct SnackConfig {
    Q_GADGET
    QML_VALUE_TYPE(snackConfig)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
    Q_PROPERTY(QColor iconBackgroundColor MEMBER iconBackgroundColor)
    Q_PROPERTY(QColor iconColor MEMBER iconColor)
    Q_PROPERTY(QString icon MEMBER icon)

public:
    QColor backgroundColor;
    QColor iconBackgroundColor;
    QColor iconColor;
    QString icon;

    friend bool operator==(const SnackConfig&, const SnackConfig&) = default;
};

// The message banner of one screen: a short text in a floating, rounded banner at the bottom,
// in one of the four kinds. One banner at a time: a new one dismisses the shown one at once
// (it leaves with its exit animation), and every banner dismisses itself after 3 seconds.
// The screen's state owns it; its QML view (SnackBarHost) draws it.
class StyledSnackBar : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shown READ isShown NOTIFY bannerChanged)
    Q_PROPERTY(QString message READ message NOTIFY bannerChanged)
    Q_PROPERTY(SnackTypes::SnackType type READ type NOTIFY bannerChanged)
    Q_PROPERTY(SnackConfig config READ config NOTIFY bannerChanged)
    // Counts the banners shown so far; each new banner gets the next number.
    Q_PROPERTY(int serial READ serial NOTIFY bannerChanged)

public:
    static constexpr std::chrono::milliseconds displayTime{3000};

    explicit StyledSnackBar(QObject* parent = nullptr);

    Q_INVOKABLE void show(const QString& message, SnackTypes::SnackType type);
    Q_INVOKABLE void success(const QString& message) { show(message, SnackType::Success); }
    Q_INVOKABLE void error(const QString& message) { show(message, SnackType::Error); }
    Q_INVOKABLE void info(const QString& message) { show(message, SnackType::Info); }
    Q_INVOKABLE void warning(const QString& message) { show(message, SnackType::Warning); }
    Q_INVOKABLE void dismiss();

    [[nodiscard]] static SnackConfig _getConfig(SnackType type);

    [[nodiscard]] bool isShown() const { return m_shown; }
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] SnackType type() const { return m_type; }
    [[nodiscard]] SnackConfig config() const { return _getConfig(m_type); }
    [[nodiscard]] int serial() const { return m_serial; }

signals:
    void bannerChanged();

private:
    bool m_shown = false;
    QString m_message;
    SnackType m_type = SnackType::Info;
    int m_serial = 0;
    QTimer m_displayTimer;
};

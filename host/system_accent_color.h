#pragma once

#include <QColor>
#include <QObject>

// The native accent-colour service: the platform's highlight colour, kept up to date when the
// system palette changes.
class SystemAccentColor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)

public:
    explicit SystemAccentColor(QObject* parent = nullptr);

    [[nodiscard]] QColor accentColor() const { return m_accent; }

    [[nodiscard]] static QObject* create() { return new SystemAccentColor; }

signals:
    void accentColorChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void read();

    QColor m_accent;
};

#pragma once

#include <QColor>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// The public profile of one user. Immutable: built by fromJson or from its fields, replaced
// rather than changed.
class UserProfile {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QVariant email READ emailValue CONSTANT)
    Q_PROPERTY(QVariant displayName READ displayNameValue CONSTANT)
    Q_PROPERTY(QVariant avatarUrl READ avatarUrlValue CONSTANT)
    Q_PROPERTY(QString color READ color CONSTANT)
    Q_PROPERTY(QDateTime createdAt READ createdAt CONSTANT)
    Q_PROPERTY(QString initial READ initial CONSTANT)
    Q_PROPERTY(QColor parsedColor READ parsedColor CONSTANT)

public:
    // The colour text of a profile that has none.
    static inline const QString defaultColor = QStringLiteral("#5E5CE6");

    struct Fields {
        QString id;
        std::optional<QString> email;
        std::optional<QString> displayName;
        std::optional<QString> avatarUrl;
        QString color = defaultColor;
        QDateTime createdAt;

        friend bool operator==(const Fields&, const Fields&) = default;
    };

    UserProfile() = default;
    explicit UserProfile(Fields fields);

    // Builds a profile from a local row or a backend object: `id` (text) is required; `email`,
    // `display_name` and `avatar_url` are optional texts; `color` defaults to defaultColor;
    // `created_at` defaults to the current local time. Throws RecordError.
    [[nodiscard]] static UserProfile fromJson(const QVariantMap& values);

    [[nodiscard]] const QString& id() const { return _fields.id; }
    [[nodiscard]] const std::optional<QString>& email() const { return _fields.email; }
    [[nodiscard]] const std::optional<QString>& displayName() const { return _fields.displayName; }
    // How people see this user named: the display name, else the e-mail, else "Unknown".
    [[nodiscard]] QString shownName() const {
        return _fields.displayName.value_or(_fields.email.value_or(QStringLiteral("Unknown")));
    }
    [[nodiscard]] const std::optional<QString>& avatarUrl() const { return _fields.avatarUrl; }
    [[nodiscard]] const QString& color() const { return _fields.color; }
    [[nodiscard]] const QDateTime& createdAt() const { return _fields.createdAt; }
    [[nodiscard]] const Fields& fields() const { return _fields; }

    // One upper-case character for avatars: from the display name, else the e-mail address,
    // else "?".
    [[nodiscard]] QString initial() const;
    // The colour text as a colour (BreloColors::parseHex).
    [[nodiscard]] QColor parsedColor() const;

    friend bool operator==(const UserProfile&, const UserProfile&) = default;

private:
    [[nodiscard]] QVariant emailValue() const;
    [[nodiscard]] QVariant displayNameValue() const;
    [[nodiscard]] QVariant avatarUrlValue() const;

    Fields _fields;
};

Q_DECLARE_METATYPE(UserProfile)

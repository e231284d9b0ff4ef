/*
 * Builds UserProfile values from field maps through RecordFields. It also derives the avatar
 * initial and the colour the views show from the stored fields.
 */
#include "models/user_profile.h"

#include "models/record_fields.h"
#include "theme/brelo_colors.h"

namespace {

QVariant toVariant(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant();
}

// The first user-perceived character, so that a letter outside the basic plane (a surrogate
// pair) is never cut in half.
QString firstCharacter(const QString& text) {
    // Two UTF-16 units are taken only when the text starts with a high surrogate followed by a low
    // one. An empty text gives an empty string.
    const qsizetype length =
        text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate() ? 2 : 1;
    return text.left(length);
}

} // namespace

UserProfile::UserProfile(Fields fields)
    : _fields(std::move(fields)) {}

UserProfile UserProfile::fromJson(const QVariantMap& values) {
    const RecordFields read(values, QStringLiteral("UserProfile"));
    Fields fields;
    fields.id = read.requiredText(QStringLiteral("id"));
    fields.email = read.optionalText(QStringLiteral("email"));
    fields.displayName = read.optionalText(QStringLiteral("display_name"));
    fields.avatarUrl = read.optionalText(QStringLiteral("avatar_url"));
    // An absent or null colour falls back to defaultColor. A present text is stored as given and
    // is only parsed in parsedColor.
    fields.color = read.optionalText(QStringLiteral("color")).value_or(defaultColor);
    fields.createdAt =
        read.optionalDateTime(QStringLiteral("created_at")).value_or(QDateTime::currentDateTime());
    return UserProfile(std::move(fields));
}

// Uses the display name first, then the e-mail, skipping empty ones; with neither, the result is
// "?". Example: the display name "anna" gives "A".
QString UserProfile::initial() const {
    QString source;
    if (_fields.displayName && !_fields.displayName->isEmpty()) {
        source = *_fields.displayName;
    } else if (_fields.email && !_fields.email->isEmpty()) {
        source = *_fields.email;
    } else {
        return QStringLiteral("?");
    }
    return firstCharacter(source).toUpper();
}

QColor UserProfile::parsedColor() const {
    return BreloColors::parseHex(_fields.color);
}

QVariant UserProfile::emailValue() const {
    return toVariant(_fields.email);
}
QVariant UserProfile::displayNameValue() const {
    return toVariant(_fields.displayName);
}
QVariant UserProfile::avatarUrlValue() const {
    return toVariant(_fields.avatarUrl);
}

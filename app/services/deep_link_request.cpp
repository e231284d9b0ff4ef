#include "services/deep_link_request.h"

#include <QByteArray>
#include <QHash>
#include <QUrl>

namespace {

// One part of a form-encoded query: "+" is a space, escapes are UTF-8.
QString decodeFormPart(QByteArray part) {
    // '+' becomes a space before percent decoding, so an escaped plus survives: "a+b%2B" reads as
    // "a b+".
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

QHash<QString, QString> formFields(const QUrl& url) {
    QHash<QString, QString> fields;
    // Fully encoded, so an escaped '&' or '=' inside a value does not split the pair; the text is
    // then pure ASCII, which makes toLatin1 lossless.
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        // "flag" with no '=' becomes a key with an empty value, an empty pair as in "a&&b" is
        // skipped, and "=x" with an empty key is skipped.
        if (equals < 0) {
            if (!pair.isEmpty()) {
                fields.insert(decodeFormPart(pair), QString());
            }
        } else if (equals > 0) {
            // insert replaces an earlier value, so a repeated key keeps its last one.
            fields.insert(decodeFormPart(pair.left(equals)), decodeFormPart(pair.mid(equals + 1)));
        }
    }
    return fields;
}

// Returns the value of the first key present, even when it is empty, so later keys are never
// consulted.
std::optional<QString> firstPresent(const QHash<QString, QString>& fields,
                                    std::initializer_list<QString> keys) {
    for (const QString& key : keys) {
        const auto found = fields.constFind(key);
        if (found != fields.constEnd()) {
            return *found;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<DeepLinkRequest> DeepLinkRequest::fromLink(const QString& link) {
    const QUrl url(link);
    if (!url.isValid() || url.scheme() != QLatin1String("brelo") ||
        url.host() != QLatin1String("add")) {
        return std::nullopt;
    }
    const QHash<QString, QString> fields = formFields(url);
    const std::optional<QString> item =
        firstPresent(fields, {QStringLiteral("item"), QStringLiteral("shoppingListItem.name"),
                              QStringLiteral("note.text")});
    if (!item) {
        return std::nullopt;
    }
    DeepLinkRequest request{
        *item, firstPresent(fields, {QStringLiteral("list"), QStringLiteral("note.name")})};
    // Rejects items that are blank after trimming, e.g. item=%20%20 or an item of NULs only.
    if (request.storedItemName().isEmpty()) {
        return std::nullopt;
    }
    return request;
}

QString DeepLinkRequest::storedItemName() const {
    QString name = itemName;
    // remove works on the local copy; itemName itself is left unchanged.
    return name.remove(QChar(u'\0')).trimmed();
}

std::optional<ShoppingList> DeepLinkRequest::findList(const QList<ShoppingList>& lists) const {
    if (!listName || listName->trimmed().isEmpty()) {
        return std::nullopt;
    }
    // Only the wanted name is trimmed: "list=%20groceries" matches a list named "Groceries", while
    // a stored name with a trailing space does not match.
    const QString wanted = listName->trimmed().toLower();
    for (const ShoppingList& list : lists) {
        if (list.name().toLower() == wanted) {
            // With several lists of the same name, the first in `lists` wins.
            return list;
        }
    }
    return std::nullopt;
}

QString DeepLinkRequest::printable(const QString& link) {
    QString line;
    line.reserve(link.size());
    for (const QChar c : link) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            // Writes the code unit in upper-case hex, at least two digits: a line feed becomes
            // "%0A", U+2028 becomes "%2028". A literal '%' is left as it is.
            line += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        } else {
            line += c;
        }
    }
    return line;
}

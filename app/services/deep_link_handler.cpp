#include "services/deep_link_handler.h"

#include "services/error_text.h"
#include "utils/log.h"

#include <QHash>
#include <QUrl>
#include <exception>
#include <qcorotimer.h>

namespace {

const QString tag = QStringLiteral("[DeepLink] ");

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// One part of a form-encoded query: "+" is a space, escapes are UTF-8.
QString decodeFormPart(QByteArray part) {
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

QHash<QString, QString> formFields(const QUrl& url) {
    QHash<QString, QString> fields;
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0) {
            if (!pair.isEmpty()) {
                fields.insert(decodeFormPart(pair), QString());
            }
        } else if (equals > 0) {
            fields.insert(decodeFormPart(pair.left(equals)), decodeFormPart(pair.mid(equals + 1)));
        }
    }
    return fields;
}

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

bool hasActiveList(const DeepLinkTarget& target) {
    return target.currentList().has_value() && !target.lists().isEmpty();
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
    if (request.storedItemName().isEmpty()) {
        return std::nullopt;
    }
    return request;
}

QString DeepLinkRequest::storedItemName() const {
    QString name = itemName;
    return name.remove(QChar(u'\0')).trimmed();
}

std::optional<ShoppingList> DeepLinkRequest::findList(const QList<ShoppingList>& lists) const {
    if (!listName || listName->trimmed().isEmpty()) {
        return std::nullopt;
    }
    const QString wanted = listName->trimmed().toLower();
    for (const ShoppingList& list : lists) {
        if (list.name().toLower() == wanted) {
            return list;
        }
    }
    return std::nullopt;
}

QString DeepLinkHandler::printable(const QString& link) {
    QString line;
    line.reserve(link.size());
    for (const QChar c : link) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            line += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        } else {
            line += c;
        }
    }
    return line;
}

QCoro::Task<> DeepLinkHandler::handle(std::shared_ptr<DeepLinkTarget> target, QString link) {
    brelo::log(tag, QStringLiteral("Received: ") + printable(link));
    const std::optional<DeepLinkRequest> request = DeepLinkRequest::fromLink(link);
    if (!request) {
        co_return;
    }
    if (!hasActiveList(*target)) {
        // The screen may still be loading.
        co_await QCoro::sleepFor(listsWait);
        if (!hasActiveList(*target)) {
            brelo::log(tag, QStringLiteral("No active list to add item to"));
            co_return;
        }
    }

    ShoppingList destination = *target->currentList();
    if (request->listName && !request->listName->trimmed().isEmpty()) {
        if (const std::optional<ShoppingList> named = request->findList(target->lists())) {
            destination = *named;
        } else {
            brelo::log(tag, QStringLiteral("List ") + quoted(printable(*request->listName)) +
                                QStringLiteral(" not found, using default"));
        }
    }

    const QString shownName = quoted(request->itemName);
    try {
        co_await target->addItem(destination.id(), request->storedItemName());
        if (target->isShown()) {
            target->showSuccess(QStringLiteral("Added ") + shownName + QStringLiteral(" to ") +
                                destination.name());
            const std::optional<ShoppingList> current = target->currentList();
            if (!current || current->id() != destination.id()) {
                co_await target->switchToList(destination);
            }
        }
        brelo::log(tag, QStringLiteral("Added ") + quoted(printable(request->itemName)) +
                            QStringLiteral(" to ") + quoted(printable(destination.name())));
    } catch (const std::exception& error) {
        brelo::log(tag, QStringLiteral("Failed to add item: ") + errorText(error));
        if (target->isShown()) {
            target->showError(QStringLiteral("Failed to add ") + shownName);
        }
    } catch (...) {
        brelo::log(tag, QStringLiteral("Failed to add item: unknown error"));
        if (target->isShown()) {
            target->showError(QStringLiteral("Failed to add ") + shownName);
        }
    }
}

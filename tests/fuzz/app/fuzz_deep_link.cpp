// `brelo` links: whatever another program or a web page hands to the application.

#include "fuzz_check.h"
#include "services/deep_link_request.h"

#include <QString>

namespace {

ShoppingList listNamed(const QString& id, const QString& name) {
    ShoppingList::Fields fields;
    fields.id = id;
    fields.name = name;
    fields.ownerId = QStringLiteral("owner");
    return ShoppingList(std::move(fields));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString link = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    // A log line never carries a control character of the link.
    const QString printable = DeepLinkRequest::printable(link);
    for (const QChar c : printable) {
        FUZZ_CHECK(c.category() != QChar::Other_Control);
    }

    const std::optional<DeepLinkRequest> request = DeepLinkRequest::fromLink(link);
    if (!request) {
        return 0;
    }
    // Only add links with an item to store get through.
    FUZZ_CHECK(link.contains(QStringLiteral("brelo"), Qt::CaseInsensitive));
    const QString stored = request->storedItemName();
    FUZZ_CHECK(!stored.isEmpty());
    FUZZ_CHECK(stored == stored.trimmed());
    FUZZ_CHECK(!stored.contains(QChar(u'\0')));

    // The named list is found whatever its case, and no other list is.
    if (request->listName) {
        const QString named = request->listName->trimmed();
        const QList<ShoppingList> lists{listNamed(QStringLiteral("a"), named.toUpper()),
                                        listNamed(QStringLiteral("b"), QStringLiteral("\x01"))};
        const std::optional<ShoppingList> found = request->findList(lists);
        if (found) {
            FUZZ_CHECK(found->name().toLower() == named.toLower());
        }
    }
    return 0;
}

// The sync client's splitting of the sync stream into lines: whatever the sync service (or
// anything between it and us) sends, in pieces of any size.

#include "fuzz_check.h"
#include "platform/sync/ndjson_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses how the body is cut into the pieces the network delivers.
    // Small pieces (1 to 17 bytes) or large ones (up to 16 KiB).
    const qsizetype piece = data[0] < 128 ? 1 + data[0] % 17 : 1 + (data[0] - 128) * 128;
    const QByteArray body =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    powersync::NdjsonLines splitter;
    QList<QByteArray> lines;
    qsizetype lastNewline = -1;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray next = body.mid(at, piece);
        lines.append(splitter.append(next));
        const qsizetype newline = next.lastIndexOf('\n');
        if (newline >= 0) {
            lastNewline = at + newline;
        }
        // What waits is exactly what arrived after the last newline.
        const qsizetype arrived = at + next.size();
        FUZZ_CHECK(splitter.pendingBytes() == arrived - lastNewline - 1);
    }
    lines.append(splitter.finish());
    FUZZ_CHECK(splitter.pendingBytes() == 0);

    // The same as splitting the whole body at once.
    QList<QByteArray> expected;
    for (const QByteArray& line : body.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            expected.append(line.trimmed());
        }
    }
    FUZZ_CHECK(lines == expected);
    return 0;
}

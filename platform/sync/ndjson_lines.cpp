#include "platform/sync/ndjson_lines.h"

namespace powersync {

QList<QByteArray> NdjsonLines::append(const QByteArray& bytes) {
    QList<QByteArray> lines;
    m_buffer.append(bytes);
    qsizetype start = 0;
    for (qsizetype end = m_buffer.indexOf('\n', m_scanned); end >= 0;
         end = m_buffer.indexOf('\n', start)) {
        const QByteArray line = m_buffer.sliced(start, end - start).trimmed();
        if (!line.isEmpty()) {
            lines.append(line);
        }
        start = end + 1;
    }
    m_buffer.remove(0, start);
    m_scanned = m_buffer.size();
    return lines;
}

QList<QByteArray> NdjsonLines::finish() {
    const QByteArray rest = m_buffer.trimmed();
    m_buffer.clear();
    m_scanned = 0;
    return rest.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{rest};
}

} // namespace powersync

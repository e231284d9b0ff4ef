#include "platform/sync/ndjson_lines.h"

namespace powersync {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// bytes[begin, end) without surrounding whitespace, when anything is left of it.
void takeLine(QList<QByteArray>& lines, const char* begin, const char* end) {
    while (begin < end && isSpace(*begin)) {
        ++begin;
    }
    while (end > begin && isSpace(end[-1])) {
        --end;
    }
    if (begin < end) {
        lines.append(QByteArray(begin, end - begin));
    }
}

} // namespace

QList<QByteArray> NdjsonLines::append(const QByteArray& bytes) {
    QList<QByteArray> lines;
    qsizetype end = bytes.indexOf('\n');
    if (end < 0) {
        m_buffer.append(bytes);
        return lines;
    }
    const char* data = bytes.constData();
    qsizetype start = 0;
    if (!m_buffer.isEmpty()) {
        // The line that was waiting for its newline ends here.
        m_buffer.append(data, end);
        takeLine(lines, m_buffer.cbegin(), m_buffer.cend());
        m_buffer.clear();
        start = end + 1;
        end = bytes.indexOf('\n', start);
    }
    // Only the new bytes are searched, and each line is copied once, straight out of them.
    for (; end >= 0; end = bytes.indexOf('\n', start)) {
        takeLine(lines, data + start, data + end);
        start = end + 1;
    }
    m_buffer = QByteArray(data + start, bytes.size() - start);
    return lines;
}

QList<QByteArray> NdjsonLines::finish() {
    QList<QByteArray> lines;
    takeLine(lines, m_buffer.cbegin(), m_buffer.cend());
    m_buffer.clear();
    return lines;
}

} // namespace powersync

#pragma once

#include <QByteArray>
#include <QList>

namespace powersync {

// Splits a streamed NDJSON body into its lines as the bytes arrive: each line without its
// newline, trimmed of surrounding whitespace, blank lines left out. Bytes are looked at once,
// however many pieces a long line arrives in.
class NdjsonLines {
public:
    // More than this without a newline is not a line of the sync protocol (the service sends
    // data in batches far smaller).
    static constexpr qsizetype kMaxLineBytes = 64 * 1024 * 1024;

    // Takes the next bytes of the body; returns the lines they completed, in order.
    [[nodiscard]] QList<QByteArray> append(const QByteArray& bytes);
    // The body ended: what is left, when not blank, is its last line.
    [[nodiscard]] QList<QByteArray> finish();

    // Bytes of the line still waiting for its newline.
    [[nodiscard]] qsizetype pendingBytes() const { return m_buffer.size(); }

private:
    // The start of the line still waiting for its newline (it holds none).
    QByteArray m_buffer;
};

} // namespace powersync

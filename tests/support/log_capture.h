/*
 * Installs a Qt message handler that appends each matching message text to a list guarded by a
 * mutex, so lines from any thread are collected. One static slot points the handler at the capture
 * constructed last, and the destructor puts back the handler it replaced. Tests read copies of the
 * lines through lines(), contains(), count() and startingWith().
 */
#pragma once

// Collects the diagnostics lines written while it lives: all of them, or those that begin with
// a prefix. Lines other than debug lines still reach the handler installed before.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testing_support {

class LogCapture {
public:
    explicit LogCapture(QString prefix = {})
        : m_prefix(std::move(prefix)) {
        // This is set before the handler is installed, so a message that arrives right after
        // installation already finds this capture.
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] QStringList lines() const {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    [[nodiscard]] bool contains(const QString& line) const { return lines().contains(line); }
    [[nodiscard]] qsizetype count(const QString& line) const { return lines().count(line); }
    // The lines that start with `prefix`.
    [[nodiscard]] QStringList startingWith(const QString& prefix) const {
        QStringList matching;
        for (const QString& line : lines()) {
            if (line.startsWith(prefix)) {
                matching.append(line);
            }
        }
        return matching;
    }
    void clear() {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (LogCapture* capture = current()) {
            // An empty prefix matches every line.
            if (text.startsWith(capture->m_prefix)) {
                QMutexLocker lock(&capture->m_mutex);
                capture->m_lines.append(text);
            }
            // Debug lines stop here and never reach the earlier handler. Every other line is
            // passed on, whether it matched the prefix or not.
            if (capture->m_previous && type != QtDebugMsg) {
                capture->m_previous(type, context, text);
            }
        }
    }

    const QString m_prefix;
    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace testing_support

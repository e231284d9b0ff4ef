#pragma once

// Collects the diagnostics lines written while it lives.

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testing_support {

class LogCapture {
public:
    LogCapture() {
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

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (LogCapture* capture = current()) {
            QMutexLocker lock(&capture->m_mutex);
            capture->m_lines.append(text);
            if (capture->m_previous && type != QtDebugMsg) {
                capture->m_previous(type, context, text);
            }
        }
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace testing_support

#pragma once

// What the view benchmarks and the toolkit's floor measure the same way: frames drawn, frame
// times while a list scrolls, and resident memory.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>

namespace bench {

// The toolkit's floor: a plain ListView of text rows as tall as the application's item tiles
// (so that as many are on screen), with `model` set to a row count by its user.
inline const char* const floorListQml = R"(
import QtQuick
ListView {
    id: list
    // Turned by the view bench: the first row's colour changes, its stand-in for a tick.
    property bool ticked: false
    delegate: Rectangle {
        required property int index
        width: ListView.view.width
        height: 72
        color: index === 0 && list.ticked ? "#E8F5E9" : index % 2 ? "#F9F9FB" : "#FFFFFF"
        Text {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Item number " + parent.index
            font.pixelSize: 16
        }
    }
}
)";

// Waits until `frames` more frames have been drawn, asking for each next one (an unchanged
// scene draws nothing by itself).
inline void waitFrames(QQuickWindow& window, int frames) {
    int seen = 0;
    auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        ++seen;
        window.update();
    });
    window.update();
    while (seen < frames) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QObject::disconnect(connection);
}

// Scrolls `list` (a Flickable) by `step` logical pixels a frame and returns the time between
// consecutive frames in ms, `frames` of them (the first interval is left out).
inline QList<double> scrollFrameTimes(QQuickWindow& window, QQuickItem& list, int frames,
                                      qreal step = 40) {
    QList<double> times;
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1;
    auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) {
            times.append(double(now - last) / 1e6);
        }
        last = now;
        list.setProperty("contentY", list.property("contentY").toReal() + step);
        window.update();
    });
    window.update();
    while (times.size() < frames) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QObject::disconnect(connection);
    return times;
}

// The resident memory of a process (this one by default) in MiB, from /proc; 0 where it
// cannot be read.
inline double residentMiB(qint64 pid = 0) {
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid)
                         : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return 0;
}

} // namespace bench

// Renders the program's icon (org.brelo.Brelo.svg) into the files committed beside it: a PNG
// per size and the Windows icon with all of them. Run after changing the drawing:
//   cmake --build build --target brelo_render_icons && build/host/brelo_render_icons host/icons

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>

namespace {

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void append16(QByteArray& out, quint16 value) {
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

void append32(QByteArray& out, quint32 value) {
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

// An .ico whose images are PNG-compressed (read by Windows Vista and later).
QByteArray ico(const QList<QImage>& images) {
    QByteArray header;
    append16(header, 0);
    append16(header, 1); // icon
    append16(header, static_cast<quint16>(images.size()));
    QByteArray data;
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (const QImage& image : images) {
        const QByteArray bytes = png(image);
        header.append(static_cast<char>(image.width() >= 256 ? 0 : image.width()));
        header.append(static_cast<char>(image.height() >= 256 ? 0 : image.height()));
        header.append('\0'); // no palette
        header.append('\0');
        append16(header, 1);  // planes
        append16(header, 32); // bits per pixel
        append32(header, static_cast<quint32>(bytes.size()));
        append32(header, offset);
        offset += static_cast<quint32>(bytes.size());
        data += bytes;
    }
    return header + data;
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    QSvgRenderer drawing(folder.filePath(QStringLiteral("org.brelo.Brelo.svg")));
    if (!drawing.isValid()) {
        std::fprintf(stderr, "cannot read org.brelo.Brelo.svg in %s\n", argv[1]);
        return 1;
    }
    QList<QImage> windowsSizes;
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        drawing.render(&painter);
        painter.end();
        image.save(folder.filePath(QStringLiteral("org.brelo.Brelo-%1.png").arg(size)));
        if (size <= 256) {
            windowsSizes.append(image);
        }
    }
    QFile icon(folder.filePath(QStringLiteral("org.brelo.Brelo.ico")));
    if (!icon.open(QIODevice::WriteOnly) || icon.write(ico(windowsSizes)) < 0) {
        std::fprintf(stderr, "cannot write the .ico\n");
        return 1;
    }
    return 0;
}

/*
 * Approximates a Gaussian blur in place with three successive box blurs per channel, each run
 * along rows and then down columns over raw 8-bit channel bytes. boxRadiusFor turns sigma into the
 * box radius. gaussian picks the channel count from the image format, leaves other formats and
 * zero radii untouched, and drives boxBlurPass, which walks either direction through a base
 * pointer, a line step and an element step.
 */
#include "theme/image_blur.h"

#include <QImage>
#include <cmath>
#include <vector>

namespace image_blur {

namespace {

// One pass of a box blur of radius r over every line of one channel: `lines` lines of `length`
// values, value i of line l at base + l × lineStep + i × step.
void boxBlurPass(uchar* base, int lines, qsizetype lineStep, int length, qsizetype step, int r,
                 Edges edges) {
    const int window = 2 * r + 1;
    // Each line is copied out first so that the sliding window reads the original values while the
    // line is overwritten.
    std::vector<int> line(size_t(length), 0);
    const bool clamped = edges == Edges::Clamped;
    for (int l = 0; l < lines; ++l) {
        uchar* start = base + l * lineStep;
        for (int i = 0; i < length; ++i) {
            line[size_t(i)] = start[i * step];
        }
        const auto at = [&](int i) {
            if (i < 0) {
                return clamped ? line.front() : 0;
            }
            if (i >= length) {
                return clamped ? line.back() : 0;
            }
            return line[size_t(i)];
        };
        int sum = 0;
        for (int i = -r; i < r; ++i) {
            sum += at(i);
        }
        for (int i = 0; i < length; ++i) {
            sum += at(i + r);
            start[i * step] = uchar((sum + window / 2) / window);
            sum -= at(i - r);
        }
    }
}

} // namespace

int boxRadiusFor(qreal sigma) {
    // One box of radius r has variance r(r+1)/3, so three passes give r(r+1); solving r(r+1) =
    // sigma² gives this. For example, sigma 4 gives about 3.53, which rounds to 4.
    return qMax(0, qRound((std::sqrt(4 * sigma * sigma + 1) - 1) / 2));
}

void gaussian(QImage& image, qreal sigma, Edges edges) {
    int channels = 0;
    switch (image.format()) {
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8:
        channels = 1;
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        channels = 4;
        break;
    default:
        return;
    }
    const int r = boxRadiusFor(sigma);
    if (r <= 0 || image.isNull()) {
        return;
    }
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int pass = 0; pass < 3; ++pass) {
        for (int channel = 0; channel < channels; ++channel) {
            // Offsetting by the channel and stepping by `channels` blurs one byte lane at a time;
            // the first call runs along rows and the second down columns.
            boxBlurPass(bits + channel, image.height(), stride, image.width(), channels, r, edges);
            boxBlurPass(bits + channel, image.width(), channels, image.height(), stride, r, edges);
        }
    }
}

} // namespace image_blur

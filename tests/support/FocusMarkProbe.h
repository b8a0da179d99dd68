#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdlib>

// Where a window shows the keyboard focus mark: the pixels of the mark's colour in a grab of it.
struct FocusMarkProbe {
    int pixels = 0;
    QRect bounds;  // of every marked pixel
};

inline FocusMarkProbe probeFocusMark(const QImage& image, const QColor& mark) {
    FocusMarkProbe probe;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance =
                std::abs(c.red() - mark.red()) + std::abs(c.green() - mark.green()) + std::abs(c.blue() - mark.blue());
            if (distance > 36)
                continue;
            ++probe.pixels;
            probe.bounds |= QRect(x, y, 1, 1);
        }
    }
    return probe;
}

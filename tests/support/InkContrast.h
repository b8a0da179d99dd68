#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>

// Whether drawn text reads on what is behind it, from the pixels of a real window.

// WCAG relative luminance and contrast ratio.
inline double relativeLuminance(const QColor& color) {
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}
inline double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text of a drawn control: its background is the colour most of the area has, its ink the
// pixel that stands out most from it.
struct InkOnBackground {
    QColor ink;
    QColor background;
    double contrast() const { return contrastRatio(ink, background); }
};
inline InkOnBackground inkOnBackground(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    const QRect bounded = area.intersected(image.rect());
    for (int y = bounded.top(); y <= bounded.bottom(); ++y) {
        for (int x = bounded.left(); x <= bounded.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    QColor ink = QColor::fromRgb(background);
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(QColor::fromRgb(it.key()), QColor::fromRgb(background));
        if (ratio > best) {
            best = ratio;
            ink = QColor::fromRgb(it.key());
        }
    }
    return {ink, QColor::fromRgb(background)};
}
// A widget's rectangle in another's coordinates.
inline QRect rectIn(QWidget* widget, QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// The control as its window draws it (what lies behind it included), inside its border.
inline InkOnBackground controlInk(QWidget* control, int inset = 4) {
    QWidget* window = control->window();
    const QImage image = window->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect area = rectIn(control, window).adjusted(inset, inset, -inset, -inset);
    return inkOnBackground(image, QRect(QPoint(int(area.left() * ratio), int(area.top() * ratio)),
                                        QSize(int(area.width() * ratio), int(area.height() * ratio))));
}

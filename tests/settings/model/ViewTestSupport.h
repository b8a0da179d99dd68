#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

// Writes the widget's picture in both schemes to build/screenshots/settings_model/.
inline void writeScreenshots(QWidget* widget, const QString& name) {
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/settings_model");
    QDir().mkpath(folder);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        ColorSchemeAware::apply(widget, scheme);
        QApplication::processEvents();
        widget->grab().save(
            QStringLiteral("%1/%2-%3.png").arg(folder, name, scheme == ColorScheme::dark ? "dark" : "light"));
    }
    ColorSchemeAware::apply(widget, ColorScheme::light);
}

// Colours read from a picture differ by rounding only.
inline bool closeTo(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A colour laid over an opaque one.
inline QColor over(const QColor& top, const QColor& base) {
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + base.redF() * (1 - a), top.greenF() * a + base.greenF() * (1 - a),
                            top.blueF() * a + base.blueF() * (1 - a));
}

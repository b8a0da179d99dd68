#pragma once

#include "config/AppPalette.h"
#include "config/ApplicationPalette.h"
#include "settings/model/ColorSchemeAware.h"

#include "InkContrast.h"
#include "WindowFit.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <cmath>

// Writes the widget's picture in both schemes to build/screenshots/settings_model/, with the
// application palette of each scheme as the running application sets it.
inline void writeScreenshots(QWidget* widget, const QString& name) {
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/settings_model");
    QDir().mkpath(folder);
    const QPalette original = QGuiApplication::palette();
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        ApplicationPalette::apply(scheme);
        ColorSchemeAware::apply(widget, scheme);
        QApplication::processEvents();
        widget->grab().save(
            QStringLiteral("%1/%2-%3.png").arg(folder, name, scheme == ColorScheme::dark ? "dark" : "light"));
    }
    ColorSchemeAware::apply(widget, ColorScheme::light);
    QGuiApplication::setPalette(original);
}

// Colours read from a picture differ by rounding only.
inline bool closeTo(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A colour laid over an opaque one.
inline QColor over(const QColor& top, const QColor& base) {
    return AppPalette::over(top, base);
}

// Where the widget's window does not hold its texts and controls, one problem a line, by the
// shared fit check. `inView` names the widgets that must show whole without scrolling.
inline QStringList fitProblems(QWidget* root, const QStringList& inView = {}) {
    WindowFit::Options options;
    options.inView = inView;
    QStringList problems;
    for (const WindowFit::Problem& problem : WindowFit::check(root, options))
        problems.append(QStringLiteral("%1 \"%2\": %3").arg(problem.widget, problem.text, problem.detail));
    return problems;
}

#pragma once

#include "WindowFit.h"
#include "config/ColorScheme.h"
#include "settings/model/ColorSchemeAware.h"
#include "settings/model/SettingsPalette.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QWidget>

#include <functional>

// Writes the widget's picture in both schemes to build/screenshots/<folder>/<name>-{light,dark}.png,
// on the pane background. `applyScheme` hands the scheme to the view (ColorSchemeAware::apply by
// default); the light scheme is restored afterwards. `inspect` looks at the widget as each
// picture shows it, in the picture's scheme, just before the picture is taken.
inline void writeSettingsScreenshots(QWidget* widget, const QString& folder, const QString& name,
                                     std::function<void(ColorScheme)> applyScheme = {},
                                     const std::function<void(ColorScheme)>& inspect = {}) {
    if (!applyScheme)
        applyScheme = [widget](ColorScheme scheme) { ColorSchemeAware::apply(widget, scheme); };
    const QString path = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/") + folder;
    QDir().mkpath(path);
    const QPalette original = widget->palette();
    const bool filled = widget->autoFillBackground();
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        applyScheme(scheme);
        QPalette palette = original;
        palette.setColor(QPalette::Window, SettingsPalette::paneBackground().resolve(scheme));
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
        // A new text or language reaches the top of the nested height-for-width layouts over
        // several rounds of posted layout requests: a picture taken after one round shows rows
        // squeezed into the heights the old texts needed.
        WindowFit::settle(widget->window());
        if (inspect)
            inspect(scheme);
        widget->grab().save(
            QStringLiteral("%1/%2-%3.png").arg(path, name, scheme == ColorScheme::dark ? "dark" : "light"));
    }
    widget->setPalette(original);
    widget->setAutoFillBackground(filled);
    applyScheme(ColorScheme::light);
    QApplication::processEvents();
}

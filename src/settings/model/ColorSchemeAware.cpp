#include "settings/model/ColorSchemeAware.h"

#include "ui_kit/ToggleSwitch.h"

#include <QPointer>
#include <QWidget>

void ColorSchemeAware::apply(QWidget* root, ColorScheme scheme) {
    if (!root)
        return;
    // A widget may rebuild its children when its scheme changes: skip those gone since.
    QList<QPointer<QWidget>> widgets{root};
    for (QWidget* child : root->findChildren<QWidget*>())
        widgets.append(child);
    for (const QPointer<QWidget>& widget : widgets) {
        if (!widget)
            continue;
        if (auto* aware = dynamic_cast<ColorSchemeAware*>(widget.data()))
            aware->setColorScheme(scheme);
        else if (auto* toggle = qobject_cast<ToggleSwitch*>(widget.data()))
            toggle->setColorScheme(scheme);
    }
}

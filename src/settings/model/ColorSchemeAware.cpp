#include "settings/model/ColorSchemeAware.h"

#include "ui_kit/ToggleSwitch.h"

#include <QWidget>

void ColorSchemeAware::apply(QWidget* root, ColorScheme scheme) {
    if (!root)
        return;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (auto* aware = dynamic_cast<ColorSchemeAware*>(widget))
            aware->setColorScheme(scheme);
        else if (auto* toggle = qobject_cast<ToggleSwitch*>(widget))
            toggle->setColorScheme(scheme);
    }
}

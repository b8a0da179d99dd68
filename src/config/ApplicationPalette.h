#pragma once

#include "config/ColorScheme.h"

#include <QPalette>

class AppearanceManager;

// The palette of Qt's standard controls (push buttons, menus, message boxes, line edits, file
// dialogs) for each colour scheme, made from the application's own colours, so a control that
// draws itself with the style follows the scheme as the painted views do. GUI thread.
namespace ApplicationPalette {

QPalette forScheme(ColorScheme scheme);

// Makes the scheme's palette the application's palette. The first call remembers the desktop's
// palette it replaces.
void apply(ColorScheme scheme);

// Applies the appearance's effective scheme now and again whenever it changes, while the
// appearance lives.
void follow(AppearanceManager& appearance);

// The palette the desktop gave the application, before any scheme's palette replaced it.
QPalette desktopPalette();

}  // namespace ApplicationPalette

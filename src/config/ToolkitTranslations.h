#pragma once

#include "config/AppLanguage.h"

#include <QString>

#include <optional>

class LocalizationManager;

// Qt's own texts (the file dialog's labels, columns and places, the standard buttons, the
// context menus of text fields) in the interface language: Qt's catalogue qtbase_<lang>.qm,
// installed in place of the previous one whenever the language changes, which retranslates
// every open Qt dialog. GUI thread.
namespace ToolkitTranslations {

// The catalogue of a language in effect (never `system`): "qtbase_zh_CN", "qtbase_en", "qtbase_ja".
QString catalogueName(AppLanguage language);

// Installs the language's catalogue from Qt's translations folder in place of the one installed
// before. False when it cannot be loaded: then none is installed and Qt's texts stay English.
bool apply(AppLanguage language);

// The language whose catalogue is installed now, if any.
std::optional<AppLanguage> installedLanguage();

// Applies the manager's language in effect now and again whenever the language changes, while
// the manager lives.
void follow(LocalizationManager& localization);

}  // namespace ToolkitTranslations

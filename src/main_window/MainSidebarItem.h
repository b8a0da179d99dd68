#pragma once

#include <QList>
#include <QString>

#include <optional>

// The three pages at the top of the sidebar; their raw values are also the selection ids.
enum class MainSidebarItem { home, model, operation };

namespace MainSidebarItems {

QList<MainSidebarItem> all();
QString rawValue(MainSidebarItem item);
// Exactly "home", "model" or "operation"; any other text (the empty one too) gives none.
std::optional<MainSidebarItem> fromRawValue(const QString& raw);
// The localisation key of the row's title.
QString titleKey(MainSidebarItem item);
QString symbolName(MainSidebarItem item);

}  // namespace MainSidebarItems

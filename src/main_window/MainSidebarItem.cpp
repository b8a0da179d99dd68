/*
 * Maps each sidebar page to a fixed raw text, a localisation key and a symbol name, and maps raw
 * text back to a page. all() fixes the order home, model, operation, which the sidebar uses to
 * index its rows.
 */
#include "main_window/MainSidebarItem.h"

namespace MainSidebarItems {

QList<MainSidebarItem> all() {
    return {MainSidebarItem::home, MainSidebarItem::model, MainSidebarItem::operation};
}

QString rawValue(MainSidebarItem item) {
    switch (item) {
        case MainSidebarItem::home:
            return QStringLiteral("home");
        case MainSidebarItem::model:
            return QStringLiteral("model");
        case MainSidebarItem::operation:
            return QStringLiteral("operation");
    }
    // This is reached only for a value outside the enum, and then gives the empty string.
    return {};
}

std::optional<MainSidebarItem> fromRawValue(const QString& raw) {
    // Searches all() in order with an exact, case-sensitive comparison: "model" gives model, while
    // "Model" gives none.
    for (MainSidebarItem item : all()) {
        if (rawValue(item) == raw)
            return item;
    }
    return std::nullopt;
}

QString titleKey(MainSidebarItem item) {
    switch (item) {
        case MainSidebarItem::home:
            return QStringLiteral("sidebar.newChat");
        case MainSidebarItem::model:
            return QStringLiteral("sidebar.aiConfig");
        case MainSidebarItem::operation:
            return QStringLiteral("sidebar.quorviMode");
    }
    return {};
}

QString symbolName(MainSidebarItem item) {
    switch (item) {
        case MainSidebarItem::home:
            return QStringLiteral("square.and.pencil");
        case MainSidebarItem::model:
            return QStringLiteral("cpu");
        case MainSidebarItem::operation:
            return QStringLiteral("q.circle");
    }
    return {};
}

}  // namespace MainSidebarItems

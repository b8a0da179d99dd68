#pragma once

#include <QAccessible>
#include <QList>
#include <QStringList>
#include <QWidget>

// What a screen reader learns of widgets through their accessible interfaces, read in-process.
namespace AccessibleReading {

// The names of the widgets that say they are the current one (checked or selected).
inline QStringList currentNames(const QList<QWidget*>& widgets) {
    QStringList names;
    for (QWidget* widget : widgets) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        if (node && (node->state().checked || node->state().selected))
            names << node->text(QAccessible::Name);
    }
    return names;
}

struct List {
    QAccessible::Role role = QAccessible::NoRole;
    QList<QAccessible::Role> itemRoles;
    QStringList itemNames;
};

// The list a row belongs to, as its accessible parent reads it: its role, and its items'
// roles and names in the order they are read.
inline List listOf(QWidget* row) {
    List list;
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(row);
    QAccessibleInterface* parent = item ? item->parent() : nullptr;
    if (!parent)
        return list;
    list.role = parent->role();
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        if (!child || child->state().invisible)
            continue;
        list.itemRoles << child->role();
        list.itemNames << child->text(QAccessible::Name);
    }
    return list;
}

}  // namespace AccessibleReading

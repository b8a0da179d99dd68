#pragma once

#include <QAccessible>

class QWidget;

// What a custom-painted control or a plain widget window is, told to assistive technology the
// way a native control would tell it: a window or dialog by its role (and its title as name), and
// a control that shows by its fill which one of a group is the current one (a scheme segment, a
// tab, a sidebar page, the open session) by its state: a page tab or list item reports itself
// selected, anything else checked. The widget keeps its own clicks and keys; a button is still
// pressed through its accessible press action, a label read as the text it shows. A context menu
// the widget opens as its child is read inside it while it is open. Scrolled out of its scroll
// area's view, the widget is not showing (see AccessibleOnScreen).
namespace AccessibleRole {

// Gives the widget the role it is read as. Call before anything asks for the widget's
// accessible interface (in its constructor, say).
void set(QWidget* widget, QAccessible::Role role);
// Whether the object was given a role (its interface is this module's).
bool has(const QObject* object);

// Whether the widget is the current one of its group; announces a change. A widget given a
// current state once reports itself selectable or checkable from then on.
void setCurrent(QWidget* widget, bool current);
bool isCurrent(const QWidget* widget);

}  // namespace AccessibleRole

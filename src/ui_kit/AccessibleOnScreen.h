#pragma once

#include <QAccessible>

class QWidget;

// Whether a shown widget is on screen for a reader: one scrolled out of its scroll area's view (a
// message far above the one read, a part of a long reply below the window's edge) is shown but
// not showing, as a reader counts it. Its state says so whenever a reader asks, so a reader that
// looks at what is on screen does not walk a whole conversation. GUI thread.
namespace AccessibleOnScreen {

// Whether nothing of the widget is inside its window: its rectangle, clipped by every ancestor's,
// is empty. A hidden widget is not asked about here (its state says it is invisible).
bool clippedAway(const QWidget* widget);
// Marks the state off screen when the widget is clipped away.
void applyTo(QAccessible::State& state, const QWidget* widget);

// Gives every widget with no interface of its own (the plain containers a reader meets as
// fillers: pages, cards, bubbles) one whose state says whether it is on screen; once.
void installFactory();

}  // namespace AccessibleOnScreen

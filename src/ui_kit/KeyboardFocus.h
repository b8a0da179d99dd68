#pragma once

#include <QColor>
#include <QRectF>

#include <optional>

class QAbstractButton;
class QPainter;
class QWidget;

// What a keyboard user needs from a custom-painted control: a way in with Tab, a mark that shows
// where the focus is, and Return pressing a focused button as Space does. The mark follows
// navigation: a key that moves the focus or acts on the focused control shows it, a click hides
// it, and shortcuts and typing leave it as it is, so a mouse user never sees it. Shift+F10 opens
// the focused control's context menu, as the Menu key does.
namespace KeyboardFocus {

// Makes a button reachable with Tab without letting a click pull the focus out of where the
// user is typing, and starts following the input that shows or hides the mark.
void makeTabFocusable(QAbstractButton* button);

// Makes a control that is no button (a text to select and copy) reachable with Tab and with a
// click, and starts following the input that shows or hides the mark.
void makeKeyboardFocusable(QWidget* widget);

// Whether the keys, not the mouse, drove the application last (see navigates in the source).
bool lastInputWasKeyboard();

// Whether the widget holds the focus and the last input came from the keyboard.
bool markShown(const QWidget* widget);

// The mark's colour, chosen against the widget's window colour so that it stands out at least
// 3:1 in either scheme.
QColor markColor(const QWidget* widget);

// Draws the mark around shape (in the widget's coordinates) when markShown: a 2 px ring in the
// mark's colour with a 1 px line of the window's colour inside it, so the ring also stands out
// on a fill of its own colour.
void paintMark(QPainter& painter, const QWidget* widget, const QRectF& shape, qreal radius);

// The nearest control before (next false) or after `container` in its window's Tab chain that is
// none of its own and takes the keys from Tab (through its focus proxy, if it has one); null when
// nothing else in the window does. For a list that walks its own items and hands Tab on at its ends.
QWidget* neighbourOutside(const QWidget* container, bool next);

// Where Up, Down, Home or End moves from row `index` of a list of `count` rows: the row above or
// below, the first or the last; `index` itself at either end, where the key is taken and nothing
// moves. Nothing for any other key.
std::optional<int> rowForKey(int key, int index, int count);

// Set (true) on a dialog whose opener gives the keyboard back where it belongs once the dialog
// closes; whoever else watches dialogs close leaves the focus within the window alone.
inline constexpr const char* returnsFocusItselfProperty = "returnsFocusItself";

}  // namespace KeyboardFocus

#pragma once

#include <QList>
#include <QUrl>
#include <Qt>

#include <functional>

class QWidget;

// The composer's file dialog: Qt's own, sized so that its columns and places show whole, and the
// keyboard's way back once it has closed. Keys typed right after a choice go on to where the
// keyboard is then, in the order typed, also while a screen reader holds them for a moment.
class ComposerFileDialog {
public:
    // Opens a dialog over parent that chooses existing files; done gets the files chosen, none
    // after a cancel, once the dialog has closed.
    static void open(QWidget* parent, std::function<void(const QList<QUrl>&)> done);

    // Gives the keyboard back to control once a dialog of its window has gone, asking for its
    // window again for a while when another window of the application got it.
    static void returnFocus(QWidget* control, Qt::FocusReason reason);
};

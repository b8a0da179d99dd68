#pragma once

#include <QString>

class QAbstractButton;
class QMessageBox;

// A message box without the window manager's frame. A frame would offer minimising and
// maximising a box that only asks or tells something, and some window managers (openbox) offer
// both on every dialog whatever the dialog's hints ask; minimising one there also takes its
// parent window along. The box instead draws its own one-pixel edge and keeps a close button in
// its top-right corner, above its content, in the colours of its palette as the appearance
// changes. The window manager's close (a pager, Alt+F4) still reaches the box and answers as its
// escape button does. GUI thread.
class MessageBoxChrome {
public:
    static constexpr int closeSide = 24;
    static constexpr int closeInset = 6;

    // Applies the chrome to the box, whose texts, buttons and modality are set already (a box's
    // QMessageBox::setWindowModality sets its window flags anew). The close button
    // is named `closeName` for tests, reads `closeLabel` to assistive technology, and clicks
    // `closeAs`, the box's own button that closing stands for.
    static QAbstractButton* apply(QMessageBox* box, QAbstractButton* closeAs, const QString& closeName,
                                  const QString& closeLabel);
};

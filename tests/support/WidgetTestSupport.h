#pragma once

#include <QString>

class QWidget;

namespace TestSupport {

// Sends the widget the events the pointer sends on entering it (at its centre) and leaving it.
void enter(QWidget* widget);
void leave(QWidget* widget);
// Drops a local file on the widget (a third of the way down its middle) as a drag from the file
// manager ends: the enter, then the drop once the enter is accepted. Whether both were accepted.
bool dropFile(QWidget* widget, const QString& path);

}  // namespace TestSupport

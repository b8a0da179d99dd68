#pragma once

#include <QString>

#include <string>

class QFileDialog;
class QWidget;

namespace TestSupport {

// Sends the widget the events the pointer sends on entering it (at its centre) and leaving it.
void enter(QWidget* widget);
void leave(QWidget* widget);
// Drops a local file on the widget (a third of the way down its middle) as a drag from the file
// manager ends: the enter, then the drop once the enter is accepted. Whether both were accepted.
bool dropFile(QWidget* widget, const QString& path);

// The visible file dialog of the application, if one is open.
QFileDialog* openFileDialog();
// A widget for a failure's message: its class and object name, or "nothing".
std::string describe(const QWidget* widget);

}  // namespace TestSupport

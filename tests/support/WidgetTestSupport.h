#pragma once

class QWidget;

namespace TestSupport {

// Sends the widget the events the pointer sends on entering it (at its centre) and leaving it.
void enter(QWidget* widget);
void leave(QWidget* widget);

}  // namespace TestSupport

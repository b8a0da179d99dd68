#pragma once

#include <QString>

namespace TestSupport {

// Whether Qt's message says that an object was used from a thread other than its own (a timer
// stopped, a child created, an event sent, a notifier switched from another thread).
bool isCrossThreadWarning(const QString& message);

// From here on, such a message fails the test that runs (whichever thread writes it), and is
// still written as before. Every test main calls this first: Qt only warns, and the program goes
// on towards a crash or a lost update far from where the fault was. So does, where Qt says
// nothing, a published property changed on another thread than its object's (its change signal
// emitted there) and a widget changed on another thread than the GUI thread (a signal of it
// emitted there, or the new layout or paint it asks for posted from there).
void failOnCrossThreadWarnings();

}  // namespace TestSupport

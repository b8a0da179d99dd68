#pragma once

#include <functional>

class QObject;

// A screen reader asks the application about each event it hears, one question after another
// over the accessibility bus (some 30 to 60 for one event), and speaks only once it has the
// answers. The toolkit's bridge answers each on the GUI thread, between two of its turns. Work
// spread over many turns (the parts of a long reply made a few a turn after its end) made each
// question wait for a turn to end: the reader got through its events a turn a question, and told
// what came next seconds late. Such work takes its next turn when the reader pauses. GUI thread.
namespace ReaderQuestions {

// A reader that asked nothing for this long has its answers: the next turn may start.
inline constexpr int pauseMs = 5;
// The longest a turn waits for that pause, so that a reader that keeps asking does not stop the
// work: it then goes on at a turn for every so many questions' answers.
inline constexpr int maxWaitMs = 30;

// Runs `work` on the GUI thread, in a later turn of the event loop, once no reader has asked
// anything for pauseMs (or after maxWaitMs), unless `context` is gone by then. Without a reader,
// at the next turn.
void whenPaused(QObject* context, std::function<void()> work);

}  // namespace ReaderQuestions

#pragma once

// How long a close to come (ChatSessionStore::prepareToClose) lets the reading of every page of a
// history whose file takes no save into a log run on, so that the saves waiting behind it are
// written when it ends: 20 s in the application.
#include <chrono>
#include <optional>

namespace PageCheckCloseWait {

std::chrono::milliseconds current();
// For tests: another wait; none: the application's own.
void setForTests(std::optional<std::chrono::milliseconds> wait);

}  // namespace PageCheckCloseWait

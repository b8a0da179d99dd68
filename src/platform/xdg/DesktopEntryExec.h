#pragma once

#include <QString>

// The Exec line of a desktop entry, as the desktop-entry format wants it written: an argument
// quoted, the characters reserved inside quotes escaped, then the whole escaped once more as a
// string value (backslashes doubled, "%" written "%%").
namespace DesktopEntryExec {

// One argument, always quoted.
QString quotedArgument(const QString& argument);
// The program word: the path bare when it holds only letters, digits and /._+- (some openers take
// the first word literally), otherwise quoted.
QString program(const QString& executable);

}  // namespace DesktopEntryExec

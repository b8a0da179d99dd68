#pragma once

class QUrl;

// Opens a web page, a mail address or a file in the desktop's own program for it, as
// QDesktopServices::openUrl does, but with the limits this application started with (see
// OpenFileLimit): Qt 6.8 starts xdg-open by a clone that runs no fork handlers, so the browser
// would otherwise inherit the raised open-file limit. Every link the application opens goes
// through here.
namespace XdgUrlOpener {

// False when nothing could be started to open `url`.
bool open(const QUrl& url);

}  // namespace XdgUrlOpener

#include "platform/xdg/XdgUrlOpener.h"

#include "platform/core/OpenFileLimit.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QUrl>

namespace XdgUrlOpener {

bool open(const QUrl& url) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Qt's own way where there is nothing to restore, nothing of ours to start, or, on Qt's native
    // Wayland platform, where Qt hands the browser the compositor's activation token so that it
    // comes up in front, which a program started here would not get.
    if (!OpenFileLimit::raised() || opener.isEmpty() || QGuiApplication::platformName() == u"wayland")
        return QDesktopServices::openUrl(url);
    return OpenFileLimit::startDetached(opener, {QString::fromLatin1(url.toEncoded())});
}

}  // namespace XdgUrlOpener

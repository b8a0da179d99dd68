#pragma once

#include <QObject>
#include <QString>

// Copies made anywhere on the desktop, told as they are made (a Wayland compositor's
// data-control), each with the text it put on the clipboard. A copy a password manager marked
// secret, or one without text, is never read: it is told as a copy whose text is not known, since
// whatever was copied before is no longer on the clipboard. GUI thread.
class ClipboardCopyFeed : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether copies are followed now: false until the desktop has confirmed it can tell them,
    // and for good once the connection to it failed.
    virtual bool isLive() const = 0;
    // Copies are read only between start and stop.
    virtual void start() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void liveChanged(bool live);
    void copied(const QString& text);
    // A copy that was not read: a picture or other content without text, one marked secret, or
    // text that could not be read whole.
    void copiedUnread();
};

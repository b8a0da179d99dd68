#pragma once

#include <QObject>
#include <QString>

// Copies made anywhere on the desktop, told as they are made (a Wayland compositor's
// data-control), each with the text it put on the clipboard. A copy a password manager marked
// secret, or one without text, is never read and never told. GUI thread.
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
};

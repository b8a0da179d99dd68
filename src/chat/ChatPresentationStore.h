#pragma once

#include <QObject>

// Whether the chat surface is detached into the floating panel. Every window
// that adapts to it observes this one flag. Lives on the GUI thread.
class ChatPresentationStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDetached READ isDetached WRITE setDetached NOTIFY isDetachedChanged)

public:
    explicit ChatPresentationStore(QObject* parent = nullptr);

    // The one instance, created on first use and kept until the process ends.
    static ChatPresentationStore& shared();

    bool isDetached() const { return m_isDetached; }
    // Publishes only a real change.
    void setDetached(bool detached);
    // Flips the flag; always publishes.
    void toggleDetached();

Q_SIGNALS:
    void isDetachedChanged(bool isDetached);

private:
    bool m_isDetached = false;
};

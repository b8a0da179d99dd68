/*
 * Keeps one detached flag for the process; every change goes through setDetached, which emits
 * isDetachedChanged carrying the new value.
 */
#include "chat/ChatPresentationStore.h"

ChatPresentationStore::ChatPresentationStore(QObject* parent) : QObject(parent) {}

ChatPresentationStore& ChatPresentationStore::shared() {
    // Allocated once and never deleted, so the returned reference stays valid through shutdown;
    // the static's initialization is thread-safe.
    static ChatPresentationStore* store = new ChatPresentationStore();
    return *store;
}

void ChatPresentationStore::setDetached(bool detached) {
    if (m_isDetached == detached)
        return;
    m_isDetached = detached;
    Q_EMIT isDetachedChanged(m_isDetached);
}

void ChatPresentationStore::toggleDetached() { setDetached(!m_isDetached); }

/*
 * Sets didCopy on each copy and clears it through a single-shot timer.
 */
#include "conversation_view/CopyConfirmation.h"

CopyConfirmation::CopyConfirmation(QObject* parent) : QObject(parent) {
    m_reset.setSingleShot(true);
    m_reset.setInterval(resetDelayMs);
    connect(&m_reset, &QTimer::timeout, this, [this] { setDidCopy(false); });
}

void CopyConfirmation::copied() {
    setDidCopy(true);
    // start restarts a running timer: copies at 0 and 1 s keep the mark until 2.2 s.
    m_reset.start();
}

void CopyConfirmation::setDidCopy(bool didCopy) {
    // A repeated copy changes nothing, so it emits no signal.
    if (m_didCopy == didCopy)
        return;
    m_didCopy = didCopy;
    Q_EMIT didCopyChanged(didCopy);
}

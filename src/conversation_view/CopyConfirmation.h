#pragma once

#include <QObject>
#include <QTimer>

// The copy button's confirmation: a copy shows the check mark, and the copy symbol returns 1.2 s
// after the last copy. The reset runs whether the owner is shown or not, so a card hidden right
// after a copy shows the copy symbol again when it comes back. GUI thread; owned by its card.
class CopyConfirmation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool didCopy READ didCopy NOTIFY didCopyChanged)

public:
    static constexpr int resetDelayMs = 1200;

    explicit CopyConfirmation(QObject* parent = nullptr);

    bool didCopy() const { return m_didCopy; }
    // Shows the check mark and restarts the 1.2 s period.
    void copied();
    bool isResetPending() const { return m_reset.isActive(); }
    int remainingResetMs() const { return m_reset.remainingTime(); }

Q_SIGNALS:
    void didCopyChanged(bool didCopy);

private:
    void setDidCopy(bool didCopy);

    QTimer m_reset;
    bool m_didCopy = false;
};

#pragma once

#include <QObject>

#include <chrono>

class AccessibilityTrust;
class QTimer;

// Whether this process may watch the user's input and type into other applications, which
// auto-quote and the write-back need. Asks for the permission when the user acts on the
// guide, then re-reads the trust state every 1.5 s for 15 s so that a grant is noticed
// without a restart. GUI thread.
class AccessibilityPermissionManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAccessibilityEnabled READ isAccessibilityEnabled NOTIFY isAccessibilityEnabledChanged)

public:
    struct Timing {
        std::chrono::milliseconds pollPeriod{1500};
        std::chrono::milliseconds pollDuration{15000};
    };

    explicit AccessibilityPermissionManager(AccessibilityTrust& trust, QObject* parent = nullptr);
    AccessibilityPermissionManager(AccessibilityTrust& trust, Timing timing, QObject* parent = nullptr);
    ~AccessibilityPermissionManager() override;

    // On the desktop services of this run.
    static AccessibilityPermissionManager& shared();

    bool isAccessibilityEnabled() const { return m_enabled; }
    bool isPolling() const;

    // The trust state, after asking the user when not trusted.
    bool requestAccess();
    // Starts the poll if it is not running and (re)arms its end.
    void startAuthorizationPolling();
    // Re-reads the trust state; a trusted process ends the poll.
    void refreshTrust();
    void stopPolling();

Q_SIGNALS:
    void isAccessibilityEnabledChanged(bool enabled);

private:
    void setEnabled(bool enabled);

    AccessibilityTrust& m_trust;
    QTimer* m_pollTimer = nullptr;
    QTimer* m_pollStop = nullptr;
    bool m_enabled = false;
};

#pragma once

#include "platform/NativeWindowSource.h"

#include <QDBusConnection>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

// The native window in front as the accessibility bus tells it, for compositors that name it to
// no client (GNOME's: mutter has no such protocol, and the shell's introspection refuses ordinary
// clients). Toolkits that speak the bus (GTK 3, and so every VTE terminal) register each
// application there whether or not a screen reader runs, and mark the toplevel window that has
// the keyboard ACTIVE; the application's accessible name is its program name. An application
// that does not speak the bus is never found: the answer is then none, as on a compositor that
// tells nothing. GUI thread; every call is asynchronous and the whole answer has a deadline.
class AccessibilityBusNativeWindowSource : public QObject, public NativeWindowSource {
    Q_OBJECT

public:
    explicit AccessibilityBusNativeWindowSource(QDBusConnection sessionBus, QObject* parent = nullptr);
    ~AccessibilityBusNativeWindowSource() override;

    void queryActiveWindow(Answer done) override;

    // How long a question waits for the whole answer.
    static constexpr int answerTimeoutMs = 1500;
    // A window that has just been given the focus back may not have said so yet, and the one
    // that lost it may not have let go: while no window or several are marked active the
    // question is asked again, for this long at most; several left means none is known.
    static constexpr int settleMs = 500;
    static constexpr int settleStepMs = 100;

private:
    struct Query;
    enum class Bus { unknown, connecting, connected, absent };

    void connectToAccessibilityBus();
    void connected(const std::optional<QString>& connectionName);
    void scan(const std::shared_ptr<Query>& query);
    void finish(const std::shared_ptr<Query>& query, const std::optional<NativeWindow>& window);

    QDBusConnection m_sessionBus;
    std::optional<QDBusConnection> m_bus;
    Bus m_state = Bus::unknown;
    std::vector<std::shared_ptr<Query>> m_waiting;
    std::vector<std::shared_ptr<Query>> m_open;
};

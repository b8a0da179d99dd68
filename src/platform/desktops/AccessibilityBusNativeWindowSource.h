#pragma once

#include "platform/NativeWindowSource.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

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
// tells nothing. The windows' own word as the focus moves (window:activate, deactivate and the
// ACTIVE state's changes, which toolkits send only once someone asks the registry for them) is
// followed from the start, so that the window in front before a hot key is known at the key: a
// question asked then is answered once the panel has the focus, when that window no longer says
// it has it. GUI thread; every call is asynchronous and the whole answer has a deadline.
class AccessibilityBusNativeWindowSource : public QObject, public NativeWindowSource {
    Q_OBJECT

public:
    explicit AccessibilityBusNativeWindowSource(QDBusConnection sessionBus, QObject* parent = nullptr);
    ~AccessibilityBusNativeWindowSource() override;

    void queryActiveWindow(Answer done) override;
    // The windows told active, the latest last, while the latest still is: none once it has let
    // go with no other telling it took over (a window that does not speak the bus, or an X11
    // one, has the keyboard), or while its application is still being asked its name.
    std::vector<NativeWindow> recentlyActive() const override;

    // The events toolkits are asked to send, as the registry lists them.
    static const QStringList& followedEvents();

    // How long a question waits for the whole answer.
    static constexpr int answerTimeoutMs = 1500;
    // A window that has just been given the focus back may not have said so yet, and the one
    // that lost it may not have let go: while no window or several are marked active the
    // question is asked again, for this long at most; several left means none is known.
    static constexpr int settleMs = 500;
    static constexpr int settleStepMs = 100;

private Q_SLOTS:
    // A window's word that it took or let go of the keyboard.
    void windowEvent(const QDBusMessage& event);

private:
    struct Query;
    enum class Bus { unknown, connecting, connected, absent };
    // A window as its toolkit told it active, with its application's name and process once known.
    struct Told {
        QString bus;
        QString path;
        bool active = true;
    };
    struct Application {
        QString name;
        qint64 processId = 0;
    };

    void connectToAccessibilityBus();
    void connected(const std::optional<QString>& connectionName);
    void followFocus();
    void noteWindow(const QString& bus, const QString& path, bool active);
    void learnApplication(const QString& bus);
    void scan(const std::shared_ptr<Query>& query);
    void finish(const std::shared_ptr<Query>& query, const std::optional<NativeWindow>& window);

    QDBusConnection m_sessionBus;
    std::optional<QDBusConnection> m_bus;
    Bus m_state = Bus::unknown;
    std::vector<std::shared_ptr<Query>> m_waiting;
    std::vector<std::shared_ptr<Query>> m_open;
    std::vector<Told> m_told;
    // By connection, once asked for: none while the answer is awaited, or when it gave no name.
    QHash<QString, std::optional<Application>> m_applications;
    QSet<QString> m_asking;
};

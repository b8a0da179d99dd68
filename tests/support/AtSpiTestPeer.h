#pragma once

#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// The session bus's pointer to the accessibility bus (org.a11y.Bus at /org/a11y/bus).
class AccessibilityBusAddress : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")

public:
    explicit AccessibilityBusAddress(QString address) : m_address(std::move(address)) {}

public Q_SLOTS:
    Q_SCRIPTABLE QString GetAddress() { return m_address; }

private:
    QString m_address;
};

// An accessibility bus of a test's own: a private session bus that points to it (org.a11y.Bus),
// a D-Bus daemon with the desktop's accessibility configuration and the desktop's own registry
// daemon on it. Nothing else registers there, so the test's applications are the only ones.
// Stopped when destroyed.
class AtSpiTestBus {
public:
    AtSpiTestBus();
    ~AtSpiTestBus();

    bool isRunning() const { return m_running; }
    // The session bus a source under test asks for the accessibility bus.
    QDBusConnection sessionBus() const { return m_session; }
    QString accessibilityBusAddress() const { return m_address; }

private:
    PrivateSessionBus m_sessionDaemon;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_registry;
    QString m_address;
    QString m_sessionName;
    QDBusConnection m_session{QString()};
    std::unique_ptr<AccessibilityBusAddress> m_addressObject;
    bool m_running = false;
};

// An application on the accessibility bus as a toolkit puts one there: registered with the
// registry, its root named after the program, one frame per window whose state carries ACTIVE
// when the test says so. Every answer may be held back for a while (a busy application). GUI
// thread.
class AtSpiTestApplication : public QDBusVirtualObject {
    Q_OBJECT

public:
    AtSpiTestApplication(const AtSpiTestBus& bus, QString name, int windows);
    ~AtSpiTestApplication() override;

    // Registered with the registry (the toolkit's Embed), so that the registry lists it.
    bool isRegistered() const { return m_registered; }
    void setActive(int window, bool active) { m_active.at(window) = active; }
    // The window takes or lets go of the keyboard, and says so as a toolkit does: its ACTIVE
    // state, window:activate or deactivate and object:state-changed:active, each event sent only
    // while the registry lists a listener for it.
    void tellActive(int window, bool active);
    // Whether the registry lists a listener for the event ("window:activate").
    bool isListenedTo(const QString& event) const;
    // How long each answer is held back.
    void setAnswerDelay(int ms) { m_answerDelayMs = ms; }
    // The window's id as a native-window source names it: its connection and object path.
    QString windowId(int window) const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString windowPath(int window) const;

    QString m_connectionName;
    QDBusConnection m_bus{QString()};
    QString m_name;
    std::vector<bool> m_active;
    int m_answerDelayMs = 0;
    bool m_registered = false;
};

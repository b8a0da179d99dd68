#pragma once

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTest>

// What a screen reader is told as names change, heard in-process.
namespace AccessibleEvents {

// Turns the application's accessibility on as a screen reader's presence does: Qt announces
// nothing while no assistive technology is there. The session's accessibility bus is started
// (it is D-Bus activated) and the bridge told to stay on; false when it did not come up.
inline bool activate(int timeoutMs = 15000) {
    if (QAccessible::isActive())
        return true;
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    (void)bus->startService(QStringLiteral("org.a11y.Bus"));
    const QDeadlineTimer deadline(timeoutMs);
    while (!QAccessible::isActive() && !deadline.hasExpired())
        QTest::qWait(20);
    return QAccessible::isActive();
}

struct NameChange {
    QPointer<QObject> object;
    QString name;  // as the object's interface read it when the event arrived
};

// Records every NameChanged event while it lives, in place of the bridge (one at a time).
class NameChangeRecorder {
public:
    NameChangeRecorder() {
        current() = this;
        QAccessible::installUpdateHandler(&NameChangeRecorder::handle);
    }
    ~NameChangeRecorder() {
        QAccessible::installUpdateHandler(nullptr);
        current() = nullptr;
    }
    NameChangeRecorder(const NameChangeRecorder&) = delete;
    NameChangeRecorder& operator=(const NameChangeRecorder&) = delete;

    const QList<NameChange>& changes() const { return m_changes; }
    void clear() { m_changes.clear(); }

    // The names announced for the object, in order.
    QStringList namesOf(const QObject* object) const {
        QStringList names;
        for (const NameChange& change : m_changes)
            if (change.object == object)
                names << change.name;
        return names;
    }

private:
    static NameChangeRecorder*& current() {
        static NameChangeRecorder* recorder = nullptr;
        return recorder;
    }
    static void handle(QAccessibleEvent* event) {
        if (event->type() != QAccessible::NameChanged || !current())
            return;
        QAccessibleInterface* node = event->accessibleInterface();
        current()->m_changes.append({event->object(), node ? node->text(QAccessible::Name) : QString()});
    }

    QList<NameChange> m_changes;
};

}  // namespace AccessibleEvents

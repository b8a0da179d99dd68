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

// Tells the desktop bridge to stay on whenever the accessibility bus is there. The bridge reads
// this once, when it is made (the first time anything asks whether accessibility is active, as
// naming a widget does): call it before the test makes its first widget.
inline void prepare() {
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
}

// Turns the application's accessibility on as a screen reader's presence does: Qt announces
// nothing while no assistive technology is there. Starts the session's accessibility bus (it is
// D-Bus activated) if no test did yet; false when the bridge did not come on.
inline bool activate(int timeoutMs = 15000) {
    prepare();
    if (QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface())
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

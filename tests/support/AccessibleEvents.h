#pragma once

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTest>

// What a screen reader is told, heard in-process.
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

// One event as it reached the bridge, read when it arrived.
struct Event {
    QAccessible::Event type = QAccessible::InvalidEvent;
    QPointer<QObject> object;
    int child = -1;
    QString name;  // the interface's name (NameChanged)
    // Text events: where the change starts, what went and what came.
    int position = -1;
    QString removed;
    QString inserted;
    qint64 atMs = 0;  // when it arrived, on the monotonic clock
};

// Records every event while it lives, in place of the bridge (one at a time); the handler that
// was there before (the application's gate, say) comes back when it goes.
class Recorder {
public:
    Recorder() {
        current() = this;
        m_previous = QAccessible::installUpdateHandler(&Recorder::handle);
    }
    ~Recorder() {
        QAccessible::installUpdateHandler(m_previous);
        current() = nullptr;
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    const QList<Event>& events() const { return m_events; }
    void clear() { m_events.clear(); }

    QList<Event> eventsOf(const QObject* object) const {
        QList<Event> found;
        for (const Event& event : m_events)
            if (event.object == object)
                found << event;
        return found;
    }
    // The names announced for the object, in order.
    QStringList namesOf(const QObject* object) const {
        QStringList names;
        for (const Event& event : m_events)
            if (event.object == object && event.type == QAccessible::NameChanged)
                names << event.name;
        return names;
    }

private:
    static Recorder*& current() {
        static Recorder* recorder = nullptr;
        return recorder;
    }
    static void handle(QAccessibleEvent* event) {
        if (!current())
            return;
        Event read;
        read.type = event->type();
        read.object = event->object();
        read.child = event->child();
        read.atMs = QDeadlineTimer::current().deadline();
        switch (event->type()) {
            case QAccessible::NameChanged:
                if (QAccessibleInterface* node = event->accessibleInterface())
                    read.name = node->text(QAccessible::Name);
                break;
            case QAccessible::TextInserted: {
                auto* text = static_cast<QAccessibleTextInsertEvent*>(event);
                read.position = text->changePosition();
                read.inserted = text->textInserted();
                break;
            }
            case QAccessible::TextRemoved: {
                auto* text = static_cast<QAccessibleTextRemoveEvent*>(event);
                read.position = text->changePosition();
                read.removed = text->textRemoved();
                break;
            }
            case QAccessible::TextUpdated: {
                auto* text = static_cast<QAccessibleTextUpdateEvent*>(event);
                read.position = text->changePosition();
                read.removed = text->textRemoved();
                read.inserted = text->textInserted();
                break;
            }
            default:
                break;
        }
        current()->m_events.append(read);
    }

    QAccessible::UpdateHandler m_previous = nullptr;
    QList<Event> m_events;
};

// The name changes of a Recorder, for the tests that only listen to names.
using NameChangeRecorder = Recorder;

}  // namespace AccessibleEvents

#include "CrossThreadWarnings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QMutex>
#include <QPair>
#include <QThread>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <dlfcn.h>

// Qt's hook into every signal's emission, as its test library uses it: QtCore exports the
// function, and its private header declares it so.
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int signalOrMethodIndex, void** argv);
    using EndCallback = void (*)(QObject* caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callbackSet);

namespace {

std::atomic<QtMessageHandler> previousHandler{nullptr};

// The method of a signal given by its signal index (the signals alone, the base classes' first),
// which is what the hook is given; -1 for none.
int methodIndexOfSignal(const QMetaObject* meta, int signalIndex) {
    std::vector<const QMetaObject*> chain;
    for (const QMetaObject* at = meta; at; at = at->superClass())
        chain.push_back(at);
    int seen = 0;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        for (int i = (*at)->methodOffset(); i < (*at)->methodCount(); ++i) {
            if ((*at)->method(i).methodType() == QMetaMethod::Signal && seen++ == signalIndex)
                return i;
        }
    }
    return -1;
}

// The property whose change the signal tells, if it is one's.
QByteArray propertyNotifiedBy(const QMetaObject* meta, int signalIndex) {
    static QMutex mutex;
    static QHash<QPair<const QMetaObject*, int>, QByteArray> known;
    const QMutexLocker lock(&mutex);
    const QPair<const QMetaObject*, int> key(meta, signalIndex);
    if (const auto found = known.constFind(key); found != known.cend())
        return *found;
    QByteArray name;
    const int method = methodIndexOfSignal(meta, signalIndex);
    for (int i = 0; method >= 0 && i < meta->propertyCount() && name.isEmpty(); ++i) {
        if (meta->property(i).notifySignalIndex() == method)
            name = meta->property(i).name();
    }
    known.insert(key, name);
    return name;
}

// The widget that `object` is, or is a part of (a line edit's text, for one, is kept and told by
// an object of its own); none for others.
const QObject* owningWidget(const QObject* object) {
    for (const QObject* at = object; at; at = at->parent()) {
        if (at->isWidgetType())
            return at;
    }
    return nullptr;
}

// A signal may be emitted on any thread; but one that tells a change of a published property, and
// any signal of a widget or of a part of one, emitted on another thread than the object's own says
// that the object was changed there, which views read on the GUI thread meanwhile.
void checkEmission(QObject* sender, int signalIndex, void**) {
    if (!sender || sender->thread() == QThread::currentThread() || qobject_cast<QThread*>(sender))
        return;
    const QMetaObject* meta = sender->metaObject();
    if (const QObject* widget = owningWidget(sender)) {
        const int method = methodIndexOfSignal(meta, signalIndex);
        ADD_FAILURE() << "a widget (" << widget->metaObject()->className() << " \""
                      << widget->objectName().toStdString() << "\", its " << meta->className() << ") emitted "
                      << (method >= 0 ? meta->method(method).methodSignature().toStdString() : "?")
                      << " on another thread than the GUI thread";
        return;
    }
    if (const QByteArray property = propertyNotifiedBy(meta, signalIndex); !property.isEmpty()) {
        ADD_FAILURE() << "the published property " << meta->className() << "::" << property.toStdString()
                      << " was changed on another thread than its object's";
    }
}

void failOnCrossThreadUse(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt's own warnings; the application's log lines (category "App") may quote anything.
    const bool fromApplication = context.category && qstrcmp(context.category, "App") == 0;
    if (!fromApplication && TestSupport::isCrossThreadWarning(message))
        ADD_FAILURE() << "Qt: " << message.toStdString();
    if (const QtMessageHandler previous = previousHandler.load())
        previous(type, context, message);
}

}  // namespace

namespace TestSupport {

bool isCrossThreadWarning(const QString& message) {
    // The texts of Qt 6.4's thread-affinity checks (QObject, QBasicTimer, QSocketNotifier,
    // QCoreApplication, QPixmap).
    static const char* const kMarks[] = {
        "from another thread",
        "from a different thread",
        "in a different thread",
        "owned by a different thread",
        "only be used with threads started with QThread",
        "is not the object's thread",
        "outside the GUI thread",
    };
    for (const char* mark : kMarks) {
        if (message.contains(QLatin1String(mark)))
            return true;
    }
    return false;
}

void failOnCrossThreadWarnings() {
    const QtMessageHandler previous = qInstallMessageHandler(failOnCrossThreadUse);
    if (previous != failOnCrossThreadUse)
        previousHandler.store(previous);
    static QSignalSpyCallbackSet callbacks{checkEmission, nullptr, nullptr, nullptr};
    qt_register_signal_spy_callbacks(&callbacks);
}

}  // namespace TestSupport

// Qt's widgets post these to themselves, or to their window, as they change (a new text, size or
// look asks for a new layout and a new paint). Posted on another thread than the widget's, they
// say that a widget was changed there, as a label's text set from a worker: no signal tells that,
// and Qt does not warn. So the test programs take Qt's posting in their stead (every library
// reaches it through the program first), check it and hand it on to Qt's.
void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority) {
    using Post = void (*)(QObject*, QEvent*, int);
    static const Post post = [] {
        const auto found =
            reinterpret_cast<Post>(::dlsym(RTLD_NEXT, "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi"));
        if (!found) {
            std::fprintf(stderr, "QtCore's QCoreApplication::postEvent was not found: %s\n", ::dlerror());
            std::abort();
        }
        return found;
    }();
    if (receiver && event && receiver->isWidgetType() && receiver->thread() != QThread::currentThread()) {
        switch (event->type()) {
            case QEvent::UpdateRequest:
            case QEvent::UpdateLater:
            case QEvent::LayoutRequest:
                ADD_FAILURE() << "a widget (" << receiver->metaObject()->className() << " \""
                              << receiver->objectName().toStdString()
                              << "\") was changed on another thread than the GUI thread (event " << int(event->type())
                              << " posted there)";
                break;
            default:
                break;
        }
    }
    post(receiver, event, priority);
}

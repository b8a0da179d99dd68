#include "ui_kit/ReaderQuestions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

// Notes when a reader's question reaches the bridge. The bridge answers through a virtual D-Bus
// object on the GUI thread, and the D-Bus connection's own thread hands each call to it as a
// queued call: one such event for every question.
class QuestionWatch : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall && watched->inherits("QDBusVirtualObject"))
            m_last.start();
        return false;
    }

    qint64 sinceLastMs() const { return m_last.isValid() ? m_last.elapsed() : std::numeric_limits<qint64>::max(); }

private:
    QElapsedTimer m_last;
};

// The watch on the running application, put in place at the first use (and again for a new one).
QuestionWatch* watch() {
    static QPointer<QuestionWatch> watch;
    QCoreApplication* application = QCoreApplication::instance();
    if (!watch && application) {
        watch = new QuestionWatch(application);
        application->installEventFilter(watch);
    }
    return watch;
}

void runWhenPaused(const QPointer<QObject>& context, const std::function<void()>& work, QElapsedTimer waiting) {
    if (!context)
        return;
    const QuestionWatch* questions = watch();
    const qint64 since = questions ? questions->sinceLastMs() : std::numeric_limits<qint64>::max();
    const qint64 waited = waiting.elapsed();
    if (since >= ReaderQuestions::pauseMs || waited >= ReaderQuestions::maxWaitMs) {
        work();
        return;
    }
    const int wait =
        int(std::max<qint64>(1, std::min(ReaderQuestions::pauseMs - since, ReaderQuestions::maxWaitMs - waited)));
    QTimer::singleShot(wait, Qt::PreciseTimer, context.data(),
                       [context, work, waiting] { runWhenPaused(context, work, waiting); });
}

}  // namespace

namespace ReaderQuestions {

void whenPaused(QObject* context, std::function<void()> work) {
    watch();
    QElapsedTimer waiting;
    waiting.start();
    // Looked at in a later turn: the questions that came during this one are answered first.
    QTimer::singleShot(0, context, [context = QPointer<QObject>(context), work = std::move(work), waiting] {
        runWhenPaused(context, work, waiting);
    });
}

}  // namespace ReaderQuestions

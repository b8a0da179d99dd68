// A reply nearly as long as a reply may be (4 MiB), in each shape a model can send it (one paragraph
// without a line break, one code block, one table of short rows or of rows of 4,000 characters, one
// list item, Chinese without spaces, prose, and many small parts: small tables one after another,
// or a heading, a paragraph, a small table and a code block again and again),
// through the real backend into PanelState and the real FloatingPanelMessagesView on the display
// (run it under xvfb-run on xcb), on each chat surface: the floating panel's list and the main
// window's (wider, without the back-fill actions, as the home page lays it out in a main window of
// its first size). For each shape and surface it prints:
// - streamed at full speed: the longest the GUI thread went without answering a 20 ms timer (and
//   the most processor time it took between two of the timer's turns, which a machine busy with
//   other work does not lengthen), the time from the provider's end until the reply was whole (no
//   longer pending, and its bubble showing the finished reply, made again whole once it ended),
//   and this process's peak resident memory until a second after (the application's part; the
//   backend is apart);
// - opened from the store at the next start: the time from the window until the reply's bubble is
//   first painted, the longest hold from then until a second after (and its processor time, as
//   above), this process's peak resident memory from the window until that second after, and the
//   memory with the reply on screen then;
// - left for a new chat: the longest hold from then until two seconds after, and the memory then.
// Goals: open within 1 s, no hold over 50 ms (streaming, opening or leaving), whole within 2 s of
// the provider's end, at most 300 MB on screen (the peaks of the stream and of the open), and the
// memory given back (within 50 MB of before the reply) once left.
// The peaks are the kernel's high-water mark of the process's resident memory, set back to what is
// resident as each part starts, so that a peak inside one long turn of the GUI thread counts; where
// it cannot be set back, the resident memory read every 20 ms.
//
//   reply_shapes_bench [SHAPE...] [SURFACE...]   (every shape and surface by default; the names are
//                                                 printed; a shape named n times runs n times in a
//                                                 row, to tell bounded caches from a leak)

#include "ConversationBenchWorld.h"
#include "FakeProviders.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/FloatingPanelMessagesView.h"
#include "conversation_view/MessageBubble.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

#include <malloc.h>

namespace {

using namespace ConversationBenchWorld;

// Below the 4 MiB limit by a little, so that the provider ends the reply itself and the time to
// whole counts from that end.
constexpr qsizetype kReplyBytes = 4 * 1024 * 1024 - 64 * 1024;
constexpr qsizetype kPieceCharacters = 4000;

struct Shape {
    const char* name;
    QString opening;                     // once, first
    std::function<QString(int n)> unit;  // then again and again, numbered
};

QList<Shape> shapes() {
    return {
        {"one-paragraph", QString(),
         [](int) { return QStringLiteral("The story goes on and on, one more sentence after another. "); }},
        {"code-block", QStringLiteral("```text\n"),
         [](int n) { return QStringLiteral("line %1 of a program that never ends: value = value + 1;\n").arg(n); }},
        {"table", QStringLiteral("| Step | Setting | Default |\n|---|---|---|\n"),
         [](int n) { return QStringLiteral("| %1 | port of the service | 8080 |\n").arg(n); }},
        {"table-long-rows", QStringLiteral("| Row | Text |\n|---|---|\n"),
         [](int n) {
             return QStringLiteral("| %1 | ").arg(n) +
                    QStringLiteral("one more clause of a row that goes on and on, ").repeated(85) +
                    QStringLiteral("|\n");
         }},
        {"list-item", QStringLiteral("- "),
         [](int) { return QStringLiteral("The item goes on and on, one more clause after another, "); }},
        {"cjk", QString(), [](int) { return QStringLiteral("故事一直讲下去，一句接着一句，没有尽头。"); }},
        {"prose", QString(),
         [](int n) {
             return QStringLiteral("The story goes on and on, one more sentence after another. ") +
                    (n % 10 == 9 ? QStringLiteral("\n\n") : QString());
         }},
        // Many small parts: a model looping over small tables, or over a few kinds of block.
        {"many-tables", QString(),
         [](int n) {
             return QStringLiteral("| Key | Value | Note |\n|---|---|---|\n| port %1 | 8080 | default |\n"
                                   "| host %1 | localhost | local |\n\n")
                 .arg(n);
         }},
        {"mixed", QString(),
         [](int n) {
             return QStringLiteral("## Step %1\n\nSet the service up as below, then check that it answers.\n\n"
                                   "| Key | Value | Note |\n|---|---|---|\n| port | 80%1 | default |\n"
                                   "| host | localhost | local |\n\n```sh\nservice start --port 80%1\n```\n\n")
                 .arg(n);
         }},
    };
}

// Where the reply is shown: the list's inputs as the surface gives them.
struct Surface {
    const char* name;
    QSize size;
    FloatingPanelMessagesView::Inputs inputs;
};

QList<Surface> surfaces() {
    return {
        {"panel", {640, 600}, {600, 20, 600, true, true, ColorScheme::light}},
        // The home page's surface beside the main window's 280-pixel sidebar, the window 980 wide;
        // its composer takes the bottom of the 640 pixels.
        {"main-window", {700, 500}, {676, 12, 500, false, true, ColorScheme::light}},
    };
}

// The list of a surface, shown.
std::unique_ptr<FloatingPanelMessagesView> showList(PanelState& state, const Surface& surface) {
    auto list = std::make_unique<FloatingPanelMessagesView>(state);
    list->resize(surface.size);
    list->setInputs(surface.inputs);
    list->show();
    return list;
}

// The shape's text cut into pieces as a provider sends them, up to kReplyBytes of UTF-8.
QStringList piecesOf(const Shape& shape) {
    QString text = shape.opening;
    qsizetype bytes = text.toUtf8().size();
    for (int n = 0;; ++n) {
        const QString unit = shape.unit(n);
        const qsizetype unitBytes = unit.toUtf8().size();
        if (bytes + unitBytes > kReplyBytes)
            break;
        text += unit;
        bytes += unitBytes;
    }
    QStringList pieces;
    for (qsizetype at = 0; at < text.size(); at += kPieceCharacters)
        pieces.append(text.mid(at, kPieceCharacters));
    return pieces;
}

double residentMiB() {
    return memoryKB().first / 1024.0;
}

// Sets the kernel's high-water mark of this process's resident memory back to what is resident
// now; whether it could.
bool resetPeakResident() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// The first paint of a widget the predicate picks (and of the widgets inside it), from when the
// watch starts: every paint of the application's widgets passes the application's event filter.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<QWidget*()> target) : m_target(std::move(target)) {
        qApp->installEventFilter(this);
        m_clock.start();
    }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    // Milliseconds from the start to the first paint; -1 before it.
    qint64 paintedMs = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (paintedMs < 0 && event->type() == QEvent::Paint && watched->isWidgetType()) {
            QWidget* target = m_target();
            auto* widget = static_cast<QWidget*>(watched);
            if (target && (widget == target || target->isAncestorOf(widget)))
                paintedMs = m_clock.elapsed();
        }
        return false;
    }

private:
    std::function<QWidget*()> m_target;
    QElapsedTimer m_clock;
};

// Where the resident memory is: anonymous (the heap, stacks), mapped files (libraries, fonts),
// shared memory (the window's image), and what of the heap the allocator has handed out.
QString memoryParts() {
    QFile status(QStringLiteral("/proc/self/status"));
    QString parts;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("RssAnon:") || line.startsWith("RssFile:") || line.startsWith("RssShmem:"))
                parts += QString::fromLatin1(line.simplified()) + QLatin1String(", ");
        }
    }
    const struct mallinfo2 heap = mallinfo2();
    return parts + QStringLiteral("heap in use %1 MiB of %2 MiB")
                       .arg(double(heap.uordblks + heap.hblkhd) / (1024 * 1024), 0, 'f', 1)
                       .arg(double(heap.arena + heap.hblkhd) / (1024 * 1024), 0, 'f', 1);
}

double loadAverage() {
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    return loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().split(' ').value(0).toDouble() : -1;
}

// Runs the event loop for a while as the application's does: waiting for events, not polling.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Spins until the condition holds or the time runs out; whether it held.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        spin(5);
    }
    return true;
}

// How late a timer due every 20 ms on the GUI thread ran, at worst, since the last reset, the most
// processor time the thread took between two of its turns (a hold's own work: up to the hold and
// the 20 ms), and resident memory at its peak (peak()).
class Watch : public QObject {
public:
    Watch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            worstMs = std::max(worstMs, now - m_last - 20);
            const double cpu = threadSeconds();
            worstCpuMs = std::max(worstCpuMs, (cpu - m_lastCpu) * 1000);
            m_lastCpu = cpu;
            m_last = now;
            m_sampledPeakMiB = std::max(m_sampledPeakMiB, residentMiB());
        });
        m_clock.start();
        m_timer.start(20);
    }
    void reset() {
        worstMs = 0;
        worstCpuMs = 0;
        m_lastCpu = threadSeconds();
        m_highWaterMark = resetPeakResident();
        m_sampledPeakMiB = residentMiB();
        m_last = m_clock.elapsed();
    }
    // The peak of the resident memory since the reset.
    double peakMiB() const { return std::max(m_sampledPeakMiB, m_highWaterMark ? memoryKB().second / 1024.0 : 0.0); }
    qint64 worstMs = 0;
    double worstCpuMs = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_lastCpu = 0;
    double m_sampledPeakMiB = 0;
    bool m_highWaterMark = false;
};

struct Figures {
    qsizetype characters = 0;
    qint64 streamHoldMs = -1;
    double streamHoldCpuMs = -1;
    qint64 toWholeMs = -1;
    double streamPeakMiB = 0;
    qint64 openMs = -1;
    qint64 openHoldMs = -1;
    double openHoldCpuMs = -1;
    double openPeakMiB = 0;
    double openMiB = 0;
    double beforeMiB = 0;
    double leftMiB = 0;
    double trimmedMiB = 0;
    qint64 leaveHoldMs = -1;
    double leaveHoldCpuMs = -1;
};

void printGoals(const char* name, const Figures& f) {
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("goal open within 1 s (%s): %s\n", name, verdict(f.openMs >= 0 && f.openMs <= 1000));
    std::printf("goal no GUI hold over 50 ms (%s): %s\n", name,
                verdict(f.streamHoldMs >= 0 && std::max(f.streamHoldMs, f.openHoldMs) <= 50));
    std::printf("goal whole within 2 s of the provider's end (%s): %s\n", name,
                verdict(f.toWholeMs >= 0 && f.toWholeMs <= 2000));
    std::printf("goal at most 300 MB on screen (%s): %s\n", name,
                verdict(std::max({f.streamPeakMiB, f.openPeakMiB, f.openMiB}) * 1.048576 <= 300));
    std::printf("goal memory given back when left (%s): %s\n", name, verdict(f.leftMiB <= f.beforeMiB + 50));
    std::printf("goal no GUI hold over 50 ms when left (%s): %s\n", name,
                verdict(f.leaveHoldMs >= 0 && f.leaveHoldMs <= 50));
}

Figures run(const Shape& shape, const Surface& surface) {
    Figures figures;
    const QStringList pieces = piecesOf(shape);
    for (const QString& piece : pieces)
        figures.characters += piece.size();
    std::printf("\n-- %s in the %s's list: %lld characters in %lld pieces (load %.1f)\n", shape.name, surface.name,
                static_cast<long long>(figures.characters), static_cast<long long>(pieces.size()), loadAverage());
    std::fflush(stdout);

    // The provider is another program: on a thread of its own, so that writing its stream does
    // not count among the application's holds.
    QThread providerThread;
    QObject providerSide;
    providerSide.moveToThread(&providerThread);
    providerThread.start();
    FakeProvider* provider = nullptr;
    QMetaObject::invokeMethod(
        &providerSide,
        [&] {
            provider = new FakeProvider(FakeProvider::Dialect::ChatCompletions);
            provider->start();
            FakeProvider::Script script;
            script.text = pieces;
            provider->setScript(script);
        },
        Qt::BlockingQueuedConnection);
    const auto providerEnded = [&] {
        int ended = 0;
        QMetaObject::invokeMethod(
            provider, [&] { ended = provider->endedResponses(); }, Qt::BlockingQueuedConnection);
        return ended >= 1;
    };
    const auto stopProvider = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            provider, [&] { delete provider; }, Qt::BlockingQueuedConnection);
        providerThread.quit();
        providerThread.wait();
    });

    World world;
    world.useBuiltBackend(provider->baseUrl());

    Watch watch;
    QUuid replyID;
    {
        // Streamed at full speed into the open chat (its 2,000 stored messages above).
        std::unique_ptr<PanelState> state = world.makeState();
        const std::unique_ptr<FloatingPanelMessagesView> list = showList(*state, surface);
        spinUntil([&] { return state->activeSessionID() && !state->isLoadingSession(); }, 60000);
        spin(500);
        figures.beforeMiB = residentMiB();
        std::printf("before: %.1f MiB (%s)\n", figures.beforeMiB, qPrintable(memoryParts()));
        watch.reset();
        QElapsedTimer clock;
        clock.start();
        qint64 providerEndedAt = -1;
        // The GUI thread's own time from the send to the second after the end: what a loaded
        // machine's waits for a processor leave out of the holds above.
        const double cpuBefore = threadSeconds();
        state->setQuestionInput(QStringLiteral("讲一个很长的故事"));
        state->sendTapped();
        const QUuid sentID = state->pendingReplyIDs().value(0);
        // Whole: no longer pending, and its bubble showing the finished reply (a long one is made
        // again whole once it ends, off the GUI thread, and shown in bounded turns).
        const bool whole = spinUntil(
            [&] {
                if (providerEndedAt < 0 && providerEnded())
                    providerEndedAt = clock.elapsed();
                if (!state->pendingReplyIDs().isEmpty() || (providerEndedAt < 0 && clock.elapsed() <= 500))
                    return false;
                MessageBubble* bubble = list->bubble(sentID);
                return bubble && !bubble->inputs().isPending && !bubble->assistantView()->isSettling();
            },
            180000);
        if (whole && providerEndedAt >= 0)
            figures.toWholeMs = clock.elapsed() - providerEndedAt;
        spin(1000);  // the second after the end, for its holds
        figures.streamHoldMs = watch.worstMs;
        figures.streamHoldCpuMs = watch.worstCpuMs;
        figures.streamPeakMiB = watch.peakMiB();
        const double cpuMs = (threadSeconds() - cpuBefore) * 1000;
        const ChatMessage reply = state->messages().isEmpty() ? ChatMessage() : state->messages().last();
        replyID = reply.id;
        std::printf(
            "streamed: %lld of %lld characters kept, %s; longest GUI hold %lld ms (at most %.0f ms CPU between "
            "two turns); whole %lld ms after the provider's end; GUI thread CPU %.0f ms; peak memory %.1f MiB "
            "(%.1f MiB before)\n",
            static_cast<long long>(reply.text.size()), static_cast<long long>(figures.characters),
            whole ? "ended" : "NOT ended in 180 s", static_cast<long long>(figures.streamHoldMs),
            figures.streamHoldCpuMs, static_cast<long long>(figures.toWholeMs), cpuMs, figures.streamPeakMiB,
            figures.beforeMiB);
        std::fflush(stdout);
        // The store has the reply before the next start reads it.
        const QUuid sessionID = *state->activeSessionID();
        spinUntil([&] { return !state->hasPendingPersist(sessionID); }, 30000);
    }
    spin(500);
    {
        // The next start: the window, then the newest chat (this one) opens with the reply at its end.
        // Open once the reply's bubble is painted.
        watch.reset();
        std::unique_ptr<PanelState> state;
        std::unique_ptr<FloatingPanelMessagesView> list;
        const FirstPaint painted([&]() -> QWidget* { return list ? list->bubble(replyID) : nullptr; });
        state = world.makeState();
        list = showList(*state, surface);
        const bool opened = spinUntil([&] { return painted.paintedMs >= 0; }, 60000);
        figures.openMs = opened ? painted.paintedMs : -1;
        spin(1000);
        figures.openHoldMs = watch.worstMs;
        figures.openHoldCpuMs = watch.worstCpuMs;
        figures.openPeakMiB = watch.peakMiB();
        figures.openMiB = residentMiB();
        std::printf(
            "opened: %s %lld ms after the window; longest GUI hold %lld ms (at most %.0f ms CPU between two turns); "
            "peak memory %.1f MiB, on screen a second later %.1f MiB\n",
            opened ? "painted" : "NOT painted in 60 s", static_cast<long long>(figures.openMs),
            static_cast<long long>(figures.openHoldMs), figures.openHoldCpuMs, figures.openPeakMiB, figures.openMiB);
        // Left for a new chat.
        watch.reset();
        state->startNewSession();
        spin(2000);
        figures.leaveHoldMs = watch.worstMs;
        figures.leaveHoldCpuMs = watch.worstCpuMs;
        figures.leftMiB = residentMiB();
        // What of it the allocator only keeps for later, and what is still in use.
        malloc_trim(0);
        figures.trimmedMiB = residentMiB();
        std::printf("left: longest GUI hold %lld ms (at most %.0f ms CPU between two turns); memory %.1f MiB two "
                    "seconds later, %.1f MiB once the allocator gave back its free memory "
                    "(%s)\n",
                    static_cast<long long>(figures.leaveHoldMs), figures.leaveHoldCpuMs, figures.leftMiB,
                    figures.trimmedMiB, qPrintable(memoryParts()));
        std::fflush(stdout);
    }
    printGoals(
        QStringLiteral("%1, %2").arg(QLatin1String(shape.name), QLatin1String(surface.name)).toUtf8().constData(),
        figures);
    std::fflush(stdout);
    world.runtime->stop();
    spin(300);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList wanted;
    for (int i = 1; i < argc; ++i)
        wanted.append(QString::fromLocal8Bit(argv[i]));
    const QList<Shape> allShapes = shapes();
    const QList<Surface> allSurfaces = surfaces();
    const auto named = [&](const char* name) { return wanted.contains(QLatin1String(name)); };
    const bool anyShape =
        std::none_of(allShapes.cbegin(), allShapes.cend(), [&](const Shape& s) { return named(s.name); });
    const bool anySurface =
        std::none_of(allSurfaces.cbegin(), allSurfaces.cend(), [&](const Surface& s) { return named(s.name); });
    QList<std::tuple<const char*, const char*, Figures>> all;
    for (const Shape& shape : allShapes) {
        for (const Surface& surface : allSurfaces) {
            if (!anySurface && !named(surface.name))
                continue;
            const qsizetype times = anyShape ? 1 : wanted.count(QLatin1String(shape.name));
            for (qsizetype k = 0; k < times; ++k)
                all.append({shape.name, surface.name, run(shape, surface)});
        }
    }
    // The holds' processor time (the most between two turns of the 20 ms timer) beside them.
    std::printf("\n%-14s %-12s %10s %10s %10s %9s %11s %9s %10s %10s %10s %10s %10s %9s %10s %10s\n", "shape",
                "surface", "chars", "open ms", "open hold", "its CPU", "stream hold", "its CPU", "whole ms",
                "peak MiB", "open peak", "shown MiB", "leave hold", "its CPU", "left MiB", "trimmed");
    for (const auto& [name, surface, f] : all)
        std::printf("%-14s %-12s %10lld %10lld %10lld %9.0f %11lld %9.0f %10lld %10.1f %10.1f %10.1f %10lld %9.0f "
                    "%10.1f %10.1f\n",
                    name, surface, static_cast<long long>(f.characters), static_cast<long long>(f.openMs),
                    static_cast<long long>(f.openHoldMs), f.openHoldCpuMs, static_cast<long long>(f.streamHoldMs),
                    f.streamHoldCpuMs, static_cast<long long>(f.toWholeMs), f.streamPeakMiB, f.openPeakMiB,
                    f.openMiB, static_cast<long long>(f.leaveHoldMs), f.leaveHoldCpuMs, f.leftMiB, f.trimmedMiB);
    std::printf("machine load %.1f on %d CPUs\n", loadAverage(), QThread::idealThreadCount());
    return 0;
}

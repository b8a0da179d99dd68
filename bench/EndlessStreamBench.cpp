// A reply that never ends, in the message list on the display (run it under xvfb-run on xcb): a
// fake provider streams a story without end through the real zumvel-backend into PanelState and
// the real FloatingPanelMessagesView, once at full speed and once at about 8 KB/s. Each second it
// prints the characters shown, the resident memory of the backend and of this process (the
// application's part), and how late a 20 ms timer on the GUI thread ran at worst in that second;
// after the run (or the reply's end at its size limit), Stop is posted as a click is, and the time
// until it runs and until the provider's request has ended is printed.
// Goals: the GUI thread answers within 100 ms throughout, Stop runs within 100 ms, the backend's
// resident memory stays under 100 MB, and the reply shows at its end all that the backend sent
// (stopped, all that had come by the stop), not only its last streamed update.
//
//   endless_stream_bench [--seconds N]   (30 by default, per pace)

#include "ConversationBenchWorld.h"
#include "FakeProviders.h"
#include "backend/BackendLimits.h"
#include "conversation_view/FloatingPanelMessagesView.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

using namespace ConversationBenchWorld;

qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The CPU time this thread has used, in milliseconds: beside a late ping it tells the GUI thread's
// own work from a wait for the processor on a loaded machine.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop for a while as the application's does: waiting for events, not polling for
// them (a polling loop keeps the GUI thread busy and on a loaded machine makes its own late pings).
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Result {
    qint64 worstPingMs = 0;
    qint64 peakBackendKiB = 0;
    qint64 peakOwnKiB = 0;
    qint64 stopRunMs = -1;
    qint64 providerEndedMs = -1;
    qsizetype shown = 0;        // the last streamed update
    qsizetype replyShows = 0;   // the reply itself, once ended or stopped
    qsizetype streamText = -1;  // what it should show: the backend's whole text, or at a stop what had come
    bool endedByItself = false;
    // The longest the GUI thread went without a ping from the end of the provider's response until
    // a second after the reply stopped being pending: what the reply's end costs the window.
    qint64 worstEndHoldMs = -1;
};

Result run(const char* name, int intervalMs, int seconds) {
    std::printf("\n== %s ==\n", name);
    FakeProvider provider(FakeProvider::Dialect::ChatCompletions);
    provider.start();
    FakeProvider::Script script = FakeProvider::endlessStream(intervalMs, {}, 1024LL * 1024 * 1024);
    const QString line = QStringLiteral("The story goes on and on, one more sentence after another. ");
    script.text = QStringList(9, line) << line + QStringLiteral("\n\n");
    provider.setScript(script);

    World world;
    world.useBuiltBackend(provider.baseUrl());
    std::unique_ptr<PanelState> state = world.makeState();
    // What the list costs the GUI thread for one update of the streaming reply, in CPU time: timed
    // from a receiver connected before the list's to one connected after it.
    double updateStartCpu = 0;
    double worstUpdateInSecond = 0;
    QObject::connect(state.get(), &PanelState::activeStreamingAssistantMessageChanged, state.get(),
                     [&] { updateStartCpu = threadCpuMs(); });
    FloatingPanelMessagesView list(*state);
    QObject::connect(state.get(), &PanelState::activeStreamingAssistantMessageChanged, state.get(),
                     [&] { worstUpdateInSecond = std::max(worstUpdateInSecond, threadCpuMs() - updateStartCpu); });
    list.resize(640, 600);
    list.setInputs({600, 20, 0, true, true, ColorScheme::light});
    list.show();
    // The stored session of 2,000 messages opens; the question goes at its end.
    while (!state->activeSessionID() || state->isLoadingSession())
        spin(50);
    spin(500);

    QString shown;
    QObject::connect(state.get(), &PanelState::activeStreamingAssistantMessageChanged, state.get(), [&] {
        if (const auto message = state->activeStreamingAssistantMessage(); message && !message->text.isEmpty())
            shown = message->text;
    });
    qint64 worstInSecond = 0;
    double worstCpuInSecond = 0;  // the GUI thread's CPU time in the worst gap of the second
    QList<qint64> lates;          // every ping's lateness, for the median
    QList<std::pair<qint64, qint64>> timedLates;  // (when, how late) of every ping
    qint64 responseEndedAt = -1;  // when the provider's response was first seen ended
    qint64 finishedAt = -1;       // when the reply was first seen no longer pending
    QElapsedTimer pingClock;
    pingClock.start();
    qint64 last = 0;
    double lastCpu = threadCpuMs();
    QTimer ping;
    ping.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ping, &QTimer::timeout, [&] {
        const qint64 now = pingClock.elapsed();
        const double cpu = threadCpuMs();
        const qint64 late = std::max<qint64>(now - last - 20, 0);
        lates.append(late);
        timedLates.append({now, late});
        if (responseEndedAt < 0 && provider.endedResponses() >= 1)
            responseEndedAt = now;
        if (finishedAt < 0 && responseEndedAt >= 0 && state->pendingReplyIDs().isEmpty())
            finishedAt = now;
        if (late >= worstInSecond) {
            worstInSecond = late;
            worstCpuInSecond = cpu - lastCpu;
        }
        last = now;
        lastCpu = cpu;
    });
    last = pingClock.elapsed();
    ping.start(20);

    Result result;
    state->setQuestionInput(QStringLiteral("讲一个很长的故事"));
    state->sendTapped();
    std::printf("%4s %12s %14s %12s %16s %14s %14s %10s\n", "s", "shown chars", "backend MiB", "own MiB",
                "worst ping ms", "its GUI CPU ms", "update CPU ms", "load");
    for (int second = 1; second <= seconds; ++second) {
        spin(1000);
        const qint64 backend =
            world.runtime->managedProcess() ? residentKiB(world.runtime->managedProcess()->processId()) : -1;
        const qint64 own = residentKiB(QCoreApplication::applicationPid());
        result.peakBackendKiB = std::max(result.peakBackendKiB, backend);
        result.peakOwnKiB = std::max(result.peakOwnKiB, own);
        result.worstPingMs = std::max(result.worstPingMs, worstInSecond);
        QFile loadavg(QStringLiteral("/proc/loadavg"));
        const QByteArray load =
            loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().split(' ').value(0) : QByteArray();
        std::printf("%4d %12lld %14.1f %12.1f %16lld %14.1f %14.1f %10s\n", second,
                    static_cast<long long>(shown.size()), backend / 1024.0, own / 1024.0,
                    static_cast<long long>(worstInSecond), worstCpuInSecond, worstUpdateInSecond, load.constData());
        std::fflush(stdout);
        worstInSecond = 0;
        worstCpuInSecond = 0;
        worstUpdateInSecond = 0;
        if (state->pendingReplyIDs().isEmpty()) {
            result.endedByItself = true;
            break;
        }
    }
    result.shown = shown.size();
    if (result.endedByItself)
        spin(1000);  // the second after the end, for its holds
    if (!result.endedByItself) {
        QElapsedTimer clock;
        clock.start();
        qint64 writtenAtStop = 0;
        QTimer::singleShot(0, state.get(), [&] {
            result.stopRunMs = clock.elapsed();
            writtenAtStop = provider.endlessPiecesWritten();
            state->stopReply();
        });
        // The provider's response may have ended long before (a reply still being shown after
        // its end): the stop itself is waited for too.
        while ((result.stopRunMs < 0 || provider.endedResponses() < 1) && clock.elapsed() < 60000)
            spin(5);
        if (provider.endedResponses() >= 1)
            result.providerEndedMs = clock.elapsed();
        // The provider's pieces written by the stop; at full speed most of them still wait in the
        // buffers on the way, and only the pace's are all read by then.
        if (intervalMs > 0)
            result.streamText = provider.endlessPieces(writtenAtStop).join(QString()).size();
    } else {
        // The backend passes on the provider's pieces while they fit its limit (ASCII: a character a
        // byte), then ends the reply.
        qint64 bytes = 0;
        // Every piece is at least a line long.
        for (const QString& piece : provider.endlessPieces(BackendLimits::maxReplyTextBytes / line.size() + 1)) {
            if (bytes + piece.size() > BackendLimits::maxReplyTextBytes)
                break;
            bytes += piece.size();
        }
        result.streamText = bytes;
    }
    ping.stop();
    if (responseEndedAt >= 0 && finishedAt >= 0) {
        for (const auto& [when, late] : timedLates) {
            if (when >= responseEndedAt && when <= finishedAt + 1000)
                result.worstEndHoldMs = std::max(result.worstEndHoldMs, late + 20);
        }
    }
    std::sort(lates.begin(), lates.end());
    const qint64 medianLate = lates.isEmpty() ? 0 : lates.at(lates.size() / 2);
    std::printf("median ping %lld ms late over %lld pings\n", static_cast<long long>(medianLate),
                static_cast<long long>(lates.size()));
    const ChatMessage last_ = state->messages().isEmpty() ? ChatMessage() : state->messages().last();
    // What the reply shows at its end: the message itself, not its last streamed update.
    result.replyShows = last_.text.size();
    std::printf(
        "the reply shows %lld characters (its last streamed update %lld); %s; worst ping %lld ms; peak "
        "backend %.1f MiB; peak own %.1f MiB\n",
        static_cast<long long>(result.replyShows), static_cast<long long>(result.shown),
        result.endedByItself ? "the reply ended by itself" : "stopped", static_cast<long long>(result.worstPingMs),
        result.peakBackendKiB / 1024.0, result.peakOwnKiB / 1024.0);
    if (result.streamText >= 0) {
        // Ended by itself, the reply is the backend's text whole. Stopped, it keeps what had come: the
        // pieces the provider wrote by the stop, but for those still on their way (a pace's few ms).
        const QString whole = provider.endlessPieces(BackendLimits::maxReplyTextBytes / line.size() + 1)
                                  .join(QString())
                                  .left(result.streamText);
        // White space at the reply's end is trimmed; a stop may come while the last pieces the
        // provider wrote are still on their way (two pieces at the pace).
        const QString shows = last_.text.trimmed();
        const bool showsAll = result.endedByItself
                                ? shows == whole.trimmed()
                                : whole.startsWith(shows) && whole.size() - shows.size() <= 2 * (line.size() + 2) + 1;
        std::printf("%s %lld characters; the reply shows %lld of them\n",
                    result.endedByItself ? "the backend sent" : "the provider had written by the stop",
                    static_cast<long long>(result.streamText), static_cast<long long>(result.replyShows));
        std::printf("goal the reply shows all of it (%s): %s\n", name,
                    showsAll ? "met" : "NOT met");
    }
    if (result.endedByItself) {
        std::printf("warning under the reply: %s\n", qPrintable(last_.warningText.value_or(QStringLiteral("(none)"))));
        std::printf("longest GUI hold at the reply's end (%s): %lld ms (from the response's end to a second after "
                    "the reply was whole, %.1f s later)\n",
                    name, static_cast<long long>(result.worstEndHoldMs), (finishedAt - responseEndedAt) / 1000.0);
    }
    else
        std::printf("Stop ran after %lld ms; the provider's request ended after %lld ms\n",
                    static_cast<long long>(result.stopRunMs), static_cast<long long>(result.providerEndedMs));
    std::printf("goal worst ping < 100 ms (%s): %s\n", name, result.worstPingMs < 100 ? "met" : "NOT met");
    std::printf("goal backend < 100 MB (%s): %s\n", name,
                result.peakBackendKiB * 1024 < 100LL * 1000 * 1000 ? "met" : "NOT met");
    if (!result.endedByItself)
        std::printf("goal Stop runs < 100 ms (%s): %s\n", name,
                    result.stopRunMs >= 0 && result.stopRunMs < 100 ? "met" : "NOT met");
    std::fflush(stdout);
    world.runtime->stop();
    spin(300);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int seconds = 30;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, atoi(argv[i + 1]));
    }
    run("full speed", 0, seconds);
    // 64-byte pieces (about 90 bytes on the wire) every 8 ms: about 8 KB/s of text.
    run("about 8 KB/s", 8, seconds);
    return 0;
}

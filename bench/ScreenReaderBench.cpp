// A reply streaming while a screen reader listens (run it by hand inside the test session, which has
// the accessibility bus, with Orca and speech-dispatcher installed). A window holds a line edit, a
// button and the real FloatingPanelMessagesView over a stored session; a 10,800-character reply
// streams into it through PanelState in 40-character deltas, one every 100 ms: three times with no
// screen reader and three times with Orca (speech-dispatcher's dummy output) running as a user
// runs it, in turns, and twice more with Orca writing its debug output (which makes it ask far
// more of the application, to log it), once as the machine is and once beside four busy processes.
// During those two streams the focus moves by a real Tab key (XTest) every half second (or as soon
// as the last one was spoken, when that took longer), and the time until Orca speaks the newly
// focused control is taken. Prints the process's median CPU time without and with Orca, the
// events and bytes the application sent to the accessibility bus (and answered to what was asked
// of it) during the first of the two, how often Orca found itself flooded ("DELUGE"), the Tab
// latencies and the machine's load average.
// Goals: every Tab spoken, the median within 300 ms, beside the load too; the CPU time with Orca
// within 1.5 times that without.
#include "AccessibleReading.h"
#include "AtSpiReading.h"
#include "ConversationBenchWorld.h"
#include "ScreenReader.h"
#include "WidgetBenchmarkMain.h"
#include "XTestDriver.h"
#include "conversation_view/FloatingPanelMessagesView.h"
#include "ui_kit/AccessibleEventGate.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace ConversationBenchWorld;

constexpr qsizetype kReplyLength = 10800;
constexpr qsizetype kDelta = 40;
constexpr int kDeltaIntervalMs = 100;
constexpr int kTabIntervalMs = 500;
// The busy processes beside the second stream with Orca.
constexpr int kBusyProcesses = 4;
// Streams without a reader and with one, taken in turns.
constexpr int kRounds = 3;

double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

struct StreamFigures {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    std::vector<double> tabLatenciesMs;
    int tabsUnspoken = 0;
};

// Streams the reply into the window's list from a timer; with a reader, presses Tab every half
// second and notes when the reader speaks the new focus, the stream going on meanwhile.
StreamFigures stream(World& world, QWidget& window, ScreenReader* reader) {
    StreamFigures figures;
    auto state = world.makeState();
    auto* list = new FloatingPanelMessagesView(*state, &window);
    window.layout()->addWidget(list);
    list->setInputs({720, 20, 600, true, true, ColorScheme::light});
    while (!(state->activeSessionID() == world.sessionID && !state->isLoadingSession()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    runFor(1000);
    window.activateWindow();
    runFor(500);

    const QString reply = replyText(kReplyLength, 7);
    const PanelState::SendContext context =
        commitQuestion(*state, world.sessionID, QStringLiteral("请给出完整的部署说明"));

    XTestDriver keys;
    QEventLoop loop;
    qsizetype end = 0;
    QElapsedTimer clock;
    QTimer deltas;
    deltas.setInterval(kDeltaIntervalMs);
    QObject::connect(&deltas, &QTimer::timeout, [&] {
        end = std::min(end + kDelta, reply.size());
        state->applyTextProgress(reply.left(end), context.assistantID, context);
        if (end >= reply.size())
            loop.quit();
    });
    QElapsedTimer tabClock;
    QString awaited;
    QTimer tabs;
    tabs.setInterval(kTabIntervalMs);
    tabs.setSingleShot(true);
    QTimer listen;
    listen.setInterval(5);
    QObject::connect(&tabs, &QTimer::timeout, [&] {
        reader->clear();
        QWidget* before = QApplication::focusWidget();
        tabClock.start();
        keys.key(QStringLiteral("Tab"));
        QElapsedTimer moved;
        moved.start();
        while (QApplication::focusWidget() == before && moved.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        awaited = AccessibleReading::firstSaidOf(QApplication::focusWidget());
        listen.start();
    });
    QObject::connect(&listen, &QTimer::timeout, [&] {
        const QStringList said = reader->spoken();
        const bool spoken =
            std::any_of(said.cbegin(), said.cend(), [&](const QString& line) { return line.contains(awaited); });
        if (!spoken && tabClock.elapsed() < 5000)
            return;
        if (spoken) {
            figures.tabLatenciesMs.push_back(double(tabClock.elapsed()));
        } else {
            ++figures.tabsUnspoken;
            std::printf("not spoken within 5 s: \"%s\"; said: %s\n", qPrintable(awaited),
                        qPrintable(said.join(QStringLiteral(" | "))));
        }
        listen.stop();
        tabs.start(std::max(0, kTabIntervalMs - int(tabClock.elapsed())));
    });
    const double cpuStart = processSeconds();
    clock.start();
    deltas.start();
    if (reader)
        tabs.start();
    loop.exec();
    deltas.stop();
    tabs.stop();
    listen.stop();
    state->finishPendingReply(context.assistantID, context.sessionID);
    state->renderFinalReply(reply, context.assistantID, context.sessionID, std::nullopt);
    runFor(1500);
    figures.cpuSeconds = processSeconds() - cpuStart;
    figures.wallSeconds = double(clock.elapsed()) / 1000;
    state->reloadForCurrentUser();
    delete list;
    state.reset();
    QCoreApplication::processEvents();
    return figures;
}

void BM_StreamWithScreenReader(benchmark::State& benchmarkState) {
    World& world = *new World;  // kept for the process: the store's worker outlives the run
    if (!AtSpiReading::startAccessibilityBus().isEmpty() || !ScreenReader::cannotStart().isEmpty()) {
        benchmarkState.SkipWithError(
            "needs the accessibility bus and Orca, and no other Orca of this user (run it inside the test session)");
        return;
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("screen reader bench"));
    window.resize(760, 860);
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setAccessibleName(QStringLiteral("question field"));
    layout->addWidget(field);
    auto* send = new QPushButton(QStringLiteral("Send"), &window);
    layout->addWidget(send);
    window.show();
    runFor(500);
    for (auto _ : benchmarkState) {
        // Without a reader and with Orca as a user runs it, in turns: the CPU time of each is the
        // median of its runs, which a loaded machine moves less than a single run.
        std::vector<double> off;
        std::vector<double> read;
        double wall = 0;
        for (int round = 0; round < kRounds; ++round) {
            const StreamFigures alone = stream(world, window, nullptr);
            off.push_back(alone.cpuSeconds);
            wall = alone.wallSeconds;
            ScreenReader quiet;
            ScreenReader::Options options;
            options.debugOutput = false;
            if (const QString error = quiet.start(options); !error.isEmpty()) {
                benchmarkState.SkipWithError(error.toStdString().c_str());
                return;
            }
            read.push_back(stream(world, window, nullptr).cpuSeconds);
        }
        std::sort(off.begin(), off.end());
        std::sort(read.begin(), read.end());
        // Orca with its debug output, which tells what it says and when (and asks far more of
        // the application, to log it): as the machine is, then beside the busy processes.
        ScreenReader orca;
        if (const QString error = orca.start({}); !error.isEmpty()) {
            benchmarkState.SkipWithError(error.toStdString().c_str());
            return;
        }
        AccessibilityBusCounter counter;
        counter.start();
        counter.report();
        field->setFocus();
        StreamFigures on = stream(world, window, &orca);
        const double load = BusyProcesses::loadAverage();
        const AccessibilityBusCounter::Counts bus = counter.report();
        const int deluges = orca.delugeCount();
        std::printf("events by type: %s\nasked: %s\n",
                    QJsonDocument(bus.byType).toJson(QJsonDocument::Compact).constData(),
                    QJsonDocument(bus.asked).toJson(QJsonDocument::Compact).constData());
        StreamFigures loaded;
        double busyLoad = -1;
        int busy = 0;
        {
            BusyProcesses processes(kBusyProcesses);
            busy = processes.running();
            field->setFocus();
            loaded = stream(world, window, &orca);
            busyLoad = BusyProcesses::loadAverage();
        }
        const auto tabFigures = [&](const char* prefix, StreamFigures& figures, double atLoad) {
            std::sort(figures.tabLatenciesMs.begin(), figures.tabLatenciesMs.end());
            const std::string name(prefix);
            benchmarkState.counters[name + "tabs_spoken"] = double(figures.tabLatenciesMs.size());
            benchmarkState.counters[name + "tabs_unspoken"] = figures.tabsUnspoken;
            benchmarkState.counters[name + "tab_median_ms"] =
                figures.tabLatenciesMs.empty() ? -1 : figures.tabLatenciesMs[figures.tabLatenciesMs.size() / 2];
            benchmarkState.counters[name + "tab_worst_ms"] =
                figures.tabLatenciesMs.empty() ? -1 : figures.tabLatenciesMs.back();
            benchmarkState.counters[name + "load"] = atLoad;
        };
        tabFigures("", on, load);
        tabFigures("busy_", loaded, busyLoad);
        benchmarkState.counters["busy_processes"] = busy;
        benchmarkState.counters["cpu_off_s"] = off[off.size() / 2];
        benchmarkState.counters["cpu_read_s"] = read[read.size() / 2];
        benchmarkState.counters["cpu_on_s"] = on.cpuSeconds;
        benchmarkState.counters["wall_off_s"] = wall;
        benchmarkState.counters["wall_on_s"] = on.wallSeconds;
        benchmarkState.counters["bus_events"] = double(bus.events);
        benchmarkState.counters["bus_event_bytes"] = double(bus.eventBytes);
        benchmarkState.counters["bus_answers"] = double(bus.answers);
        benchmarkState.counters["bus_answer_bytes"] = double(bus.answerBytes);
        benchmarkState.counters["orca_deluges"] = deluges;
    }
}
BENCHMARK(BM_StreamWithScreenReader)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A screen reader turns the toolkit's accessibility on; here it is on from the start, through
    // the application's own gate.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    AccessibleEventGate::install();
    return BenchmarkMain::runWithWidgets(argc, argv, [](const BenchmarkMain::Runs& runs) {
        const auto run = runs.find("BM_StreamWithScreenReader/iterations:1");
        if (run == runs.end() || BenchmarkMain::failed(run->second))
            return;
        const auto value = [&](const char* key) { return run->second.counters.at(key).value; };
        std::printf("a %lld-character reply in %lld-character deltas every %d ms:\n",
                    static_cast<long long>(kReplyLength), static_cast<long long>(kDelta), kDeltaIntervalMs);
        const double ratio = value("cpu_read_s") / std::max(value("cpu_off_s"), 1e-6);
        std::printf(
            "  process CPU time over %.0f s (median of %d): %.2f s without a screen reader, %.2f s with Orca "
            "(%.2fx); %.2f s with Orca logging for debugging (%.2fx)\n",
            value("wall_off_s"), kRounds, value("cpu_off_s"), value("cpu_read_s"), ratio, value("cpu_on_s"),
            value("cpu_on_s") / std::max(value("cpu_off_s"), 1e-6));
        for (const char* prefix : {"", "busy_"}) {
            const auto figure = [&](const char* key) { return value((std::string(prefix) + key).c_str()); };
            std::printf(
                "  Tab every %d ms, spoken by Orca%s (load average %.1f): %.0f of %.0f, median %.0f ms, "
                "worst %.0f ms\n",
                kTabIntervalMs, *prefix ? " beside four busy processes" : "", figure("load"), figure("tabs_spoken"),
                figure("tabs_spoken") + figure("tabs_unspoken"), figure("tab_median_ms"), figure("tab_worst_ms"));
        }
        std::printf(
            "  to the accessibility bus: %.0f events (%.0f bytes), %.0f answers (%.0f bytes); Orca "
            "flooded %.0f times\n",
            value("bus_events"), value("bus_event_bytes"), value("bus_answers"), value("bus_answer_bytes"),
            value("orca_deluges"));
        bool met = ratio <= 1.5;
        for (const char* prefix : {"", "busy_"}) {
            const auto figure = [&](const char* key) { return value((std::string(prefix) + key).c_str()); };
            met = met && figure("tabs_unspoken") == 0 && figure("tab_median_ms") >= 0 && figure("tab_median_ms") <= 300;
        }
        std::printf(
            "goal (every Tab spoken, median within 300 ms, also beside the load; CPU with Orca within "
            "1.5x): %s\n",
            met ? "met" : "NOT met");
    });
}

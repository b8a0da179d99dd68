// Both history sidebars over one PanelState with a long history, in a window on the display (run
// it under xvfb-run on xcb, not offscreen): the floating panel's FloatingHistorySidebarView and
// the main window's MainSidebarColumn, fed from the state as the main view feeds it. The history
// is loaded from the user's database as the application loads it. Prints, as GUI-thread time:
// the first build (both sidebars made until each has painted its rows); one history change of
// each kind a user makes (a send moves a session to the top, a new session, a rename, a
// deletion), split into the state's own work, the sidebars' and the paint that follows; one
// scroll step (a wheel notch and a page) with its paint; a resize step of both; the rounds of
// the event loop that measure the rows far from view once the lists are still; and the resident
// memory before and after. Run at 100 and at 10,000 sessions for the ratio.
// Goal at 10,000 sessions: first build, change and scroll step each < 8 ms, memory growth < 20 MB.
#include "ConversationBenchWorld.h"
#include "SessionHistorySeed.h"
#include "WidgetBenchmarkMain.h"
#include "config/LocalizationManager.h"
#include "floating_panel/FloatingHistorySidebarView.h"
#include "main_window/MainSidebarColumn.h"
#include "ui_kit/VirtualRowList.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace ConversationBenchWorld;

// The GUI-thread time at the first paint of a row of each sidebar.
class FirstPaintWatch : public QObject {
public:
    double floatingAt = 0;
    double mainAt = 0;
    bool done() const { return floatingAt > 0 && mainAt > 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const QString name = watched->objectName();
            if (floatingAt == 0 && name == QLatin1String("historySessionRow"))
                floatingAt = threadSeconds();
            if (mainAt == 0 && name == QLatin1String("sidebarSessionRow"))
                mainAt = threadSeconds();
        }
        return false;
    }
};

void feedMainSidebar(MainSidebarColumn& column, const PanelState& state) {
    // What the main view hands its sidebar on a history change.
    MainSidebarColumn::Inputs inputs = column.inputs();
    inputs.width = 280;
    inputs.sessions = state.sessionHistory();
    inputs.fontSize = state.uiFontSize();
    column.setInputs(inputs);
}

void processFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The state over a world whose store holds `count` sessions, its history loaded.
struct History {
    World* world = nullptr;
    std::unique_ptr<LocalizationManager> localization;
    std::unique_ptr<PanelState> state;
};

History& history(int count) {
    static std::map<int, History> histories;
    History& h = histories[count];
    if (h.state)
        return h;
    h.world = new World;  // kept for the process: the store's worker outlives the run
    // The world's store already holds one long session.
    SessionHistorySeed::write(h.world->dir.filePath(QStringLiteral("data/users/bench-user/chat_sessions.sqlite3")),
                              count - 1, QDateTime::currentDateTimeUtc().addDays(-1));
    h.localization = std::make_unique<LocalizationManager>(*h.world->settings, [] { return QStringList{}; });
    h.localization->setLanguage(AppLanguage::zhHans);
    h.state = h.world->makeState();
    while (h.state->sessionHistory().size() < count)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    processFor(300);
    return h;
}

// What an application has before a sidebar shows: the display connection, the fonts (Chinese
// and Japanese included) and the styles, loaded outside the timed runs.
void warmUp() {
    History& h = history(100);
    QWidget window;
    window.resize(600, 700);
    auto* layout = new QHBoxLayout(&window);
    auto* floating = new FloatingHistorySidebarView(*h.state, *h.localization);
    auto* main = new MainSidebarColumn(*h.localization);
    layout->addWidget(floating);
    layout->addWidget(main);
    feedMainSidebar(*main, *h.state);
    window.show();
    processFor(400);
}

// Every sample of a figure over the runs; the summary gives the median and the worst.
using Samples = std::map<std::string, std::vector<double>>;

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_HistorySidebars(benchmark::State& benchmarkState) {
    const int count = int(benchmarkState.range(0));
    warmUp();
    History& h = history(count);
    PanelState& state = *h.state;
    // Marks the start of the sidebars' reaction to a history change: connected before theirs.
    double reactionStart = 0;
    QObject::connect(&state, &PanelState::sessionHistoryChanged, &state, [&] { reactionStart = threadSeconds(); });

    Samples samples;
    const auto add = [&](const std::string& name, double value) { samples[name].push_back(value); };
    double rssBefore = 0;
    double rssAfter = 0;
    int builtRows = 0;
    int createdRows = 0;
    for (auto _ : benchmarkState) {
        QWidget window;
        window.resize(640, 760);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.show();
        processFor(200);
        rssBefore = memoryKB().first;

        // First build: both sidebars made and shown until each has painted its rows.
        FirstPaintWatch watch;
        qApp->installEventFilter(&watch);
        const double buildStart = threadSeconds();
        auto* floating = new FloatingHistorySidebarView(state, *h.localization, &window);
        floating->setInputs({300, ColorScheme::light});
        const double floatingBuilt = threadSeconds();
        auto* main = new MainSidebarColumn(*h.localization, &window);
        feedMainSidebar(*main, state);
        const double mainBuilt = threadSeconds();
        layout->addWidget(floating);
        layout->addWidget(main);
        layout->addStretch(1);
        while (!watch.done())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double painted = std::max(watch.floatingAt, watch.mainAt);
        const double firstBuildMs = (painted - buildStart) * 1e3;
        add("first_build", firstBuildMs);
        add("floating_build", (floatingBuilt - buildStart) * 1e3);
        add("main_build", (mainBuilt - floatingBuilt) * 1e3);
        add("first_paint", (painted - mainBuilt) * 1e3);
        qApp->removeEventFilter(&watch);

        // The sidebars' share of a change ends after the main sidebar's feed, connected last.
        double sidebarsMs = 0;
        auto feed = QObject::connect(&state, &PanelState::sessionHistoryChanged, main, [&] {
            feedMainSidebar(*main, state);
            sidebarsMs = (threadSeconds() - reactionStart) * 1e3;
        });
        processFor(100);

        // Still: the rows far from view are measured in slices, one per round of the event loop. A
        // round is one pass over the pending events: with a time limit, processEvents would run
        // round after round until the limit passed and count several slices as one.
        while (!floating->list()->isFullyMeasured() || !main->sessionList()->isFullyMeasured()) {
            const double start = threadSeconds();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            add("slice", (threadSeconds() - start) * 1e3);
        }

        // History changes, each with the paint it causes.
        const SessionHistory sessions = state.sessionHistory();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QUuid fresh = QUuid::createUuid();
        const std::vector<std::pair<std::string, std::function<void()>>> changes = {
            {"send",
             [&] {
                 const ChatSessionSummary& moved = sessions[sessions.size() / 2];
                 state.upsertSessionSummary(moved.id, moved.title, moved.createdAt, now);
             }},
            {"new", [&] { state.upsertSessionSummary(fresh, QStringLiteral("新对话"), now, now.addSecs(1)); }},
            {"rename",
             [&] {
                 const ChatSessionSummary renamed = state.sessionHistory()[2];
                 state.upsertSessionSummary(renamed.id,
                                            QStringLiteral("重命名后的会话标题，比原来长得多，要占两行才放得下"),
                                            renamed.createdAt, renamed.updatedAt);
             }},
            {"delete", [&] { state.removeSessionLocally(state.sessionHistory()[4].id); }},
        };
        for (const auto& [kind, change] : changes) {
            sidebarsMs = 0;
            const double start = threadSeconds();
            change();
            const double changed = threadSeconds();
            QCoreApplication::processEvents();
            const double end = threadSeconds();
            add("change_" + kind, (end - start) * 1e3);
            add("change_" + kind + "_state", (changed - start) * 1e3 - sidebarsMs);
            add("change_" + kind + "_sidebars", sidebarsMs);
            add("change_" + kind + "_paint", (end - changed) * 1e3);
            processFor(50);
        }

        // Scroll steps: wheel notches down and pages down, each with its paint.
        for (VirtualRowList* list : {floating->list(), main->sessionList()}) {
            for (int step = 0; step < 40; ++step) {
                const QPointF at(list->viewport()->width() / 2.0, list->viewport()->height() / 2.0);
                QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                const double start = threadSeconds();
                QApplication::sendEvent(list->viewport(), &wheel);
                QCoreApplication::processEvents();
                add("wheel", (threadSeconds() - start) * 1e3);
            }
            for (int step = 0; step < 40; ++step) {
                const double start = threadSeconds();
                list->setScrollOffset(list->scrollOffset() + list->viewport()->height());
                QCoreApplication::processEvents();
                add("page", (threadSeconds() - start) * 1e3);
            }
        }
        // Resize steps: both columns a point wider, as a drag on their strips makes them.
        for (int step = 1; step <= 20; ++step) {
            const double start = threadSeconds();
            floating->setInputs({300.0 + step, ColorScheme::light});
            MainSidebarColumn::Inputs inputs = main->inputs();
            inputs.width = 280 + step;
            main->setInputs(inputs);
            QCoreApplication::processEvents();
            add("resize", (threadSeconds() - start) * 1e3);
        }
        processFor(200);
        builtRows = int(floating->list()->builtRows().size() + main->sessionList()->builtRows().size());
        createdRows = floating->list()->createdRowCount() + main->sessionList()->createdRowCount();
        rssAfter = std::max(rssAfter, memoryKB().first);

        QObject::disconnect(feed);
        delete floating;
        delete main;
        // The store is left as it was: the changes above were never saved.
        state.reloadForCurrentUser();
        while (state.sessionHistory().size() < count)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        processFor(200);
        benchmarkState.SetIterationTime(firstBuildMs / 1e3);
    }
    auto& counters = benchmarkState.counters;
    for (const auto& [name, values] : samples) {
        counters[name + "_med"] = median(values);
        counters[name + "_max"] = *std::max_element(values.begin(), values.end());
    }
    counters["rss_before_kb"] = rssBefore;
    counters["rss_after_kb"] = rssAfter;
    counters["built_rows"] = builtRows;
    counters["created_rows"] = createdRows;
}
BENCHMARK(BM_HistorySidebars)->Arg(100)->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchmarkMain::runWithWidgets(argc, argv, [](const BenchmarkMain::Runs& runs) {
        const auto small = runs.find("BM_HistorySidebars/100/iterations:5/manual_time");
        const auto large = runs.find("BM_HistorySidebars/10000/iterations:5/manual_time");
        if (small == runs.end() || large == runs.end())
            return;
        const auto value = [](const auto& run, const std::string& key) {
            const auto found = run->second.counters.find(key);
            return found == run->second.counters.end() ? 0.0 : found->second.value;
        };
        std::printf("both history sidebars on one PanelState, GUI-thread time in ms (median / worst of 5 runs):\n");
        std::printf("  %-50s %17s %17s %6s\n", "", "100 sessions", "10,000 sessions", "ratio");
        const auto line = [&](const char* label, const std::string& key) {
            const double a = value(small, key + "_med"), b = value(large, key + "_med");
            std::printf("  %-50s %8.3f /%7.3f %8.3f /%7.3f %6.2f\n", label, a, value(small, key + "_max"), b,
                        value(large, key + "_max"), a > 0 ? b / a : 0.0);
        };
        line("first build, both to their first paint", "first_build");
        line("  floating sidebar made", "floating_build");
        line("  main sidebar made and fed", "main_build");
        line("  shown, laid out, rows for the views built, painted", "first_paint");
        for (const char* kind : {"send", "new", "rename", "delete"}) {
            const std::string key = std::string("change_") + kind;
            line((std::string("change '") + kind + "': state, sidebars and paint").c_str(), key);
            line("  the state's own work (PanelState)", key + "_state");
            line("  both sidebars", key + "_sidebars");
            line("  the paint that follows", key + "_paint");
        }
        line("scroll step: a wheel notch with its paint", "wheel");
        line("scroll step: a page with its paint", "page");
        line("resize step: both a point wider, with the paint", "resize");
        line("measuring far rows once still: one event-loop round", "slice");
        std::printf("  %-50s %17.0f %17.0f\n", "row widgets built at the end, both sidebars",
                    value(small, "built_rows"), value(large, "built_rows"));
        std::printf("  %-50s %17.0f %17.0f\n", "row widgets ever made, both sidebars", value(small, "created_rows"),
                    value(large, "created_rows"));
        const auto growth = [&](const auto& run) {
            return (value(run, "rss_after_kb") - value(run, "rss_before_kb")) / 1024;
        };
        std::printf("  %-50s %17.1f %17.1f\n", "resident memory growth (MB)", growth(small), growth(large));
        double worstChange = 0;
        for (const char* kind : {"send", "new", "rename", "delete"})
            worstChange = std::max(worstChange, value(large, std::string("change_") + kind + "_max"));
        const bool met = value(large, "first_build_max") < 8 && worstChange < 8 && value(large, "wheel_max") < 8 &&
                         value(large, "page_max") < 8 && growth(large) < 20;
        std::printf("goal at 10,000, worst runs (first build, change, scroll step < 8 ms; memory growth < 20 MB): %s\n",
                    met ? "met" : "NOT met");
        double worstSidebars = 0;
        for (const char* kind : {"send", "new", "rename", "delete"})
            worstSidebars = std::max(worstSidebars, value(large, std::string("change_") + kind + "_sidebars_max") +
                                                        value(large, std::string("change_") + kind + "_paint_max"));
        const bool sidebarsMet = value(large, "first_build_max") < 8 && worstSidebars < 8 &&
                                 value(large, "wheel_max") < 8 && value(large, "page_max") < 8 && growth(large) < 20;
        std::printf("the same without the state's own work on a change (the sidebars and the paint): %s\n",
                    sidebarsMet ? "met" : "NOT met");
    });
}

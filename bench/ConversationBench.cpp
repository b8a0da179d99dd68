// Opening a long session and streaming a long reply into it, through PanelState over a real
// session store: a session of 2,000 stored messages is opened (its newest page shown, its
// replies pre-rendered on the pool), then a 20,000-character reply arrives in deltas of 48
// characters, the size at which the backend client hands text on. Prints the time to the
// first page, the worst cost of one delta on the GUI thread and the memory taken.
// Goal: first page under 20 ms, no delta above 2 ms.
#include "BenchmarkMain.h"
#include "ConversationBenchWorld.h"

#include <QGuiApplication>

#include <algorithm>
#include <memory>

namespace {

using namespace ConversationBenchWorld;

constexpr qsizetype kReplyLength = 20000;
constexpr qsizetype kDelta = 48;

World& world() {
    static World* instance = new World;
    return *instance;
}

void BM_OpenLongSessionAndStreamReply(benchmark::State& benchmarkState) {
    World& w = world();
    double worstFirstPageMs = 0;
    double worstDeltaMs = 0;
    double totalSeconds = 0;
    double rssGrowthKB = 0;
    const QString reply = replyText(kReplyLength, 9000);
    for (auto _ : benchmarkState) {
        const double rssBefore = memoryKB().first;
        QElapsedTimer clock;
        clock.start();
        auto state = w.makeState();
        while (!(state->activeSessionID() == w.sessionID && !state->isLoadingSession() &&
                 state->messages().size() == PanelState::sessionPageSize))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double firstPageMs = double(clock.nsecsElapsed()) / 1e6;
        worstFirstPageMs = std::max(worstFirstPageMs, firstPageMs);

        // A committed send, then the reply's deltas while the page's replies pre-render.
        const PanelState::SendContext context = commitQuestion(*state, w.sessionID, QStringLiteral("go on"));
        for (qsizetype end = kDelta;; end += kDelta) {
            const QString sofar = reply.left(std::min(end, reply.size()));
            const double start = threadSeconds();
            state->applyTextProgress(sofar, context.assistantID, context);
            QCoreApplication::processEvents();
            worstDeltaMs = std::max(worstDeltaMs, (threadSeconds() - start) * 1e3);
            if (end >= reply.size())
                break;
        }
        const double start = threadSeconds();
        state->finishPendingReply(context.assistantID, context.sessionID);
        state->renderFinalReply(reply, context.assistantID, context.sessionID, std::nullopt);
        worstDeltaMs = std::max(worstDeltaMs, (threadSeconds() - start) * 1e3);
        QThreadPool::globalInstance()->waitForDone();
        totalSeconds += double(clock.nsecsElapsed()) / 1e9;
        rssGrowthKB = std::max(rssGrowthKB, memoryKB().first - rssBefore);
        // Leaves the store as it was: the sent messages are never saved.
        state->reloadForCurrentUser();
        state.reset();
        QCoreApplication::processEvents();
        benchmarkState.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    benchmarkState.counters["first_page_ms"] = worstFirstPageMs;
    benchmarkState.counters["worst_delta_ms"] = worstDeltaMs;
    benchmarkState.counters["rss_growth_kb"] = rssGrowthKB;
    benchmarkState.counters["peak_rss_kb"] = memoryKB().second;
}
BENCHMARK(BM_OpenLongSessionAndStreamReply)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchmarkMain::SummaryReporter reporter([](const BenchmarkMain::Runs& runs) {
        const auto run = runs.find("BM_OpenLongSessionAndStreamReply/iterations:5/manual_time");
        if (run == runs.end())
            return;
        const auto value = [&](const char* key) { return run->second.counters.at(key).value; };
        std::printf("session of %d stored messages, reply of %lld characters in %lld-character deltas:\n",
                    kStoredMessages, static_cast<long long>(kReplyLength), static_cast<long long>(kDelta));
        std::printf("  time to first page (worst of 5): %8.2f ms\n", value("first_page_ms"));
        std::printf("  worst delta on the GUI thread:   %8.3f ms\n", value("worst_delta_ms"));
        std::printf("  memory: growth per run %.0f kB, peak resident %.0f kB\n", value("rss_growth_kb"),
                    value("peak_rss_kb"));
        std::printf("goal (first page < 20 ms, no delta > 2 ms): %s\n",
                    value("first_page_ms") < 20 && value("worst_delta_ms") <= 2 ? "met" : "NOT met");
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

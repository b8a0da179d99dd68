// The message list in a window on the display (run it under xvfb-run on xcb, not offscreen):
// the real FloatingPanelMessagesView opens the stored session of 2,000 messages, then a
// 20,000-character reply (headings, lists, code, copy blocks and a 40-row table) streams
// through PanelState in 48-character deltas and finishes. Prints the time until the newest
// bubble is first painted, the worst GUI-thread cost of one delta including the list's layout
// and the paint it causes (also over the first and the last 2,000 characters), the finishing
// step, and the resident memory before, after opening and after streaming. The display, fonts
// and styles are warmed up first, as an application has them before it opens a session.
// Goal: first page < 50 ms in the worst of 5 runs and < 35 ms in their median, worst delta < 8 ms
// (a 120 Hz frame), memory growth < 60 MB.
//
// Then replies of 20,000 and 100,000 characters, alike from start to end (sections with and
// without tables, paragraphs only), stream in 10-character pieces, and the GUI thread's time per piece (the state,
// the list's update and the paint) is reported as the median of all pieces and the median and
// worst of the first and the last 200. A piece must cost the same at the end of a long reply as
// at its start.
// Goal: the last 200 within 1.5x the first 200 (medians), the median at 20,000 characters
// <= 0.62 ms.
//
// Under valgrind --tool=callgrind, the first and the last 200 pieces of the first run are counted
// and dumped apart ("first 200 pieces", "last 200 pieces"). Count only the pieces' own work with
//   valgrind --tool=callgrind --separate-threads=yes --collect-atstart=no --toggle-collect='*streamDelta*'
// (the session's pre-render runs on other threads; the bench's own copies of the text stay out).
#include "ConversationBenchWorld.h"
#include "WidgetBenchmarkMain.h"
#include "conversation_view/FloatingPanelMessagesView.h"
#include "conversation_view/MessageBubble.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"

#include <QEvent>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#define RUNNING_ON_VALGRIND 0
#endif

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace ConversationBenchWorld;

constexpr qsizetype kReplyLength = 20000;
constexpr qsizetype kDelta = 48;
constexpr qsizetype kEdge = 2000;
constexpr qsizetype kPiece = 10;
constexpr int kEdgePieces = 200;
// Under valgrind one run is enough: its counts do not vary.
int pieceRuns() {
    return RUNNING_ON_VALGRIND ? 1 : 3;
}
const int kPieceRuns = pieceRuns();

QString tableText(int rows) {
    QString text = QStringLiteral("| 参数 | 默认值 | 说明 |\n|---|:---:|---|\n");
    for (int i = 1; i <= rows; ++i)
        text += QStringLiteral("| option_%1 | %2 | 第 %1 项设置，影响服务的行为 |\n").arg(i).arg(i * 10);
    return text + QLatin1Char('\n');
}

// Numbered sections of a heading, a paragraph, a list, a code block, a copy block and, with
// `withTables`, a small table, to `length` characters: alike from the start to the end, so that
// the first and the last pieces of a streamed reply do the same kind of work.
QString sectionsReply(qsizetype length, bool withTables) {
    QString text;
    for (int n = 1; text.size() < length; ++n) {
        text += QStringLiteral(
                    "## %1. 第 %1 步\n\n确认 **配置文件** 存在，并且 `service` 可以读取它。\n\n"
                    "- **端口**：默认 8080\n- **线程**：同时运行的数量\n\n"
                    "```yaml\nservice:\n  port: 8080\n  workers: %1\n```\n\n")
                    .arg(n);
        if (withTables)
            text += QStringLiteral("| 参数 | 默认值 |\n|---|---|\n| port | 8080 |\n| workers | %1 |\n\n").arg(n);
        text +=
            QStringLiteral("配置完成后，请运行检查命令。\n\n<zumvel_copy>service --check %1</zumvel_copy>\n\n").arg(n);
    }
    return text.left(length);
}

// Paragraphs only, to `length` characters: the whole reply is one text.
QString proseReply(qsizetype length) {
    QString text;
    for (int n = 1; text.size() < length; ++n)
        text += QStringLiteral(
                    "第 %1 段：确认配置文件存在，并且服务可以读取它。完成后请运行检查命令，确认没有错误，"
                    "然后重新启动服务。The service reads the file only when it starts.\n\n")
                    .arg(n);
    return text.left(length);
}

// A 40-row table first, then the sections.
QString streamedReply(qsizetype length = kReplyLength) {
    const QString text = QStringLiteral("# 部署说明\n\n下面是完整的配置步骤。\n\n") + tableText(40);
    return (text + sectionsReply(length, false)).left(length);
}

// The stored session's world, made once for the process: the store's worker outlives the runs.
World& sharedWorld() {
    static World* world = new World;
    return *world;
}

// Notes the first paint of the bubble of one message.
class FirstPaintWatch : public QObject {
public:
    std::optional<QUuid> target;
    std::optional<qint64> paintedAtNs;
    double cpuAtPage = 0;
    double cpuAtPaint = 0;
    QElapsedTimer* clock = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && target && !paintedAtNs) {
            if (auto* bubble = qobject_cast<MessageBubble*>(watched);
                bubble && bubble->inputs().message.id == *target) {
                paintedAtNs = clock->nsecsElapsed();
                cpuAtPaint = threadSeconds();
            }
        }
        return false;
    }
};

// What an application has done before it opens a session: the display connection, the fonts
// (Chinese included) and the styles are loaded once, outside the timed runs.
void warmUp(const QString& sample) {
    ConversationTextSelectionCoordinator coordinator;
    QWidget window;
    window.resize(760, 400);
    auto* bubble = new MessageBubble(&coordinator, &window);
    MessageBubbleInputs inputs;
    inputs.message.id = QUuid::createUuid();
    inputs.message.role = ChatMessage::Role::assistant;
    inputs.message.text = sample.left(1500);
    inputs.contentWidth = 720;
    bubble->setInputs(inputs);
    bubble->arrange(720);
    window.show();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop for a while: the scroll to the end and the pre-render settle.
void spinFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void waitForPage(const World& w, const PanelState& state) {
    while (!(state.activeSessionID() == w.sessionID && !state.isLoadingSession() &&
             state.messages().size() == PanelState::sessionPageSize))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Sends a question into the opened session; the reply streams under the returned context.
PanelState::SendContext startReply(const World& w, PanelState& state) {
    const PanelState::SendContext context = commitQuestion(state, w.sessionID, QStringLiteral("请给出完整的部署说明"));
    QCoreApplication::processEvents();
    return context;
}

// One streamed delta: the GUI thread's time for the state, the list's update in its signal and
// the paint that follows, and for the paint alone, in ms.
struct DeltaCost {
    double totalMs = 0;
    double paintMs = 0;
};

[[gnu::noinline]] DeltaCost streamDelta(PanelState& state, const PanelState::SendContext& context,
                                        const QString& sofar) {
    const double start = threadSeconds();
    state.applyTextProgress(sofar, context.assistantID, context);
    const double paintStart = threadSeconds();
    // The list has laid itself out in the signal; this paints what changed.
    QCoreApplication::processEvents();
    const double end = threadSeconds();
    return {(end - start) * 1e3, (end - paintStart) * 1e3};
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

struct Figures {
    double firstPageMs = 0;
    double pageLoadedMs = 0;
    double listPartMs = 0;
    double worstDeltaMs = 0;
    double worstLayoutMs = 0;
    double worstPaintMs = 0;
    double worstFirstDeltaMs = 0;
    double worstLastDeltaMs = 0;
    double finishMs = 0;
    double rssBeforeKB = 0;
    double rssOpenedKB = 0;
    double rssStreamedKB = 0;
};

void BM_MessageListOpenAndStream(benchmark::State& benchmarkState) {
    World& w = sharedWorld();
    const QString reply = streamedReply();
    warmUp(reply);
    Figures worst;
    std::vector<double> firstPages;
    for (auto _ : benchmarkState) {
        Figures run;
        run.rssBeforeKB = memoryKB().first;
        QElapsedTimer clock;
        FirstPaintWatch watch;
        watch.clock = &clock;
        qApp->installEventFilter(&watch);
        clock.start();
        auto state = w.makeState();
        // When the state publishes the page: the rest is the list's.
        QObject::connect(state.get(), &PanelState::messagesChanged, state.get(), [&] {
            if (run.pageLoadedMs == 0 && state->messages().size() == PanelState::sessionPageSize) {
                run.pageLoadedMs = double(clock.nsecsElapsed()) / 1e6;
                watch.cpuAtPage = threadSeconds();
            }
        });
        // Around the list's own reaction to each delta: connected before and after it.
        double listStart = 0;
        double listMs = 0;
        QObject::connect(state.get(), &PanelState::activeStreamingAssistantMessageChanged, state.get(),
                         [&] { listStart = threadSeconds(); });
        QWidget window;
        window.resize(760, 860);
        auto* list = new FloatingPanelMessagesView(*state, &window);
        QObject::connect(state.get(), &PanelState::activeStreamingAssistantMessageChanged, state.get(),
                         [&] { listMs = (threadSeconds() - listStart) * 1e3; });
        list->setGeometry(window.rect());
        list->setInputs({720, 20, 860, true, true, ColorScheme::light});
        window.show();
        waitForPage(w, *state);
        watch.target = state->messages().last().id;
        while (!watch.paintedAtNs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        run.firstPageMs = double(*watch.paintedAtNs) / 1e6;
        run.listPartMs = (watch.cpuAtPaint - watch.cpuAtPage) * 1e3;
        qApp->removeEventFilter(&watch);
        // Let the scroll to the end and the pre-render settle before streaming.
        spinFor(500);
        run.rssOpenedKB = memoryKB().first;

        const PanelState::SendContext context = startReply(w, *state);
        for (qsizetype end = kDelta;; end += kDelta) {
            const QString sofar = reply.left(std::min(end, reply.size()));
            listMs = 0;
            const DeltaCost cost = streamDelta(*state, context, sofar);
            const double ms = cost.totalMs;
            run.worstLayoutMs = std::max(run.worstLayoutMs, listMs);
            run.worstPaintMs = std::max(run.worstPaintMs, cost.paintMs);
            run.worstDeltaMs = std::max(run.worstDeltaMs, ms);
            if (end <= kEdge)
                run.worstFirstDeltaMs = std::max(run.worstFirstDeltaMs, ms);
            if (end >= reply.size() - kEdge)
                run.worstLastDeltaMs = std::max(run.worstLastDeltaMs, ms);
            if (end >= reply.size())
                break;
        }
        const double finishStart = threadSeconds();
        state->finishPendingReply(context.assistantID, context.sessionID);
        state->renderFinalReply(reply, context.assistantID, context.sessionID, std::nullopt);
        QCoreApplication::processEvents();
        run.finishMs = (threadSeconds() - finishStart) * 1e3;
        run.rssStreamedKB = memoryKB().first;

        firstPages.push_back(run.firstPageMs);
        worst.firstPageMs = std::max(worst.firstPageMs, run.firstPageMs);
        worst.pageLoadedMs = std::max(worst.pageLoadedMs, run.pageLoadedMs);
        worst.listPartMs = std::max(worst.listPartMs, run.listPartMs);
        worst.worstDeltaMs = std::max(worst.worstDeltaMs, run.worstDeltaMs);
        worst.worstLayoutMs = std::max(worst.worstLayoutMs, run.worstLayoutMs);
        worst.worstPaintMs = std::max(worst.worstPaintMs, run.worstPaintMs);
        worst.worstFirstDeltaMs = std::max(worst.worstFirstDeltaMs, run.worstFirstDeltaMs);
        worst.worstLastDeltaMs = std::max(worst.worstLastDeltaMs, run.worstLastDeltaMs);
        worst.finishMs = std::max(worst.finishMs, run.finishMs);
        worst.rssBeforeKB = run.rssBeforeKB;
        worst.rssOpenedKB = std::max(worst.rssOpenedKB, run.rssOpenedKB);
        worst.rssStreamedKB = std::max(worst.rssStreamedKB, run.rssStreamedKB);
        // Leaves the store as it was: the sent messages are never saved.
        state->reloadForCurrentUser();
        delete list;
        state.reset();
        QCoreApplication::processEvents();
        benchmarkState.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    benchmarkState.counters["first_page_ms"] = worst.firstPageMs;
    benchmarkState.counters["first_page_median_ms"] = median(firstPages);
    benchmarkState.counters["page_loaded_ms"] = worst.pageLoadedMs;
    benchmarkState.counters["list_part_ms"] = worst.listPartMs;
    benchmarkState.counters["worst_delta_ms"] = worst.worstDeltaMs;
    benchmarkState.counters["worst_layout_ms"] = worst.worstLayoutMs;
    benchmarkState.counters["worst_paint_ms"] = worst.worstPaintMs;
    benchmarkState.counters["worst_first_delta_ms"] = worst.worstFirstDeltaMs;
    benchmarkState.counters["worst_last_delta_ms"] = worst.worstLastDeltaMs;
    benchmarkState.counters["finish_ms"] = worst.finishMs;
    benchmarkState.counters["rss_before_kb"] = worst.rssBeforeKB;
    benchmarkState.counters["rss_opened_kb"] = worst.rssOpenedKB;
    benchmarkState.counters["rss_streamed_kb"] = worst.rssStreamedKB;
}
BENCHMARK(BM_MessageListOpenAndStream)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The kinds of streamed replies: sections with a table each (the reply goes through the table
// accumulator), sections without (the text accumulator), and paragraphs only (one text).
enum ReplyKind { withoutTables = 0, withTables = 1, prose = 2 };

// A reply of range(0) characters of the kind range(1), streamed in 10-character pieces into the
// list of the opened session; the GUI thread's time per piece, its first and its last 200 pieces
// apart.
void BM_MessageListStreamPieces(benchmark::State& benchmarkState) {
    World& w = sharedWorld();
    const qsizetype length = benchmarkState.range(0);
    const auto kind = ReplyKind(benchmarkState.range(1));
    const QString reply = kind == prose ? proseReply(length) : sectionsReply(length, kind == withTables);
    warmUp(reply);
    std::vector<double> all, first, last;
    bool counted = false;
    for (auto _ : benchmarkState) {
        auto state = w.makeState();
        QWidget window;
        window.resize(760, 860);
        auto* list = new FloatingPanelMessagesView(*state, &window);
        list->setGeometry(window.rect());
        list->setInputs({720, 20, 860, true, true, ColorScheme::light});
        window.show();
        waitForPage(w, *state);
        spinFor(500);

        const PanelState::SendContext context = startReply(w, *state);
        // The question's scroll into place runs out first: its frames are no piece's work.
        spinFor(FloatingPanelMessagesView::questionAnchorRepeatMs +
                FloatingPanelMessagesView::questionAnchorRepeatAnimationMs + 300);
        const qsizetype pieces = (reply.size() + kPiece - 1) / kPiece;
        QElapsedTimer clock;
        clock.start();
        for (qsizetype piece = 0; piece < pieces; ++piece) {
            const bool edge = piece < kEdgePieces || piece >= pieces - kEdgePieces;
            const QString sofar = reply.left((piece + 1) * kPiece);
            // Under callgrind the first run's edges are counted, each dumped apart.
            if (!counted && (piece == 0 || piece == pieces - kEdgePieces))
                CALLGRIND_ZERO_STATS;
            const double ms = streamDelta(*state, context, sofar).totalMs;
            if (!counted && piece == kEdgePieces - 1)
                CALLGRIND_DUMP_STATS_AT("first 200 pieces");
            all.push_back(ms);
            if (edge)
                (piece < kEdgePieces ? first : last).push_back(ms);
        }
        if (!counted) {
            CALLGRIND_DUMP_STATS_AT("last 200 pieces");
            counted = true;
        }
        benchmarkState.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state->reloadForCurrentUser();
        delete list;
        state.reset();
        QCoreApplication::processEvents();
    }
    benchmarkState.counters["piece_median_ms"] = median(all);
    benchmarkState.counters["first_median_ms"] = median(first);
    benchmarkState.counters["first_worst_ms"] = first.empty() ? 0 : *std::max_element(first.begin(), first.end());
    benchmarkState.counters["last_median_ms"] = median(last);
    benchmarkState.counters["last_worst_ms"] = last.empty() ? 0 : *std::max_element(last.begin(), last.end());
}
BENCHMARK(BM_MessageListStreamPieces)
    ->Args({20000, withTables})
    ->Args({100000, withTables})
    ->Args({20000, withoutTables})
    ->Args({100000, withoutTables})
    ->Args({20000, prose})
    ->Args({100000, prose})
    ->Iterations(kPieceRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void summarisePieces(const BenchmarkMain::Runs& runs) {
    const std::pair<ReplyKind, const char*> kinds[] = {
        {withTables, "sections with tables"}, {withoutTables, "sections without tables"}, {prose, "paragraphs only"}};
    for (const auto& [kind, kindName] : kinds) {
        bool met = true;
        bool any = false;
        for (const qsizetype length : {20000, 100000}) {
            const auto run =
                runs.find("BM_MessageListStreamPieces/" + std::to_string(length) + "/" + std::to_string(int(kind)) +
                          "/iterations:" + std::to_string(kPieceRuns) + "/manual_time");
            if (run == runs.end())
                continue;
            any = true;
            const auto value = [&](const char* key) { return run->second.counters.at(key).value; };
            const double ratio = value("last_median_ms") / std::max(value("first_median_ms"), 1e-6);
            std::printf(
                "reply of %lld characters (%s) in %lld-character pieces, GUI-thread time per piece (%d runs):\n"
                "  median %.3f ms; first %d pieces: median %.3f ms, worst %.3f ms; last %d: median %.3f ms, "
                "worst %.3f ms (last/first %.2fx)\n",
                static_cast<long long>(length), kindName, static_cast<long long>(kPiece), kPieceRuns,
                value("piece_median_ms"), kEdgePieces, value("first_median_ms"), value("first_worst_ms"), kEdgePieces,
                value("last_median_ms"), value("last_worst_ms"), ratio);
            met = met && ratio <= 1.5 && (length != 20000 || value("piece_median_ms") <= 0.62);
        }
        if (any)
            std::printf(
                "goal for %s (last 200 within 1.5x the first 200, median at 20,000 characters <= 0.62 ms): %s\n\n",
                kindName, met ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return BenchmarkMain::runWithWidgets(argc, argv, [](const BenchmarkMain::Runs& runs) {
        summarisePieces(runs);
        const auto run = runs.find("BM_MessageListOpenAndStream/iterations:5/manual_time");
        if (run == runs.end())
            return;
        const auto value = [&](const char* key) { return run->second.counters.at(key).value; };
        std::printf(
            "message list in a window, session of %d stored messages, reply of %lld characters in "
            "%lld-character deltas (worst of 5 runs):\n",
            kStoredMessages, static_cast<long long>(kReplyLength), static_cast<long long>(kDelta));
        std::printf("  time to the first page drawn:        %8.2f ms (median %.2f ms)\n", value("first_page_ms"),
                    value("first_page_median_ms"));
        std::printf("    the state's page published after:  %8.2f ms\n", value("page_loaded_ms"));
        std::printf("    the list's GUI-thread time to paint: %6.2f ms\n", value("list_part_ms"));
        std::printf("  worst delta, GUI-thread time (state, layout and paint): %8.3f ms\n", value("worst_delta_ms"));
        std::printf("    the list's own update, worst:      %8.3f ms\n", value("worst_layout_ms"));
        std::printf("    the paint that follows, worst:     %8.3f ms\n", value("worst_paint_ms"));
        std::printf("    over the first 2,000 characters:   %8.3f ms\n", value("worst_first_delta_ms"));
        std::printf("    over the last 2,000 characters:    %8.3f ms\n", value("worst_last_delta_ms"));
        std::printf("  finishing step, GUI-thread time:     %8.2f ms\n", value("finish_ms"));
        const double before = value("rss_before_kb"), opened = value("rss_opened_kb"),
                     streamed = value("rss_streamed_kb");
        std::printf(
            "  resident memory: before %.1f MB, after opening %.1f MB, after streaming %.1f MB "
            "(growth %.1f MB)\n",
            before / 1024, opened / 1024, streamed / 1024, (streamed - before) / 1024);
        const bool met = value("first_page_ms") < 50 && value("first_page_median_ms") < 35 &&
                         value("worst_delta_ms") < 8 && (streamed - before) < 60 * 1024;
        std::printf("goal (first page < 50 ms, median < 35 ms, worst delta < 8 ms, memory growth < 60 MB): %s\n",
                    met ? "met" : "NOT met");
    });
}

// A realistic reply streamed in 20-character deltas through segment choice,
// parsing and building, as the message bubble does it: per delta the segments
// of the text so far, then the styled text of every regular and copy-body
// segment and the card text of every code segment (tables are drawn natively).
// Measured at 2,000 and at 20,000 characters, beside a baseline that parses
// the whole text again at every delta. The deltas of 30 rounds are judged by
// their 95th percentile: the worst of 1,000 deltas is higher than the worst of
// 100 by chance alone (one unlucky delta among ten times as many). Goal: the
// p95 delta at 20,000 characters at most 2 ms and at most 1.5 times the p95
// delta at 2,000.
#include "markdown/AssistantSegmentChooser.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/MarkdownBlockParser.h"

#include "BenchmarkMain.h"
#include "MachineLoad.h"

#include <QGuiApplication>
#include <QHash>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

constexpr qsizetype kDelta = 20;

// Sections of a long, realistic answer; numbered so that repeats differ.
QString section(int n) {
    return QStringLiteral(
               "## %1. Step %1: configure the service\n\n"
               "Before you start, make sure the **configuration file** exists and that the `service` user can read "
               "it. The defaults work for most setups -- but see https://example.com/docs/%1 for the details.\n\n"
               "- **Port**: the port the service listens on, 8080 by default\n"
               "- **Workers**: how many requests run at once\n"
               "- Logging level, one of `debug`, `info` or `warn`\n"
               "  - nested option %1\n\n"
               "```yaml\nservice:\n  port: 8080\n  workers: %1\n  log: info\n```\n\n"
               "| Setting | Default | Notes |\n|---|:-:|---:|\n| port | 8080 | any free port |\n"
               "| workers | 4 | one per core |\n\n"
               "> Note: restart the service after every change; it reads the file only at start.\n\n"
               "1. Edit the file.\n2. Check it with `service --check`.\n3. Restart.\n\n"
               "配置完成后，请运行检查命令，确认没有错误。設定が終わったら、サービスを再起動してください。\n\n"
               "<zumvel_copy>service --check && systemctl restart service-%1</zumvel_copy>\n\n")
        .arg(n);
}

QString reply(qsizetype length) {
    QString text;
    for (int n = 1; text.size() < length; ++n)
        text += section(n);
    return text.left(length);
}

// Per-delta costs are read from the thread's CPU clock, so that other work on
// a busy machine does not count as ours.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What the bubble keeps per segment id between updates: a segment equal to the
// one already shown keeps its styled text.
using Shown = QHash<QString, std::pair<AssistantDisplaySegment, StyledText>>;

StyledText render(const AssistantDisplaySegment& segment, bool isStreaming, qreal fontSize) {
    namespace B = ConversationAttributedTextBuilder;
    switch (segment.kind) {
        case AssistantDisplaySegment::Kind::regular:
            return B::attributedTextForBlocks(segment.blocks, false, isStreaming, fontSize);
        case AssistantDisplaySegment::Kind::copyBody:
            return B::attributedTextForCopyBody(segment.text, false, isStreaming, fontSize);
        case AssistantDisplaySegment::Kind::code:
            return B::codeText(segment.text, false, fontSize);
        case AssistantDisplaySegment::Kind::table:
            break;  // drawn natively
    }
    return StyledText();
}

// The view: only segments that changed are rendered again; the one still
// growing (the last) goes through the streaming memos, every other through the
// finished-reply caches (the styled text depends only on the blocks, so either
// road gives the same text). Segments before the last two of the previous
// update are settled (a stable segment only ever grows while it is the last
// stable one), so only the tail of the list is compared.
struct ShownReply {
    Shown byID;
    QStringList order;  // ids in the order of the last update
};

void renderAsTheView(const QList<AssistantDisplaySegment>& segments, ShownReply& shown, qreal fontSize) {
    const qsizetype settled = std::max<qsizetype>(0, shown.order.size() - 2);
    QStringList order;
    order.reserve(segments.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const AssistantDisplaySegment& segment = segments[i];
        order.append(segment.id);
        if (i < settled && shown.order[i] == segment.id) {
            if (qEnvironmentVariableIsSet("ZUMVEL_BENCH_VERIFY") && !(shown.byID.value(segment.id).first == segment))
                qFatal("a settled segment changed: %s", qPrintable(segment.id));
            continue;
        }
        const auto found = shown.byID.constFind(segment.id);
        if (found != shown.byID.cend() && found->first == segment)
            continue;
        const bool growing = i == segments.size() - 1;
        shown.byID.insert(segment.id, {segment, render(segment, growing, fontSize)});
    }
    shown.order = std::move(order);
}

// The baseline renders every segment at every delta, as a view without its own memory would.
void renderEverySegment(const QList<AssistantDisplaySegment>& segments, qreal fontSize) {
    for (const AssistantDisplaySegment& segment : segments)
        benchmark::DoNotOptimize(render(segment, true, fontSize));
}

// Arguments: reply length, and 0 for the view's path or 1 for a whole parse per delta.
void BM_StreamReply(benchmark::State& state) {
    const QString text = reply(state.range(0));
    const bool fullReparse = state.range(1) == 1;
    std::vector<double> deltas;
    std::vector<double> worst;
    double total = 0;
    int round = 0;
    for (auto _ : state) {
        // A new font size per round keeps the builder's caches from carrying over.
        const qreal fontSize = 16 + 0.125 * round++;
        AssistantSegmentChooser chooser;
        ShownReply shown;
        double roundWorst = 0;
        double roundTotal = 0;
        for (qsizetype end = kDelta; end < text.size() + kDelta; end += kDelta) {
            const QString prefix = text.left(std::min(end, text.size()));
            const double start = threadSeconds();
            if (fullReparse) {
                renderEverySegment(AssistantDisplaySegment::segments(MarkdownBlockParser::parseBlocks(prefix, true)),
                                   fontSize);
            } else {
                renderAsTheView(chooser.assistantSegments(prefix, true), shown, fontSize);
            }
            const double seconds = threadSeconds() - start;
            deltas.push_back(seconds * 1e3);
            roundWorst = std::max(roundWorst, seconds);
            roundTotal += seconds;
        }
        state.SetIterationTime(roundTotal);
        worst.push_back(roundWorst * 1e3);
        total += roundTotal;
    }
    state.counters["p50_delta_ms"] = MachineLoad::percentile(deltas, 50);
    state.counters["p95_delta_ms"] = MachineLoad::percentile(deltas, 95);
    state.counters["worst_delta_ms"] = MachineLoad::percentile(worst, 50);
    state.counters["total_ms"] = total / static_cast<double>(state.iterations()) * 1e3;
    state.counters["deltas"] = static_cast<double>((text.size() + kDelta - 1) / kDelta);
}

// The view's path over 30 rounds; the baseline, slow and only for comparison, over 5.
BENCHMARK(BM_StreamReply)
    ->Args({2000, 0})
    ->Args({20000, 0})
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamReply)
    ->Args({2000, 1})
    ->Args({20000, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchmarkMain::SummaryReporter reporter([](const BenchmarkMain::Runs& runs) {
        const auto counter = [&](const std::string& name, const char* key) {
            const auto run = runs.find(name);
            return run == runs.end() ? 0.0 : run->second.counters.at(key).value;
        };
        const auto name = [](const char* length, const char* mode) {
            return std::string("BM_StreamReply/") + length + "/" + mode + "/iterations:" + (*mode == '0' ? "30" : "5") +
                   "/manual_time";
        };
        for (const char* mode : {"0", "1"}) {
            std::printf("%s:\n", *mode == '0' ? "segments and styled text as the view builds them"
                                              : "baseline: whole text parsed again at every delta");
            for (const char* length : {"2000", "20000"}) {
                std::printf("  %-45s total %8.2f ms  delta p50 %6.3f ms, p95 %6.3f ms, worst (median round) %6.3f ms\n",
                            name(length, mode).c_str(), counter(name(length, mode), "total_ms"),
                            counter(name(length, mode), "p50_delta_ms"), counter(name(length, mode), "p95_delta_ms"),
                            counter(name(length, mode), "worst_delta_ms"));
            }
            const double ratio = counter(name("20000", mode), "p95_delta_ms") /
                                 std::max(counter(name("2000", mode), "p95_delta_ms"), 1e-9);
            std::printf("  p95 delta, 20,000 against 2,000 characters: %.2fx\n", ratio);
        }
        const double p95 = counter(name("20000", "0"), "p95_delta_ms");
        const double ratio = p95 / std::max(counter(name("2000", "0"), "p95_delta_ms"), 1e-9);
        std::printf(
            "goal (p95 delta over 30 rounds <= 2 ms at 20,000 and <= 1.5x its p95 at 2,000; here %.3f ms, "
            "%.2fx; %s): %s\n",
            p95, ratio, MachineLoad::describe().c_str(), p95 <= 2.0 && ratio <= 1.5 ? "met" : "NOT met");
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

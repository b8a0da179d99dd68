// The stream client's cost per delta against the length of the reply so far:
// a reply of up to 4,000,000 characters arriving in 18-character deltas, handed
// to a receiver that keeps the text as the application does. Every step (line
// parsing, appending, counting characters, the hand-over) must cost the same at
// 4,000,000 characters as at 1,000.
// Two ways to the reply so far. Growing, as a reply does: grown by the deltas from
// its first character to half the length outside the measure, then timed from there
// to the length. Text grown by appending takes room in doublings, so between half a
// length and the length its room grows again exactly once, for the stream's text and
// for the receiver's: the figure is a delta's cost with its share of those copies, as
// it arrives. Made at once: from one full_text event of the length, with room to grow
// made outside the measure, then 200 deltas timed (their own cost alone, never a
// regrowth). The closing lines print the per-delta cost at each length and its ratio
// to the cost at 1,000 for both; the goal is judged on the growing reply.
// Goal: the same cost at every length (within 1.5 times the cost at 1,000).
#include "backend/BackendClientStreamState.h"

#include "BenchmarkMain.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace {

constexpr int kDeltasPerRound = 200;
// The rounds each length runs, as the runs' names tell them.
constexpr int kRoundCount = 200;
const std::string kRounds = "/iterations:" + std::to_string(kRoundCount);
const QString kDeltaText = QStringLiteral("一段回复 with text, 20");
const QString kDeltaLine = QStringLiteral(R"(data: {"delta":"%1"})").arg(kDeltaText);
const qsizetype kDeltaCharacters = kDeltaText.size();
const qsizetype kLengths[] = {1000, 10000, 100000, 1000000, 4000000};

// The rounds of the growing reply at a length: about 100,000 timed deltas in all, at least 10 rounds.
int growingRounds(qsizetype length) {
    return int(std::max<qsizetype>(10, 100000 * kDeltaCharacters * 2 / length));
}

void applyDelta(BackendClient::StreamState& stream) {
    stream.handleLine(u"event: delta");
    stream.handleLine(kDeltaLine);
    stream.handleLine(u"");
}

// Grown to half the length outside the measure, then timed to the length: its room grows once on
// the way, inside the measure.
void BM_GrowingDeltaCost(benchmark::State& state) {
    const qsizetype length = state.range(0);
    QString held;
    const BackendClient::ProgressCallback onProgress = [&held](const BackendClient::StreamedText& piece) {
        piece.applyTo(held);
        benchmark::DoNotOptimize(held);
    };
    const BackendClient::ProgressCallback onReasoning;
    std::optional<BackendClient::StreamState> stream;
    double timed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stream.reset();
        held = QString();
        stream.emplace(onProgress, onReasoning);
        qsizetype grown = 0;
        for (; grown < length / 2; grown += kDeltaCharacters)
            applyDelta(*stream);
        stream->handOverHeldBack();
        state.ResumeTiming();
        for (; grown < length; grown += kDeltaCharacters) {
            applyDelta(*stream);
            ++timed;
        }
    }
    state.counters["ns_per_delta"] =
        benchmark::Counter(timed, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DeltaCost(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const QString prefillLine =
        QStringLiteral("data: {\"full_text\":\"%1\"}").arg(QStringLiteral("x").repeated(length));
    QString held;
    const BackendClient::ProgressCallback onProgress = [&held](const BackendClient::StreamedText& piece) {
        piece.applyTo(held);
        benchmark::DoNotOptimize(held);
    };
    const BackendClient::ProgressCallback onReasoning;
    std::optional<BackendClient::StreamState> stream;
    for (auto _ : state) {
        // The reply so far is made and let go outside the measure, and so are the copies that
        // come once with it: the text of a full_text event fits it exactly, and the first delta
        // after it copies it whole into room to grow, as does the receiver's first append to the
        // whole text handed on. A reply that grows by appending makes such a copy now and then;
        // here it would come every 200 deltas. What is timed is the deltas' own cost.
        state.PauseTiming();
        stream.reset();
        held.clear();
        stream.emplace(onProgress, onReasoning);
        stream->handleLine(u"event: delta");
        stream->handleLine(prefillLine);
        stream->handleLine(u"");
        applyDelta(*stream);
        stream->handOverHeldBack();
        state.ResumeTiming();
        for (int i = 0; i < kDeltasPerRound; ++i)
            applyDelta(*stream);
    }
    state.counters["ns_per_delta"] = benchmark::Counter(static_cast<double>(state.iterations()) * kDeltasPerRound,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A fixed number of rounds: making a reply of millions of characters takes far longer than its
// 200 deltas, and a round count chosen by the timed part alone would make it thousands of times.
BENCHMARK(BM_DeltaCost)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(4000000)
    ->Iterations(kRoundCount)
    ->Unit(benchmark::kMicrosecond);
// Its rounds by length: at 1,000 characters a round times 28 deltas, at 4,000,000 over 100,000.
[[maybe_unused]] const bool kGrowingRegistered = [] {
    for (const qsizetype length : kLengths)
        benchmark::RegisterBenchmark("BM_GrowingDeltaCost", BM_GrowingDeltaCost)
            ->Arg(length)
            ->Iterations(growingRounds(length))
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    return BenchmarkMain::run(argc, argv, [](const BenchmarkMain::Runs& runs) {
        const auto perDelta = [&](const std::string& name) {
            const auto run = runs.find(name);
            return run == runs.end() ? 0.0 : run->second.counters.at("ns_per_delta").value * 1e9;
        };
        // The worst ratio to the cost at 1,000 of one way to the reply, its lines printed.
        const auto table = [&](const std::function<std::string(qsizetype)>& name, const char* title) {
            const double base = perDelta(name(kLengths[0]));
            std::printf("%s (ratio to 1,000 characters):\n", title);
            double worst = 0;
            for (const qsizetype length : kLengths) {
                const double ns = perDelta(name(length));
                const double ratio = base > 0 ? ns / base : 0.0;
                worst = std::max(worst, ratio);
                std::printf("  %7lld characters: %6.0f ns  ratio %.2f\n", static_cast<long long>(length), ns, ratio);
            }
            return base > 0 ? worst : 0.0;
        };
        const double growing = table(
            [](qsizetype length) {
                return "BM_GrowingDeltaCost/" + std::to_string(length) +
                       "/iterations:" + std::to_string(growingRounds(length));
            },
            "per-delta cost by reply length, the reply growing (from half the length to it)");
        const double fixed = table([](qsizetype length) { return "BM_DeltaCost/" + std::to_string(length) + kRounds; },
                                   "per-delta cost by reply length, made at once with room to grow (never regrown)");
        std::printf("worst ratio: %.2f growing, %.2f with the room grown beforehand\n", growing, fixed);
        std::printf(
            "goal (a delta of the growing reply costs the same at every length: each within 1.5x the cost "
            "at 1,000; here %.2fx): %s\n",
            growing, growing > 0 && growing <= 1.5 ? "met" : "NOT met");
    });
}

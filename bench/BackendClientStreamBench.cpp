// The stream client's cost per delta against the length of the reply so far:
// a reply of up to 4,000,000 characters arriving in 20-character deltas, handed
// to a receiver that keeps the text as the application does. Every step (line
// parsing, appending, counting characters, the hand-over) must cost the same at
// 4,000,000 characters as at 1,000; the closing lines print the per-delta cost
// at each length and its ratio to the cost at 1,000.
// Goal: the same cost at every length (within 1.5 times the cost at 1,000).
#include "backend/BackendClientStreamState.h"

#include "BenchmarkMain.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

constexpr int kDeltasPerRound = 200;
// The rounds each length runs, as the runs' names tell them.
constexpr int kRoundCount = 200;
const std::string kRounds = "/iterations:" + std::to_string(kRoundCount);
const QString kDeltaLine = QStringLiteral(R"(data: {"delta":"一段回复 with text, 20"})");

void applyDelta(BackendClient::StreamState& stream) {
    stream.handleLine(u"event: delta");
    stream.handleLine(kDeltaLine);
    stream.handleLine(u"");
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

}  // namespace

int main(int argc, char** argv) {
    return BenchmarkMain::run(argc, argv, [](const BenchmarkMain::Runs& runs) {
        const auto perDelta = [&](const std::string& name) {
            const auto run = runs.find(name);
            return run == runs.end() ? 0.0 : run->second.counters.at("ns_per_delta").value * 1e9;
        };
        const double base = perDelta("BM_DeltaCost/1000" + kRounds);
        std::printf("per-delta cost by reply length (ratio to 1,000 characters):\n");
        double worst = 0;
        for (const char* length : {"1000", "10000", "100000", "1000000", "4000000"}) {
            const double ns = perDelta(std::string("BM_DeltaCost/") + length + kRounds);
            const double ratio = base > 0 ? ns / base : 0.0;
            worst = std::max(worst, ratio);
            std::printf("  %7s characters: %6.0f ns  ratio %.2f\n", length, ns, ratio);
        }
        std::printf("goal (a delta costs the same at every length: each within 1.5x the cost at 1,000): %s\n",
                    base > 0 && worst <= 1.5 ? "met" : "NOT met");
    });
}

// The stream client's cost per delta against the length of the reply so far:
// a reply of up to 100,000 characters arriving in 20-character deltas. Every
// step (line parsing, appending, counting characters for the hand-over) must
// cost the same at 100,000 characters as at 1,000; the closing lines print the
// per-delta cost at each length and its ratio to the cost at 1,000.
#include "backend/BackendClientStreamState.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <map>

namespace {

constexpr int kDeltasPerRound = 200;
const QString kDeltaLine = QStringLiteral(R"(data: {"delta":"一段回复 with text, 20"})");

void BM_DeltaCost(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const QString prefill = QStringLiteral("x").repeated(length);
    const BackendClient::ProgressCallback onProgress = [](const QString& text) { benchmark::DoNotOptimize(text); };
    const BackendClient::ProgressCallback onReasoning;
    for (auto _ : state) {
        state.PauseTiming();
        BackendClient::StreamState stream(onProgress, onReasoning);
        stream.handleLine(u"event: delta");
        stream.handleLine(QStringLiteral("data: {\"full_text\":\"%1\"}").arg(prefill));
        stream.handleLine(u"");
        state.ResumeTiming();
        for (int i = 0; i < kDeltasPerRound; ++i) {
            stream.handleLine(u"event: delta");
            stream.handleLine(kDeltaLine);
            stream.handleLine(u"");
        }
    }
    state.counters["ns_per_delta"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kDeltasPerRound,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DeltaCost)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            m_perDelta[run.benchmark_name()] = run.counters.at("ns_per_delta").value * 1e9;
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double base = m_perDelta["BM_DeltaCost/1000"];
        std::printf("\nper-delta cost by reply length (ratio to 1,000 characters):\n");
        for (const auto& [name, ns] : m_perDelta)
            std::printf("  %-22s %8.0f ns  ratio %.2f\n", name.c_str(), ns, base > 0 ? ns / base : 0.0);
    }

private:
    std::map<std::string, double> m_perDelta;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

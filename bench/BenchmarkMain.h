#pragma once

// A main() for benchmark programs that print a closing summary (ratios, goals)
// after the usual table.

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

namespace BenchmarkMain {

using Runs = std::map<std::string, benchmark::BenchmarkReporter::Run>;

// Whether a run ended in an error or was skipped: Google Benchmark 1.8 replaced the run's
// error_occurred flag (Debian 12's 1.7) with a skipped state (Debian 13's 1.9).
template <typename Run = benchmark::BenchmarkReporter::Run>
bool failed(const Run& run) {
    if constexpr (requires { run.error_occurred; })
        return run.error_occurred;
    else
        return static_cast<int>(run.skipped) != 0;
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(std::function<void(const Runs&)> summary) : m_summary(std::move(summary)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            m_runs[run.benchmark_name()] = run;
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n");
        m_summary(m_runs);
    }

private:
    std::function<void(const Runs&)> m_summary;
    Runs m_runs;
};

// Runs the benchmarks the command line names, under an application object the caller made.
inline int runUnderApplication(int argc, char** argv, std::function<void(const Runs&)> summary) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter(std::move(summary));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

inline int run(int argc, char** argv, std::function<void(const Runs&)> summary) {
    QCoreApplication app(argc, argv);
    return runUnderApplication(argc, argv, std::move(summary));
}

}  // namespace BenchmarkMain

// Paging cost against session length: the newest page and a page near the
// oldest messages of sessions with 1,000, 10,000 and 100,000 messages. Paging
// goes through the (session_id, sort_index) index, so both pages should cost
// the same whatever the length; the closing table prints older/newest ratios.
// Each load of a page is timed; a page is judged by the median of its loads
// (thousands of them, never fewer than 30), since at ~0.1 ms one load's time
// is moved by whatever else the machine does. Goal: the slowest page's median
// within 1.5 times the fastest page's.
#include "chat/ChatSessionStore.h"

#include "BenchmarkMain.h"
#include "MachineLoad.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace {

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

struct Fixture {
    sqlite3* db = nullptr;
    QUuid session = QUuid::createUuid();
};

// One database per session length, built once.
Fixture& fixture(int messageCount) {
    static std::map<int, Fixture> fixtures;
    Fixture& f = fixtures[messageCount];
    if (f.db)
        return f;
    const QString path = folder().filePath(QStringLiteral("bench-%1.sqlite3").arg(messageCount));
    sqlite3_open(path.toUtf8().constData(), &f.db);
    sqlite3_exec(f.db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    ChatSessionStore::prepareSchema(f.db);
    // A second session interleaved with the measured one, as in a real history.
    const QUuid other = QUuid::createUuid();
    for (const QUuid& id : {f.session, other}) {
        QList<ChatMessage> messages;
        messages.reserve(messageCount);
        for (int i = 0; i < messageCount; ++i) {
            ChatMessage m;
            m.id = QUuid::createUuid();
            m.role = i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user;
            m.text = QStringLiteral("message %1 with some ordinary length of text in it").arg(i);
            m.sortIndex = i;
            messages.append(m);
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        ChatSessionStore::saveSession(f.db, id, QStringLiteral("bench"), now, now, messages);
    }
    return f;
}

// Times each load of a page; the median and p95 of the loads become counters.
template <typename Load>
void timeLoads(benchmark::State& state, Load load) {
    std::vector<double> loads;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto page = load();
        benchmark::DoNotOptimize(page);
        loads.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_us"] = MachineLoad::percentile(loads, 50);
    state.counters["p95_us"] = MachineLoad::percentile(loads, 95);
}

void BM_NewestPage(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    timeLoads(state, [&] { return ChatSessionStore::loadRecentMessagePage(f.db, f.session, 30); });
}

void BM_OlderPage(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    timeLoads(state, [&] { return ChatSessionStore::loadOlderMessagePage(f.db, f.session, 40, 30); });
}

BENCHMARK(BM_NewestPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlderPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchmarkMain::run(argc, argv, [](const BenchmarkMain::Runs& runs) {
        std::printf("older page / newest page, per session length (medians of the loads; p95 beside):\n");
        double fastest = 0;
        double slowest = 0;
        double fastestP95 = 0;
        double slowestP95 = 0;
        int loads = 0;
        for (const char* length : {"1000", "10000", "100000"}) {
            const auto newest = runs.find(std::string("BM_NewestPage/") + length);
            const auto older = runs.find(std::string("BM_OlderPage/") + length);
            if (newest == runs.end() || older == runs.end())
                continue;
            const double n = newest->second.counters.at("p50_us").value;
            const double o = older->second.counters.at("p50_us").value;
            const double n95 = newest->second.counters.at("p95_us").value;
            const double o95 = older->second.counters.at("p95_us").value;
            for (const double page : {n, o}) {
                fastest = fastest == 0 ? page : std::min(fastest, page);
                slowest = std::max(slowest, page);
            }
            for (const double page : {n95, o95}) {
                fastestP95 = fastestP95 == 0 ? page : std::min(fastestP95, page);
                slowestP95 = std::max(slowestP95, page);
            }
            const auto fewest = std::min(newest->second.iterations, older->second.iterations);
            loads = loads == 0 ? int(fewest) : std::min(loads, int(fewest));
            std::printf("  %6s messages: newest %.1f us (p95 %.1f), older %.1f us (p95 %.1f), ratio %.2f\n", length, n,
                        n95, o, o95, o / n);
        }
        const bool enough = loads >= 30;
        std::printf(
            "goal (every page costs the same whatever the session's length: the slowest median within 1.5x the "
            "fastest, here %.2fx, p95s %.2fx, at least %d loads each; %s): %s\n",
            fastest > 0 ? slowest / fastest : 0.0, fastestP95 > 0 ? slowestP95 / fastestP95 : 0.0, loads,
            MachineLoad::describe().c_str(), enough && fastest > 0 && slowest <= 1.5 * fastest ? "met" : "NOT met");
    });
}

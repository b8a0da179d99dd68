// Paging cost against session length: the newest page and a page near the
// oldest messages of sessions with 1,000, 10,000 and 100,000 messages, and the
// newest page while its last reply streams (stored in pieces). Paging
// goes through the (session_id, sort_index) index, so both pages should cost
// the same whatever the length; the closing table prints older/newest ratios.
// Each load of a page is timed; a page is judged by the median of its loads
// (thousands of them, never fewer than 30), since at ~0.1 ms one load's time
// is moved by whatever else the machine does, and for the goal the six pages
// are loaded in turn, so that a busy stretch of the machine weighs on all alike. Goal: the slowest page's median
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

// A session of 1,000 messages whose last reply is still streaming: its row with the 40 pieces that
// its saves appended, as the newest page finds it while the reply streams.
Fixture& streamingFixture() {
    static Fixture f;
    if (f.db)
        return f;
    const QString path = folder().filePath(QStringLiteral("bench-streaming.sqlite3"));
    sqlite3_open(path.toUtf8().constData(), &f.db);
    sqlite3_exec(f.db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    ChatSessionStore::prepareSchema(f.db);
    QList<ChatMessage> messages;
    for (int i = 0; i < 1000; ++i) {
        ChatMessage m;
        m.id = QUuid::createUuid();
        m.role = i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user;
        m.text = QStringLiteral("message %1 with some ordinary length of text in it").arg(i);
        m.sortIndex = i;
        messages.append(m);
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ChatSessionStore::saveSession(f.db, f.session, QStringLiteral("bench"), now, now, messages);
    ChatMessage reply = messages.last();
    ChatSessionStore::StreamedRow last;
    for (int save = 0; save <= 40; ++save) {
        reply.text += QStringLiteral("a piece of the reply as it streams, number %1. ").arg(save);
        ChatSessionStore::saveMessageRow(f.db, f.session, reply, last);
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

void BM_NewestPageWhileAReplyStreams(benchmark::State& state) {
    Fixture& f = streamingFixture();
    timeLoads(state, [&] { return ChatSessionStore::loadRecentMessagePage(f.db, f.session, 30); });
}

// Each page's loads when the six are loaded in turn, so that a busy stretch of the machine falls on
// all of them alike rather than on whichever page was measured then.
std::map<std::string, std::vector<double>>& loadsInTurn() {
    static std::map<std::string, std::vector<double>> loads;
    return loads;
}

void BM_AllPagesInTurn(benchmark::State& state) {
    for (const int length : {1000, 10000, 100000})
        fixture(length);
    loadsInTurn().clear();
    for (auto _ : state) {
        for (const int length : {1000, 10000, 100000}) {
            Fixture& f = fixture(length);
            for (const bool newest : {true, false}) {
                const auto start = std::chrono::steady_clock::now();
                auto page = newest ? ChatSessionStore::loadRecentMessagePage(f.db, f.session, 30)
                                   : ChatSessionStore::loadOlderMessagePage(f.db, f.session, 40, 30);
                benchmark::DoNotOptimize(page);
                loadsInTurn()[(newest ? "newest/" : "older/") + std::to_string(length)].push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            }
        }
    }
}

BENCHMARK(BM_NewestPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlderPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewestPageWhileAReplyStreams)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllPagesInTurn)->MinTime(2.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchmarkMain::run(argc, argv, [](const BenchmarkMain::Runs& runs) {
        std::printf(
            "older page / newest page, per session length, the six loaded in turn (medians of the loads; "
            "p95 beside):\n");
        double fastest = 0;
        double slowest = 0;
        double fastestP95 = 0;
        double slowestP95 = 0;
        std::size_t loads = 0;
        for (const char* length : {"1000", "10000", "100000"}) {
            const std::vector<double>& newest = loadsInTurn()[std::string("newest/") + length];
            const std::vector<double>& older = loadsInTurn()[std::string("older/") + length];
            if (newest.empty() || older.empty())
                continue;
            const double n = MachineLoad::percentile(newest, 50);
            const double o = MachineLoad::percentile(older, 50);
            const double n95 = MachineLoad::percentile(newest, 95);
            const double o95 = MachineLoad::percentile(older, 95);
            for (const double page : {n, o}) {
                fastest = fastest == 0 ? page : std::min(fastest, page);
                slowest = std::max(slowest, page);
            }
            for (const double page : {n95, o95}) {
                fastestP95 = fastestP95 == 0 ? page : std::min(fastestP95, page);
                slowestP95 = std::max(slowestP95, page);
            }
            loads = loads == 0 ? std::min(newest.size(), older.size()) : std::min({loads, newest.size(), older.size()});
            std::printf("  %6s messages: newest %.1f us (p95 %.1f), older %.1f us (p95 %.1f), ratio %.2f\n", length, n,
                        n95, o, o95, o / n);
        }
        const bool enough = loads >= 30;
        std::printf(
            "goal (every page costs the same whatever the session's length: the slowest median within 1.5x the "
            "fastest, here %.2fx, p95s %.2fx, %zu loads each, in turn; %s): %s\n",
            fastest > 0 ? slowest / fastest : 0.0, fastestP95 > 0 ? slowestP95 / fastestP95 : 0.0, loads,
            MachineLoad::describe().c_str(), enough && fastest > 0 && slowest <= 1.5 * fastest ? "met" : "NOT met");
    });
}

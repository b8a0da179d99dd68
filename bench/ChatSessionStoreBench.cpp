// Paging cost against session length: the newest page and a page near the
// oldest messages of sessions with 1,000, 10,000 and 100,000 messages. Paging
// goes through the (session_id, sort_index) index, so both pages should cost
// the same whatever the length; the closing table prints older/newest ratios.
// Goal: the slowest page within 1.5 times the fastest.
#include "chat/ChatSessionStore.h"

#include "BenchmarkMain.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <map>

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

void BM_NewestPage(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto page = ChatSessionStore::loadRecentMessagePage(f.db, f.session, 30);
        benchmark::DoNotOptimize(page);
    }
}

void BM_OlderPage(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto page = ChatSessionStore::loadOlderMessagePage(f.db, f.session, 40, 30);
        benchmark::DoNotOptimize(page);
    }
}

BENCHMARK(BM_NewestPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlderPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return BenchmarkMain::run(argc, argv, [](const BenchmarkMain::Runs& runs) {
        std::printf("older page / newest page, per session length:\n");
        double fastest = 0;
        double slowest = 0;
        for (const char* length : {"1000", "10000", "100000"}) {
            const auto newest = runs.find(std::string("BM_NewestPage/") + length);
            const auto older = runs.find(std::string("BM_OlderPage/") + length);
            if (newest == runs.end() || older == runs.end())
                continue;
            const double n = newest->second.GetAdjustedRealTime();
            const double o = older->second.GetAdjustedRealTime();
            for (const double page : {n, o}) {
                fastest = fastest == 0 ? page : std::min(fastest, page);
                slowest = std::max(slowest, page);
            }
            std::printf("  %6s messages: newest %.1f us, older %.1f us, ratio %.2f\n", length, n, o, o / n);
        }
        std::printf("goal (every page costs the same whatever the session's length: the slowest within 1.5x the "
                    "fastest, here %.2fx): %s\n",
                    fastest > 0 ? slowest / fastest : 0.0, fastest > 0 && slowest <= 1.5 * fastest ? "met" : "NOT met");
    });
}

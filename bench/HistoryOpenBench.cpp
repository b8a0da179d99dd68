// Opening a long history as a sign-in opens it: 10,000 sessions of 20 messages each (200,000
// messages, about 270 MB) written once, then a store switches to the user and reads what the chat
// surface shows first (the store's status once its pages are checked, then the history with the
// newest session's page, read beside the check of every page). Timed from the switch to the list
// in hand, and to the check's end:
//   - after the store itself closed the file (a sign-out or quit before);
//   - after the file changed behind the store (a run that ended without closing it), when every
//     page is read again before anything is written;
// each warm (three runs) and cold (the page cache dropped first: as root, when scripts/bench.sh
// --drop-caches asks for it). Also the GUI thread's hold in a sign-out that comes while every page
// is being read (after a change behind the store), and in a sign-in and a sign-out as the
// application makes them (the switch started, the rest awaited), beside the switch waited for
// whole (what sign-in did before). Last, a sign-in as the account makes it, over a PanelState: the
// chat surface's pending saves flushed, the store switched, the user's configuration taken and the
// surface reloaded, until its list of 10,000 and the newest chat are in hand: the longest the GUI
// thread went without a turn of its event loop meanwhile, warm and cold.
// Goals: open to first list < 0.25 s warm and < 0.5 s cold after a clean close; a sign-out holds
// the GUI thread < 0.1 s, warm and cold; a sign-in or sign-out holds it < 0.05 s, and so does the
// whole sign-in at any one time.
#include "ConversationBenchWorld.h"
#include "chat/ChatSessionStore.h"
#include "platform/core/SettingsStore.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSessions = 10'000;
constexpr int kMessagesPerSession = 20;
const QString kUser = QStringLiteral("bench-user");

// Writes the history straight into the database file, as years of use would leave it, closed.
bool seed(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    ChatSessionStore::prepareSchema(db);
    const QString question = QStringLiteral("How would I go about this part of the project, step by step? ");
    const QString answer = QStringLiteral("Here is one way to do it, with the reasons for each step and an example. ");
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'600'000'000).toUTC();
    bool ok = true;
    for (int s = 0; ok && s < kSessions; ++s) {
        QList<ChatMessage> messages;
        for (int m = 0; m < kMessagesPerSession; ++m) {
            ChatMessage message;
            message.id = QUuid::createUuid();
            message.role = m % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user;
            message.text = m % 2 ? answer.repeated(23) : question.repeated(5);
            message.sortIndex = m;
            messages.append(message);
        }
        const QDateTime at = start.addSecs(qint64(s) * 600);
        ok = bool(ChatSessionStore::saveSession(db, QUuid::createUuid(), QStringLiteral("Session %1").arg(s), at, at,
                                                messages));
    }
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

// The cold figures drop the whole machine's page cache (as root only), which slows everything
// else on it for a while: only when asked (scripts/bench.sh --drop-caches).
bool canDropCaches() {
    return qEnvironmentVariable("ZUMVEL_BENCH_DROP_CACHES") == QLatin1String("1") &&
           ::access("/proc/sys/vm/drop_caches", W_OK) == 0;
}

void dropCaches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::write(fd, "3\n", 2);
        ::close(fd);
    }
}

// A change behind the store: the file's modification time moves, as any other writer moves it.
void touch(const QString& path) {
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
}

double seconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

// The switch a sign-in makes, then what the chat surface awaits before its first list: the history
// with the newest session's page, read beside the check of every page. Also how long until that
// check is over (`checked`), which is when the list came before it was read beside the check.
double openToFirstList(ChatSessionStore& store, double* checked = nullptr) {
    QElapsedTimer timer;
    timer.start();
    store.switchUser(kUser);
    const ChatSessionStore::HistoryWithNewestPage history = QCoro::waitFor(store.loadSessionHistoryAsync(30));
    const double elapsed = seconds(timer);
    QCoro::waitFor(store.pagesCheckedAsync());
    if (checked)
        *checked = seconds(timer);
    if (history.summaries.size() != kSessions || history.newestPage.messages.isEmpty())
        std::printf("  (the list came back with %lld sessions)\n", qint64(history.summaries.size()));
    return elapsed;
}

// A sign-out a moment after the sign-in, while the pages are being read: how long switchUser holds.
double signOutDuringCheck(ChatSessionStore& store) {
    store.switchUser(kUser);
    QThread::msleep(150);
    QElapsedTimer timer;
    timer.start();
    store.switchUser(std::nullopt);
    return seconds(timer);
}

// The GUI thread's hold of a sign-in after a clean close: the call that starts the switch (the
// application awaits the rest), or the switch waited for whole. The list is then read as the chat
// surface reads it, and the sign-out's hold is added to `signOut` (awaited switches only).
double signInHold(ChatSessionStore& store, bool awaited, std::vector<double>* signOut = nullptr) {
    QElapsedTimer timer;
    timer.start();
    double held = 0;
    if (awaited) {
        auto switched = store.switchUserAsync(kUser);
        held = seconds(timer);
        QCoro::waitFor(std::move(switched));
    } else {
        store.switchUser(kUser);
        held = seconds(timer);
    }
    QCoro::waitFor(store.loadSessionHistoryAsync(30));
    QCoro::waitFor(store.pagesCheckedAsync());
    timer.restart();
    if (awaited) {
        auto closed = store.switchUserAsync(std::nullopt);
        if (signOut)
            signOut->push_back(seconds(timer));
        QCoro::waitFor(std::move(closed));
    } else {
        store.switchUser(std::nullopt);
    }
    return held;
}

// The thread's time on a processor and its time waiting in the run queue for one, in seconds
// (the kernel's scheduler statistics).
std::pair<double, double> threadSchedule() {
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    if (fields.size() < 2)
        return {0, 0};
    return {fields[0].toDouble() / 1e9, fields[1].toDouble() / 1e9};
}

// The longest the GUI thread goes without a turn of its event loop while `work` runs there and
// until `done`, in seconds: a timer due at every turn notes each. As wall time, and without the
// time the thread waited for a processor (which a busy machine adds; the rest, work and waits on
// the disk, is what a quiet machine would see).
struct Hold {
    double wall = 0;
    double quiet = 0;
};

Hold longestHold(const std::function<void()>& work, const std::function<bool()>& done) {
    QElapsedTimer clock;
    qint64 last = 0;
    double lastQueued = 0;
    Hold longest;
    const auto note = [&] {
        const qint64 now = clock.nsecsElapsed();
        const double queued = threadSchedule().second;
        const double wall = double(now - last) / 1e9;
        longest.wall = std::max(longest.wall, wall);
        longest.quiet = std::max(longest.quiet, wall - (queued - lastQueued));
        last = now;
        lastQueued = queued;
    };
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, note);
    clock.start();
    lastQueued = threadSchedule().second;
    ticker.start();
    work();
    while (!done() && clock.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (!done())
        std::printf("  (gave up waiting after 120 s)\n");
    ticker.stop();
    note();
    return longest;
}

// A sign-in as AuthStore::activateUser makes it, and the sign-out as the account's makes it, over
// a PanelState: the longest GUI-thread hold from the sign-in's start until the chat surface holds
// the whole list and the newest chat.
Hold signInAsTheAccountMakesIt(ConversationBenchWorld::World& world, PanelState& state, const QString& user) {
    const auto signIn = [&]() -> QCoro::Task<void> {
        co_await state.flushPendingSaves();
        co_await world.store->switchUserAsync(user);
        world.config->setCurrentUser(user);
        state.reloadForCurrentUser();
    };
    std::optional<QCoro::Task<void>> running;
    const Hold held = longestHold([&] { running.emplace(signIn()); },
                                  [&] {
                                      return running->isReady() && !state.isLoadingHistory() &&
                                             state.sessionHistory().size() == kSessions && !state.messages().isEmpty();
                                  });
    QCoro::waitFor(world.store->pagesCheckedAsync());
    const auto signOut = [&]() -> QCoro::Task<void> {
        co_await state.flushPendingSaves();
        state.reloadForCurrentUser();
        co_await world.store->switchUserAsync(std::nullopt);
        world.config->setCurrentUser(std::nullopt);
    };
    QCoro::waitFor(signOut());
    return held;
}

struct Figures {
    std::vector<double> runs;
    double worst() const { return runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end()); }
    void print(const char* what) const {
        std::printf("  %-52s", what);
        for (const double run : runs)
            std::printf(" %7.3f s", run);
        std::printf("\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.json")));
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString path = data + QStringLiteral("/users/") + kUser + QStringLiteral("/chat_sessions.sqlite3");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QElapsedTimer seeding;
    seeding.start();
    if (!seed(path)) {
        std::printf("could not write the history\n");
        return 1;
    }
    std::printf("history: %d sessions, %d messages, %.0f MB, written in %.1f s\n", kSessions,
                kSessions * kMessagesPerSession, double(QFileInfo(path).size()) / 1e6, seconds(seeding));

    ChatSessionStore store(data, settings);
    const bool cold = canDropCaches();
    if (cold)
        std::printf("dropping the whole machine's page cache before each of the 7 cold runs\n");
    Figures cleanWarm, cleanCold, changedWarm, changedCold, checkedWarm, checkedCold, holdWarm, holdCold;
    Figures signInWarm, signInCold, wholeWarm, wholeCold, signOutWarm, signOutCold;
    double checked = 0;
    // A first opening reads every page of a file no store has closed yet; its close is a clean one.
    openToFirstList(store);
    store.switchUser(std::nullopt);
    for (int run = 0; run < 3; ++run) {
        cleanWarm.runs.push_back(openToFirstList(store));
        store.switchUser(std::nullopt);
    }
    if (cold) {
        for (int run = 0; run < 3; ++run) {
            dropCaches();
            cleanCold.runs.push_back(openToFirstList(store));
            store.switchUser(std::nullopt);
        }
    }
    for (int run = 0; run < 3; ++run) {
        touch(path);
        changedWarm.runs.push_back(openToFirstList(store, &checked));
        checkedWarm.runs.push_back(checked);
        store.switchUser(std::nullopt);
    }
    if (cold) {
        for (int run = 0; run < 2; ++run) {
            touch(path);
            dropCaches();
            changedCold.runs.push_back(openToFirstList(store, &checked));
            checkedCold.runs.push_back(checked);
            store.switchUser(std::nullopt);
        }
    }
    for (int run = 0; run < 3; ++run) {
        signInWarm.runs.push_back(signInHold(store, true, &signOutWarm.runs));
        wholeWarm.runs.push_back(signInHold(store, false));
    }
    if (cold) {
        for (int run = 0; run < 2; ++run) {
            dropCaches();
            signInCold.runs.push_back(signInHold(store, true, &signOutCold.runs));
            dropCaches();
            wholeCold.runs.push_back(signInHold(store, false));
        }
    }
    for (int run = 0; run < 3; ++run) {
        touch(path);
        holdWarm.runs.push_back(signOutDuringCheck(store));
    }
    if (cold) {
        for (int run = 0; run < 2; ++run) {
            touch(path);
            dropCaches();
            holdCold.runs.push_back(signOutDuringCheck(store));
        }
    }

    // The same history under a PanelState's world, as the application signs its user in: moved to
    // that world's data folder (the move is a change the first opening reads every page after).
    store.switchUser(std::nullopt);
    // The wall time of the longest turn, and the longest without the waits for a processor.
    Figures accountWarm, accountCold, accountWarmCpu, accountColdCpu;
    const auto noteAccount = [](Hold hold, Figures& wall, Figures& cpu) {
        wall.runs.push_back(hold.wall);
        cpu.runs.push_back(hold.quiet);
    };
    {
        ConversationBenchWorld::World world;
        const QString user = QStringLiteral("long-history-user");
        const QString moved = world.dir.filePath(QStringLiteral("data/users/") + user);
        QDir().mkpath(moved);
        QFile::rename(path, moved + QStringLiteral("/chat_sessions.sqlite3"));
        std::unique_ptr<PanelState> state = world.makeState();
        QCoro::waitFor(world.store->switchUserAsync(std::nullopt));
        world.config->setCurrentUser(std::nullopt);
        state->reloadForCurrentUser();
        signInAsTheAccountMakesIt(world, *state, user);
        for (int run = 0; run < 3; ++run)
            noteAccount(signInAsTheAccountMakesIt(world, *state, user), accountWarm, accountWarmCpu);
        if (cold) {
            for (int run = 0; run < 2; ++run) {
                dropCaches();
                noteAccount(signInAsTheAccountMakesIt(world, *state, user), accountCold, accountColdCpu);
            }
        }
    }

    std::printf("open to first list (switch, history with the newest page read beside the page check):\n");
    cleanWarm.print("after a clean close, warm");
    if (cold)
        cleanCold.print("after a clean close, cold");
    changedWarm.print("after a change behind the store, warm");
    if (cold)
        changedCold.print("after a change behind the store, cold");
    std::printf("open to the end of the page check (where the list came when it waited for the check):\n");
    checkedWarm.print("after a change behind the store, warm");
    if (cold)
        checkedCold.print("after a change behind the store, cold");
    std::printf("GUI-thread hold of a sign-out 150 ms into the page check:\n");
    holdWarm.print("warm");
    if (cold)
        holdCold.print("cold");
    std::printf("GUI-thread hold of a sign-in after a clean close (the switch started, the rest awaited):\n");
    signInWarm.print("warm");
    if (cold)
        signInCold.print("cold");
    std::printf("  beside the switch waited for whole (what sign-in did before):\n");
    wholeWarm.print("warm");
    if (cold)
        wholeCold.print("cold");
    std::printf("GUI-thread hold of a sign-out (the switch started, the rest awaited):\n");
    signOutWarm.print("warm");
    if (cold)
        signOutCold.print("cold");
    std::printf("longest GUI-thread hold of a sign-in as the account makes it (to the list and the newest chat):\n");
    accountWarm.print("warm, wall time");
    accountWarmCpu.print("warm, without the waits for a processor");
    if (cold) {
        accountCold.print("cold, wall time");
        accountColdCpu.print("cold, without the waits for a processor");
    }
    if (!cold)
        std::printf(
            "(cold figures left out: they drop the machine's page cache, which scripts/bench.sh "
            "--drop-caches asks for, as root)\n");

    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("goal (open to first list after a clean close, warm, < 0.25 s; here %.3f s): %s\n", cleanWarm.worst(),
                verdict(cleanWarm.worst() < 0.25));
    // Without the cold runs, the goals that speak of cold figures are judged on the warm ones alone,
    // and the summary says so beside each of them.
    const char* const judged = cold ? "warm and cold" : "warm only, cold figures not taken";
    if (cold)
        std::printf("goal (open to first list after a clean close, cold, < 0.5 s; here %.3f s): %s\n",
                    cleanCold.worst(), verdict(cleanCold.worst() < 0.5));
    else
        std::printf(
            "goal (open to first list after a clean close, cold, < 0.5 s): not judged, cold figures not taken "
            "(scripts/bench.sh --drop-caches, as root)\n");
    const double hold = std::max(holdWarm.worst(), holdCold.worst());
    std::printf("goal (a sign-out during the page check holds the GUI thread < 0.1 s, %s; here %.3f s): %s\n", judged,
                hold, verdict(hold < 0.1));
    const double switchHold =
        std::max({signInWarm.worst(), signInCold.worst(), signOutWarm.worst(), signOutCold.worst()});
    std::printf("goal (a sign-in or sign-out holds the GUI thread < 0.05 s, %s; here %.3f s): %s\n", judged,
                switchHold, verdict(switchHold < 0.05));
    // Judged without the waits for a processor, which only a busy machine adds.
    const double accountHold = std::max(accountWarmCpu.worst(), accountColdCpu.worst());
    std::printf(
        "goal (a whole sign-in holds the GUI thread < 0.05 s at any one time, waits for a processor left out, %s; "
        "here %.3f s, %.3f s of wall time): %s\n",
        judged, accountHold, std::max(accountWarm.worst(), accountCold.worst()), verdict(accountHold < 0.05));
    return 0;
}

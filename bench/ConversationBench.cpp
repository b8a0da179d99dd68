// Opening a long session and streaming a long reply into it, through PanelState over a real
// session store: a session of 2,000 stored messages is opened (its newest page shown, its
// replies pre-rendered on the pool), then a 20,000-character reply arrives in deltas of 48
// characters, the size at which the backend client hands text on. Prints the time to the
// first page, the worst cost of one delta on the GUI thread and the memory taken.
// Goal: first page under 20 ms, no delta above 2 ms.
#include "backend/BackendRuntime.h"
#include "chat/ChatSessionStore.h"
#include "config/AppConfigStore.h"
#include "config/OperationSettingsStore.h"
#include "conversation/PanelState.h"
#include "desktop/AccessibilityPermissionManager.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/FrontmostApplicationTracker.h"
#include "openclaw/OpenClawClient.h"
#include "openclaw/OpenClawSSHTunnelManager.h"
#include "platform/FakeAccessibilityTrust.h"
#include "platform/FakeActiveWindowSource.h"
#include "platform/FakeGlobalInputMonitor.h"
#include "platform/FakeKeystrokeInjector.h"
#include "platform/FakePasteboard.h"
#include "platform/InMemorySecretStore.h"
#include "platform/NoLoginItem.h"
#include "platform/SettingsStore.h"

#include "BenchmarkMain.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

constexpr int kStoredMessages = 2000;
constexpr qsizetype kReplyLength = 20000;
constexpr qsizetype kDelta = 48;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Resident and peak resident memory of the process in kB.
std::pair<double, double> memoryKB() {
    QFile status(QStringLiteral("/proc/self/status"));
    double rss = 0, peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').first().toDouble();
            if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toDouble();
        }
    }
    return {rss, peak};
}

QString section(int n) {
    return QStringLiteral(
               "## %1. Step %1\n\nMake sure the **configuration file** exists and that `service` can read it.\n\n"
               "- **Port**: 8080 by default\n- **Workers**: how many run at once\n\n"
               "```yaml\nservice:\n  port: 8080\n  workers: %1\n```\n\n"
               "| Setting | Default |\n|---|---|\n| port | 8080 |\n\n"
               "配置完成后，请运行检查命令。\n\n<zumvel_copy>service --check %1</zumvel_copy>\n\n")
        .arg(n);
}

QString replyText(qsizetype length, int seed) {
    QString text;
    for (int n = seed; text.size() < length; ++n)
        text += section(n);
    return text.left(length);
}

// The parts a PanelState stands on, over one stored session of 2,000 messages.
struct World {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    InMemorySecretStore secrets;
    std::unique_ptr<ChatSessionStore> store;
    std::unique_ptr<AppConfigStore> config;
    std::unique_ptr<OpenClawClient> openClaw;
    NoLoginItem loginItem;
    std::unique_ptr<OperationSettingsStore> operations;
    std::unique_ptr<BackendRuntime> runtime = std::make_unique<BackendRuntime>();
    OpenClawSSHTunnelManager tunnels;
    FakeActiveWindowSource windows;
    FakeKeystrokeInjector keystrokes;
    FakePasteboard pasteboard;
    FakeGlobalInputMonitor input;
    FakeAccessibilityTrust trust;
    std::unique_ptr<ClipboardSelectionMonitor> monitor;
    std::unique_ptr<FrontmostApplicationTracker> tracker;
    std::unique_ptr<AccessibilityPermissionManager> accessibility;
    QUuid sessionID = QUuid::createUuid();

    World() {
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        store = std::make_unique<ChatSessionStore>(dir.filePath(QStringLiteral("data")), *settings);
        store->switchUser(QStringLiteral("bench-user"));
        config = std::make_unique<AppConfigStore>(
            *settings, secrets, AppConfigStore::Environment{dir.path(), dir.filePath(QStringLiteral("data")), {}});
        config->setCurrentUser(QStringLiteral("bench-user"));
        OpenClawClient::Options options;
        options.homeDirectory = dir.path();
        options.secrets = &secrets;
        options.settings = settings.get();
        openClaw = std::make_unique<OpenClawClient>(options);
        operations = std::make_unique<OperationSettingsStore>(*settings, loginItem);
        monitor = std::make_unique<ClipboardSelectionMonitor>(pasteboard, input, windows);
        tracker = std::make_unique<FrontmostApplicationTracker>(windows, keystrokes, *monitor,
                                                                FrontmostApplicationTracker::Options{});
        accessibility = std::make_unique<AccessibilityPermissionManager>(trust);

        QList<ChatMessage> messages;
        for (int i = 0; i < kStoredMessages; ++i) {
            ChatMessage message;
            message.id = QUuid::createUuid();
            message.role = i % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
            message.text = i % 2 == 0 ? QStringLiteral("question %1").arg(i) : replyText(1500, i);
            message.sortIndex = i;
            messages.append(message);
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QCoro::waitFor(store->saveSessionAsync(sessionID, QStringLiteral("bench"), now, now, messages));
    }

    std::unique_ptr<PanelState> makeState() {
        return std::make_unique<PanelState>(PanelState::Services{
            *store, *config, *openClaw, *operations, *settings, *runtime, tunnels, *tracker, *monitor, *accessibility});
    }
};

World& world() {
    static World* instance = new World;
    return *instance;
}

void BM_OpenLongSessionAndStreamReply(benchmark::State& benchmarkState) {
    World& w = world();
    double worstFirstPageMs = 0;
    double worstDeltaMs = 0;
    double totalSeconds = 0;
    double rssGrowthKB = 0;
    const QString reply = replyText(kReplyLength, 9000);
    for (auto _ : benchmarkState) {
        const double rssBefore = memoryKB().first;
        QElapsedTimer clock;
        clock.start();
        auto state = w.makeState();
        while (!(state->activeSessionID() == w.sessionID && !state->isLoadingSession() &&
                 state->messages().size() == PanelState::sessionPageSize))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double firstPageMs = double(clock.nsecsElapsed()) / 1e6;
        worstFirstPageMs = std::max(worstFirstPageMs, firstPageMs);

        // A committed send, then the reply's deltas while the page's replies pre-render.
        PanelState::SendContext context;
        context.sessionID = w.sessionID;
        context.requestQuestion = context.displayQuestion = QStringLiteral("go on");
        context.userMessageID = QUuid::createUuid();
        context.assistantID = QUuid::createUuid();
        state->commitSend(context);
        for (qsizetype end = kDelta;; end += kDelta) {
            const QString sofar = reply.left(std::min(end, reply.size()));
            const double start = threadSeconds();
            state->applyTextProgress(sofar, context.assistantID, context);
            QCoreApplication::processEvents();
            worstDeltaMs = std::max(worstDeltaMs, (threadSeconds() - start) * 1e3);
            if (end >= reply.size())
                break;
        }
        const double start = threadSeconds();
        state->finishPendingReply(context.assistantID, context.sessionID);
        state->renderFinalReply(reply, context.assistantID, context.sessionID, std::nullopt);
        worstDeltaMs = std::max(worstDeltaMs, (threadSeconds() - start) * 1e3);
        QThreadPool::globalInstance()->waitForDone();
        totalSeconds += double(clock.nsecsElapsed()) / 1e9;
        rssGrowthKB = std::max(rssGrowthKB, memoryKB().first - rssBefore);
        // Leaves the store as it was: the sent messages are never saved.
        state->reloadForCurrentUser();
        state.reset();
        QCoreApplication::processEvents();
        benchmarkState.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    benchmarkState.counters["first_page_ms"] = worstFirstPageMs;
    benchmarkState.counters["worst_delta_ms"] = worstDeltaMs;
    benchmarkState.counters["rss_growth_kb"] = rssGrowthKB;
    benchmarkState.counters["peak_rss_kb"] = memoryKB().second;
}
BENCHMARK(BM_OpenLongSessionAndStreamReply)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchmarkMain::SummaryReporter reporter([](const BenchmarkMain::Runs& runs) {
        const auto run = runs.find("BM_OpenLongSessionAndStreamReply/iterations:5/manual_time");
        if (run == runs.end())
            return;
        const auto value = [&](const char* key) { return run->second.counters.at(key).value; };
        std::printf("session of %d stored messages, reply of %lld characters in %lld-character deltas:\n",
                    kStoredMessages, static_cast<long long>(kReplyLength), static_cast<long long>(kDelta));
        std::printf("  time to first page (worst of 5): %8.2f ms\n", value("first_page_ms"));
        std::printf("  worst delta on the GUI thread:   %8.3f ms\n", value("worst_delta_ms"));
        std::printf("  memory: growth per run %.0f kB, peak resident %.0f kB\n", value("rss_growth_kb"),
                    value("peak_rss_kb"));
        std::printf("goal (first page < 20 ms, no delta > 2 ms): %s\n",
                    value("first_page_ms") < 20 && value("worst_delta_ms") <= 2 ? "met" : "NOT met");
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

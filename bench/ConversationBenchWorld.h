/*
 * Sets up one shared world for the conversation benchmarks: a temporary folder holding a settings
 * file and a session store for one user, which the constructor fills with a single session of
 * 2,000 messages before returning. The remaining services are real objects over that folder, or
 * fakes for the desktop. makeState builds a PanelState over these services, so every state a
 * benchmark makes sees the same stored session. makeState hands over whichever runtime is current
 * at that moment, so useBuiltBackend, which replaces it, is called before makeState. The free
 * helpers build reply text and read the thread's CPU time and the process's memory.
 */
#pragma once

// The set-up the conversation benchmarks share: a PanelState over a real session store that
// holds one session of 2,000 messages (replies with headings, lists, code, a table and a copy
// block), and the process's CPU time and memory.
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
#include "platform/core/SettingsStore.h"
#include "platform/fakes/FakeAccessibilityTrust.h"
#include "platform/fakes/FakeActiveWindowSource.h"
#include "platform/fakes/FakeGlobalInputMonitor.h"
#include "platform/fakes/FakeKeystrokeInjector.h"
#include "platform/fakes/FakePasteboard.h"
#include "platform/fakes/InMemorySecretStore.h"
#include "platform/fakes/NoLoginItem.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <ctime>
#include <memory>

namespace ConversationBenchWorld {

inline constexpr int kStoredMessages = 2000;

// This is the calling thread's CPU time, not wall time, so time spent waiting for a processor or
// blocked is not counted. For example, 2 s and 500,000,000 ns give 2.5.
inline double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Resident and peak resident memory of the process in kB.
inline std::pair<double, double> memoryKB() {
    // This reads a Linux /proc file. If the file cannot be opened, both figures stay 0.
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

// Every %1 receives the same n, so the heading, the workers value and the copy block all carry the
// section's number.
inline QString section(int n) {
    return QStringLiteral(
               "## %1. Step %1\n\nMake sure the **configuration file** exists and that `service` can read it.\n\n"
               "- **Port**: 8080 by default\n- **Workers**: how many run at once\n\n"
               "```yaml\nservice:\n  port: 8080\n  workers: %1\n```\n\n"
               "| Setting | Default |\n|---|---|\n| port | 8080 |\n\n"
               "配置完成后，请运行检查命令。\n\n<zumvel_copy>service --check %1</zumvel_copy>\n\n")
        .arg(n);
}

inline QString replyText(qsizetype length, int seed) {
    QString text;
    // Sections are appended from `seed` upward until the text reaches `length`, then cut to
    // exactly `length`. The text can therefore end partway through a section.
    for (int n = seed; text.size() < length; ++n)
        text += section(n);
    return text.left(length);
}

// Sends a question into the session as the composer does; the reply streams under the returned
// context.
inline PanelState::SendContext commitQuestion(PanelState& state, QUuid sessionID, const QString& question) {
    PanelState::SendContext context;
    context.sessionID = sessionID;
    // The same text is sent to the backend and shown to the user.
    context.requestQuestion = context.displayQuestion = question;
    context.userMessageID = QUuid::createUuid();
    // Fresh ids make each call a new user message and a new reply. Streaming updates address the
    // reply by `assistantID`.
    context.assistantID = QUuid::createUuid();
    state.commitSend(context);
    return context;
}

// The parts a PanelState stands on, over one stored session of 2,000 messages.
struct World {
    // Declared first, so it is destroyed last: the stores are gone before their folder is removed.
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    InMemorySecretStore secrets;
    std::unique_ptr<ChatSessionStore> store;
    std::unique_ptr<AppConfigStore> config;
    std::unique_ptr<OpenClawClient> openClaw;
    NoLoginItem loginItem;
    std::unique_ptr<OperationSettingsStore> operations;
    // This is a default runtime. useBuiltBackend replaces it with one that starts the built
    // backend.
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
    // This is the id of the one stored session. The benchmarks wait until a PanelState has opened
    // it.
    QUuid sessionID = QUuid::createUuid();

    World() {
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        store = std::make_unique<ChatSessionStore>(dir.filePath(QStringLiteral("data")), *settings);
        // Switching the user first makes the session below go into this user's data. The config is
        // set to the same user.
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
            // Even positions are short questions and odd positions are 1,500-character replies.
            // Each reply is seeded with its own index, so no two are alike.
            message.role = i % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
            message.text = i % 2 == 0 ? QStringLiteral("question %1").arg(i) : replyText(1500, i);
            message.sortIndex = i;
            messages.append(message);
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // waitFor blocks until the save has finished, so the session is on disk once construction
        // ends.
        QCoro::waitFor(store->saveSessionAsync(sessionID, QStringLiteral("bench"), now, now, messages));
    }

    // Sends go to the built backend (beside the benchmark, or ZUMVEL_BACKEND_EXECUTABLE), which asks
    // the provider at `providerBaseUrl` as OpenAI's "o3".
    void useBuiltBackend(const QString& providerBaseUrl) {
        BackendRuntime::Options options;
        QProcessEnvironment environment;
        // An executable named in the environment variable wins. Otherwise the path is taken
        // relative to the benchmark's own folder.
        environment.insert(QStringLiteral("ZUMVEL_BACKEND_EXECUTABLE"),
                           qEnvironmentVariable("ZUMVEL_BACKEND_EXECUTABLE",
                                                QCoreApplication::applicationDirPath() +
                                                    QStringLiteral("/../bin/backend/zumvel-backend/zumvel-backend")));
        options.environment = environment;
        options.candidatePorts = {0};
        runtime = std::make_unique<BackendRuntime>(options);
        ProviderRuntimeConfig providerConfig;
        providerConfig.baseURL = providerBaseUrl;
        providerConfig.enabledModelIDs = {QStringLiteral("o3")};
        config->saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-test-key"), providerConfig);
        // The target names the provider and the model together, matching the provider saved and
        // the model enabled on the two lines above.
        config->selectModelTarget(QStringLiteral("openai::o3"));
    }

    // Each call makes a fresh state over the same services, so earlier runs' unsaved messages do
    // not carry over unless they were stored.
    std::unique_ptr<PanelState> makeState() {
        return std::make_unique<PanelState>(PanelState::Services{
            *store, *config, *openClaw, *operations, *settings, *runtime, tunnels, *tracker, *monitor, *accessibility});
    }
};

}  // namespace ConversationBenchWorld

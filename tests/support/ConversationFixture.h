#pragma once

#include "FakeProviders.h"
#include "OpenClawTestGateway.h"
#include "TestSupport.h"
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
#include "platform/ActiveWindowSource.h"
#include "platform/core/SettingsStore.h"
#include "platform/fakes/FakeAccessibilityTrust.h"
#include "platform/fakes/FakeActiveWindowSource.h"
#include "platform/fakes/FakeGlobalInputMonitor.h"
#include "platform/fakes/FakeKeystrokeInjector.h"
#include "platform/fakes/FakePasteboard.h"
#include "platform/fakes/InMemorySecretStore.h"
#include "platform/fakes/NoLoginItem.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace ConversationTest {

using TestSupport::spin;
using TestSupport::waitUntil;

// A BackendRuntime that starts the real zumvel-backend built next to the tests, on a port the
// system picks for it.
std::unique_ptr<BackendRuntime> makeBackendRuntime();

// The desktop services a PanelState needs, over fakes unless a test brings its own.
struct DesktopParts {
    FakeActiveWindowSource windows;
    FakeKeystrokeInjector keystrokes;
    FakePasteboard pasteboard;
    FakeGlobalInputMonitor input;
    FakeAccessibilityTrust trust;
    ClipboardSelectionMonitor monitor{pasteboard, input, windows};
    std::unique_ptr<FrontmostApplicationTracker> tracker;
    std::unique_ptr<AccessibilityPermissionManager> accessibility;
    DesktopParts();
};

// Runs act once, from a timer due 10 ms after the state's pending replies have all ended. Timers
// fire in the order they are due, so act comes inside the reply save's 250 ms debounce however
// late a loaded machine runs them. context owns the connection and the timer.
void soonAfterRepliesEnd(PanelState& state, QObject& context, std::function<void()> act);

// Keeps `shown` at the latest non-empty text of the active session's streaming reply, for as long
// as context lives.
void followShownText(PanelState& state, QObject& context, QString& shown);

}  // namespace ConversationTest

// Everything real a PanelState stands on, for one signed-in user: the session store on a
// temporary data folder, the configuration over a temporary settings file and in-memory
// secrets, an OpenClaw client, and the real local backend (one per suite) against a fake
// chat-completions provider selected as the model target.
class ConversationFixture : public ::testing::Test {
protected:
    static inline const QString kUser = QStringLiteral("user-1");
    static inline const QString kTarget = QStringLiteral("openai::o3");

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A PanelState over these parts (a second one after reopening, say).
    std::unique_ptr<PanelState> makeState(ActiveWindowSource* windows = nullptr);
    // What Insert and the quote go through: the fakes of `desktop`, unless a test brings the
    // display's own (made by the time SetUp makes the state).
    virtual FrontmostApplicationTracker& frontmost() { return *desktop.tracker; }
    virtual ClipboardSelectionMonitor& selectionMonitor() { return desktop.monitor; }
    // Closes and reopens the user's database, as a restart does.
    void reopenStore();
    // Drops the state and the OpenClaw client, and makes a client that reads the configuration
    // under home (a test gateway's own folder, say); the caller then makes a new state.
    void replaceOpenClawClient(const QString& home);
    // An OpenClaw client over these settings and secrets reading the configuration under home.
    std::unique_ptr<OpenClawClient> makeOpenClawClient(const QString& home);
    // Points the configuration at the gateway (at `address` in front of it, when given) and
    // gives a new state a client that reads the gateway's own configuration file, as on the
    // gateway's computer.
    void useGateway(const OpenClawTestGateway& gateway, const std::optional<QString>& address = std::nullopt);
    // Asks the agent in a new chat and waits until its reply streams ticks of the test gateway's
    // slow or long run; the chat's id.
    QUuid startStreamingAgentRun(const QString& question);
    // Asks the model for a long paced reply ("片段 " four hundred times, one every 100 ms) and
    // waits until `shown`, kept at its streaming text for as long as `context` lives, holds
    // `pieces` of it; the chat's id.
    QUuid startStreamingModelReply(QObject& context, QString& shown, int pieces);
    // A question in the chat's session at the gateway, asked by a client of its own, is answered
    // at once: no run of that session goes on there (the gateway would queue the question
    // behind it).
    void expectNoRunLeftAtGateway(const OpenClawTestGateway& gateway, const QUuid& chatSessionID);
    // Stores one question and its reply as the only session, and opens it (a new state) as a new
    // start would.
    std::pair<ChatMessage, ChatMessage> storeExchange(const QString& title, const QString& question,
                                                      const QString& reply);
    // Sends a question and waits until its reply is no longer pending.
    void sendAndWait(PanelState& state, const QString& question);
    // Saves, drops the state, reopens the database and makes a new state, as a restart does; the
    // session it opens on must be this one.
    void restartInto(const QUuid& sessionID);
    // Checks the active session's last reply (of two messages), then again after a restart.
    void checkReplyNowAndAfterRestart(const std::function<void(const ChatMessage&)>& check);
    // The last reply of the active session kept what was shown (and its reasoning, when given)
    // with the failure under it, now and after a restart.
    void expectKeptWithFailureUnder(const QString& shown, const QString& failurePrefix,
                                    const std::optional<QString>& reasoning = std::nullopt);
    // Asks the agent for the test gateway's slow reply, has `cut` end the run's connection five
    // pieces in, and expects those pieces kept with the failure under them (a text that starts
    // with `failurePrefix`).
    void cutAgentRunFivePiecesIn(const std::function<void()>& cut, const QString& failurePrefix);
    QList<ChatMessage> storedMessages(const QUuid& sessionID);
    QList<ChatSessionSummary> storedSummaries();
    // Whether the user's database lists the session.
    bool isStored(const QUuid& sessionID);
    // Writes `count` sessions straight into the user's database and loads the history as a start
    // does; their ids, newest first.
    QList<QUuid> seedHistory(int count);
    // The requests that reached the provider and carry this text.
    QList<QJsonObject> providerRequestsContaining(const QString& text) const;

    static inline std::unique_ptr<BackendRuntime> runtime;
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    InMemorySecretStore secrets;
    std::unique_ptr<ChatSessionStore> store;
    std::unique_ptr<AppConfigStore> config;
    std::unique_ptr<OpenClawClient> openClaw;
    NoLoginItem loginItem;
    std::unique_ptr<OperationSettingsStore> operations;
    OpenClawSSHTunnelManager tunnels;
    ConversationTest::DesktopParts desktop;
    FakeProvider provider{FakeProvider::Dialect::ChatCompletions};
    std::unique_ptr<PanelState> state;
};

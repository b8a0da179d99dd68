/*
 * Tests BackendRuntime's choice of how to reach a backend, its health probe, and the life of the
 * child process it starts. Mode resolution and the fallback address are checked with environment
 * variables and small shell scripts alone. The health probe is checked against a scripted HTTP
 * server. Start failure and teardown mid-start use a script that only sleeps. Port choice, shared
 * starts, stop and replacement use the real backend executable beside the test binary. Every test
 * that needs a runtime builds its own from optionsWith, so no runtime state carries from one test
 * to the next.
 */
#include "backend/BackendRuntime.h"

#include "ScriptedHttpServer.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using ModeKind = BackendRuntime::ModeKind;
using Response = ScriptedHttpServer::Response;

// The same build-tree path the end-to-end suite uses; RealBackendTest fails in SetUp when nothing
// is there.
QString realBackend() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/backend/zumvel-backend/zumvel-backend");
}

// Writes a /bin/sh script with the given body and gives only the owner read, write and execute, so
// the runtime can run it as a backend executable.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
    const QString path = dir.filePath(name);
    TestSupport::writeFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The environment holds only the given variables, so nothing from the test's own environment
// reaches mode resolution; resources defaults to a path that does not exist, so no bundled copy is
// found unless a case passes one.
BackendRuntime::Options optionsWith(const QList<std::pair<QString, QString>>& variables,
                                    const QString& resources = QStringLiteral("/nonexistent")) {
    BackendRuntime::Options options;
    QProcessEnvironment environment;
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    options.environment = environment;
    options.resourceDirectory = resources;
    return options;
}

using TestSupport::waitUntil;

TEST(BackendRuntimeTest, ModeResolution) {
    QTemporaryDir dir;
    // tool is executable, plain exists without an execute bit, and bundled sits under res at the
    // path searched in the resource directory.
    const QString tool = writeScript(dir, QStringLiteral("tool"), "exit 0");
    TestSupport::writeFile(dir.filePath("plain"), "not executable");
    QDir().mkpath(dir.filePath("res/backend/zumvel-backend"));
    const QString bundled = writeScript(dir, QStringLiteral("res/backend/zumvel-backend/zumvel-backend"), "exit 0");

    struct Case {
        QList<std::pair<QString, QString>> variables;
        QString resources;
        ModeKind kind;
        QString value;  // the chat URL or the executable
    };
    // A URL with surrounding whitespace is trimmed and wins even with a bundled copy present; a
    // blank URL falls back; a URL with a space is passed over for the executable variable; a
    // non-executable variable falls through to the bundled copy; a missing one with no resources
    // falls back.
    const Case cases[] = {
        {{{"ZUMVEL_BACKEND_URL", "  http://127.0.0.1:9/chat \n"}},
         dir.filePath("res"),
         ModeKind::externalChatURL,
         "http://127.0.0.1:9/chat"},
        {{{"ZUMVEL_BACKEND_URL", "   "}}, "/nonexistent", ModeKind::fallback, {}},
        {{{"ZUMVEL_BACKEND_URL", "http://bad host/"}, {"ZUMVEL_BACKEND_EXECUTABLE", tool}},
         "/nonexistent",
         ModeKind::bundledExecutable,
         tool},
        {{{"ZUMVEL_BACKEND_EXECUTABLE", dir.filePath("plain")}},
         dir.filePath("res"),
         ModeKind::bundledExecutable,
         bundled},
        {{{"ZUMVEL_BACKEND_EXECUTABLE", dir.filePath("missing")}}, "/nonexistent", ModeKind::fallback, {}},
    };
    for (const Case& c : cases) {
        BackendRuntime runtime(optionsWith(c.variables, c.resources));
        const auto mode = runtime.resolveMode();
        EXPECT_EQ(mode.kind, c.kind);
        if (c.kind == ModeKind::externalChatURL) {
            EXPECT_EQ(mode.chatURL.toString(), c.value);
        }
        if (c.kind == ModeKind::bundledExecutable) {
            EXPECT_EQ(mode.executable, c.value);
        }
    }
}

// With no variables and no resources nothing is started and the fixed local address comes back at
// once with an empty token.
TEST(BackendRuntimeTest, WithoutABackendEverythingGoesToTheFallbackURL) {
    BackendRuntime runtime(optionsWith({}));
    runtime.startIfNeeded();
    EXPECT_FALSE(runtime.isStarting());
    const auto endpoint = await(runtime.resolveChatURL());
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint.value().chatURL, QUrl("http://127.0.0.1:8000/chat"));
    EXPECT_TRUE(endpoint.value().token.isEmpty());
}

// Healthy only when the status is 2xx and the JSON body has "ok" exactly true: a string "yes", a
// plain-text body, or 503 with ok true all count as unhealthy.
TEST(BackendRuntimeTest, HealthProbeNeedsOkTrueAndA2xxStatus) {
    const std::pair<Response, bool> cases[] = {
        {Response::json(200, R"({"ok":true,"version":"1"})"), true},
        {Response::json(200, R"({"ok":false})"), false},
        {Response::json(503, R"({"ok":true})"), false},
        {Response::json(200, R"({"ok":"yes"})"), false},
        {Response::text(200, "ok"), false},
    };
    for (const auto& [response, healthy] : cases) {
        // A new server per case, so requests().last() is this case's probe and shows it asked for
        // /health.
        ScriptedHttpServer server([&](const auto&) { return response; });
        ASSERT_TRUE(server.listen());
        EXPECT_EQ(await(BackendRuntime::checkHealth(QUrl(server.baseUrl()))), healthy);
        EXPECT_EQ(server.requests().last().target, QByteArray("/health"));
    }
    // This server never answers, so await returning false shows the probe gives up on its own
    // instead of waiting for a reply.
    ScriptedHttpServer hung([](const auto&) {
        Response r;
        r.hang = true;
        return r;
    });
    ASSERT_TRUE(hung.listen());
    EXPECT_FALSE(await(BackendRuntime::checkHealth(QUrl(hung.baseUrl()))));
}

// A child that never reports a bound port is never probed: every port is given
// up after the wait limit and the start fails with the start-up text.
TEST(BackendRuntimeTest, AChildThatNeverListensFailsTheStart) {
    QTemporaryDir dir;
    // A stranger that answers health probes on the port: it must not be trusted.
    ScriptedHttpServer stranger([](const auto&) { return Response::json(200, R"({"ok":true})"); });
    ASSERT_TRUE(stranger.listen());
    auto options =
        optionsWith({{"ZUMVEL_BACKEND_EXECUTABLE", writeScript(dir, QStringLiteral("silent"), "exec sleep 30")}});
    // The stranger's port is tried first; the empty request list below shows the runtime never
    // probed it, and the 300 ms limit keeps the failing start short.
    options.candidatePorts = {stranger.port(), 0};
    options.healthWaitLimitMs = 300;
    BackendRuntime runtime(options);
    const auto endpoint = await(runtime.resolveChatURL());
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().kind, BackendError::Kind::startupFailed);
    EXPECT_EQ(endpoint.error().description,
              QStringLiteral("内置后端未能启动。请确认打包产物里包含 `backend/zumvel-backend`。"));
    EXPECT_TRUE(stranger.requests().isEmpty());
    // After the failed start the runtime no longer reports itself as starting.
    EXPECT_FALSE(runtime.isStarting());
}

// A runtime let go of while its child starts (the quit while the first question waits for the
// backend): the start ends with it, a caller waiting for the address is told, and nothing of the
// start touches the runtime or its child afterwards, however the health wait was going to go on.
TEST(BackendRuntimeTest, ARuntimeLetGoOfWhileItsChildStartsEndsTheStartWithIt) {
    QTemporaryDir dir;
    auto options =
        optionsWith({{"ZUMVEL_BACKEND_EXECUTABLE", writeScript(dir, QStringLiteral("silent"), "exec sleep 30")}});
    options.candidatePorts = {0};
    auto runtime = std::make_unique<BackendRuntime>(options);
    // Only the coroutine writes told, so its having a value shows the caller's resolveChatURL
    // returned.
    std::optional<BackendRuntime::EndpointResult> told;
    // The task is held in resolving so it outlives runtime.reset(); all it does is store the
    // result in told.
    auto resolving = [](BackendRuntime& runtime,
                        std::optional<BackendRuntime::EndpointResult>& told) -> QCoro::Task<void> {
        told = co_await runtime.resolveChatURL();
    }(*runtime, told);
    // The reset must come while the child runs and the health wait is under way, not before any
    // child exists.
    ASSERT_TRUE(waitUntil([&] {
        const QList<QProcess*> children = runtime->findChildren<QProcess*>();
        return !children.isEmpty() && children.first()->state() == QProcess::Running;
    })) << "the child did not start";
    // Destroying the runtime must end the pending resolution with a cancelled error rather than
    // leave the caller suspended.
    runtime.reset();
    ASSERT_TRUE(waitUntil([&] { return told.has_value(); }, 10000)) << "the caller was never told";
    ASSERT_FALSE(*told);
    EXPECT_EQ(told->error().kind, BackendError::Kind::cancelled);
    // The health wait's next turn, had it been left to come, came by now.
    TestSupport::spin(1500);
}

// Fixture for tests against the real executable; SetUp stops each test early when the binary is
// missing from the build.
class RealBackendTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QFile::exists(realBackend())) << realBackend().toStdString(); }

    BackendRuntime::Options options(QList<quint16> ports) {
        auto o = optionsWith({{"ZUMVEL_BACKEND_EXECUTABLE", realBackend()}});
        o.candidatePorts = std::move(ports);
        return o;
    }
};

// A taken port is passed over; port 0 is one the child binds itself and names, so nobody can
// take it between a look and the bind.
TEST_F(RealBackendTest, SkipsATakenPortAndSharesOneStart) {
    // The listening socket holds a loopback port, so the runtime must pass over it and use the 0
    // entry.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    BackendRuntime runtime(options({taken.serverPort(), 0}));

    // startIfNeeded begins the start without waiting, so both resolveChatURL calls join that one
    // start; equal URLs and tokens below show a single child served both.
    runtime.startIfNeeded();
    EXPECT_TRUE(runtime.isStarting());
    auto first = runtime.resolveChatURL();
    auto second = runtime.resolveChatURL();
    const auto a = await(std::move(first));
    const auto b = await(std::move(second));
    ASSERT_TRUE(a) << a.error().description.toStdString();
    ASSERT_TRUE(b);
    // With port 0 the child binds a port and the runtime reads the number back, so the URL carries
    // a positive port other than the taken one.
    const int free = a.value().chatURL.port();
    EXPECT_GT(free, 0);
    EXPECT_NE(free, taken.serverPort());
    EXPECT_EQ(a.value().chatURL, QUrl(QStringLiteral("http://127.0.0.1:%1/chat").arg(free)));
    EXPECT_EQ(a.value().chatURL, b.value().chatURL);
    EXPECT_EQ(a.value().token.size(), 64);
    EXPECT_EQ(a.value().token, b.value().token);
    EXPECT_FALSE(runtime.isStarting());
    ASSERT_NE(runtime.managedProcess(), nullptr);
    // The child is given the candidate as listed, 0, not a number picked beforehand.
    EXPECT_EQ(runtime.managedProcess()->arguments(),
              (QStringList{"--host", "127.0.0.1", "--port", "0"}));
    // PYTHONUNBUFFERED=1 keeps a Python child's output from being held in buffers, so whatever it
    // prints reaches the runtime as soon as it is written.
    EXPECT_EQ(runtime.managedProcess()->processEnvironment().value("PYTHONUNBUFFERED"), QStringLiteral("1"));

    // One child for all three callers: a later resolution returns the same.
    const auto again = await(runtime.resolveChatURL());
    EXPECT_EQ(again.value().chatURL, a.value().chatURL);
    // The base address still passes the health probe after three resolutions of the one child.
    EXPECT_TRUE(await(BackendRuntime::checkHealth(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(free)))));
}

TEST_F(RealBackendTest, StopEndsTheChildAndAStartInProgress) {
    BackendRuntime runtime(options({0}));
    ASSERT_TRUE(await(runtime.resolveChatURL()));
    // QPointer clears itself when the QProcess is deleted, so !child below shows the runtime
    // destroyed its process object.
    QPointer<QProcess> child = runtime.managedProcess();
    ASSERT_TRUE(child);
    const qint64 pid = child->processId();
    runtime.stop();
    EXPECT_FALSE(runtime.managedChatURL());
    EXPECT_TRUE(waitUntil([&] { return !child; }));
    // Signal 0 only tests whether the pid exists; a nonzero result means the process is gone.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);  // gone

    // A stop during a start must clear isStarting and leave no QProcess child behind.
    runtime.startIfNeeded();
    ASSERT_TRUE(runtime.isStarting());
    runtime.stop();
    EXPECT_FALSE(runtime.isStarting());
    EXPECT_TRUE(waitUntil([&] { return runtime.findChildren<QProcess*>().isEmpty(); }));
}

TEST_F(RealBackendTest, AChildKilledMidSessionIsReplaced) {
    BackendRuntime runtime(options({0, 0}));
    const auto first = await(runtime.resolveChatURL());
    ASSERT_TRUE(first);
    ::kill(static_cast<pid_t>(runtime.managedProcess()->processId()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !runtime.managedChatURL(); }));
    const auto second = await(runtime.resolveChatURL());
    ASSERT_TRUE(second) << second.error().description.toStdString();
    // A different token shows a new child was started, not the old address reused.
    EXPECT_NE(second.value().token, first.value().token);
    QUrl base = second.value().chatURL;
    // Dropping the "/chat" path leaves the base address the health probe takes.
    base.setPath({});
    EXPECT_TRUE(await(BackendRuntime::checkHealth(base)));
}

}  // namespace

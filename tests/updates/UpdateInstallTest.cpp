/*
 * Runs the whole installation against a temporary install folder and scripted HTTP servers, and
 * records every install phase the store reports. The UpdateInstallTest fixture takes a snapshot of
 * the old install in SetUp, then makeController builds the store and an UpdateController whose
 * environment hooks the test controls: writability, package management, launching, quitting, time
 * limits and the archive check. A test must call makeController before runInstall. runInstall
 * starts the install and waits for a quit, a dismissed failure or a configuration failure. The
 * parameterised failure cases each end with the same checks: the expected failure text, and the
 * folder matching its snapshot with nothing left beside it. Other tests cover progress bands,
 * bounded memory, length limits, an archive changed during its check, and direct calls on the
 * driver and the delegate.
 */
#include "TestSupport.h"
#include "UpdateTestSupport.h"
#include "updates/UpdateController.h"
#include "updates/UpdateUserDriver.h"
#include "updates/Updater.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gmock/gmock.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Phase = AppUpdateStore::InstallPhase;
using Member = TestArchive::Member;

// The install folder's content, byte for byte, links as their targets.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> result;
    // QDirIterator descends into subfolders without following symlinks, since FollowSymlinks is
    // not passed, so a linked folder's content is never walked twice.
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo info(walk.next());
        const QString name = QDir(folder).relativeFilePath(info.filePath());
        // The link test must come first, because QFileInfo::isDir follows the link, and a link to
        // a folder would otherwise be recorded as "<dir>".
        if (info.isSymLink())
            result.insert(name, "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            result.insert(name, "<dir>");
        else
            result.insert(name, TestSupport::readFile(info.filePath()) + " mode " +
                                    QByteArray::number(int(info.permissions() & QFile::ExeOwner)));
    }
    // Each file's entry ends with the masked ExeOwner flag, so an executable bit gained or lost
    // changes the snapshot even when the bytes stay the same.
    return result;
}

// Fixture shared by every install test. Its fields are the knobs the environment hooks read and
// the records they write, so set the knobs before makeController.
class UpdateInstallTest : public UpdateStoreFixture {
public:
    // Lays out apps/app holding an old executable and an old backend. The snapshot is taken before
    // any run so that failure tests can demand the folder be exactly as it was.
    void SetUp() override {
        UpdateStoreFixture::SetUp();
        QDir(dir.path()).mkpath(QStringLiteral("apps/app/backend/zumvel-backend"));
        TestSupport::writeFile(install() + QStringLiteral("/zumvel"), "old executable");
        TestSupport::writeFile(install() + QStringLiteral("/backend/zumvel-backend/zumvel-backend"), "old backend");
        before = snapshot(install());
    }

    // Undoes limitFileSize only when it was used, so later tests in the same process can write
    // freely again.
    void TearDown() override {
        if (savedFileSizeLimit) {
            setrlimit(RLIMIT_FSIZE, &*savedFileSizeLimit);
            std::signal(SIGXFSZ, SIG_DFL);
        }
    }

    // Files of this process stop growing at `bytes`, as on a full disk.
    void limitFileSize(rlim_t bytes) {
        // Only the soft limit is lowered and the hard limit is kept. That lets TearDown raise it
        // back to the saved value without privileges.
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
        savedFileSizeLimit = limit;
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }

    // A staging folder appears beside app inside apps during a run, so appsEntries listing only
    // "app" proves that no staging or old copy is left.
    QString install() const { return dir.filePath(QStringLiteral("apps/app")); }
    QString apps() const { return dir.filePath(QStringLiteral("apps")); }

    // The new release: a 40000-byte executable with mode 0755, a nested backend folder, and a
    // relative symlink into it, which the success test reads through.
    static QByteArray newArchive() {
        return TestArchive::tarGz({
            {QStringLiteral("zumvel"), Member::Type::file, QByteArray(40000, 'n'), {}, 0755},
            {QStringLiteral("backend"), Member::Type::folder, {}, {}, 0755},
            {QStringLiteral("backend/zumvel-backend"), Member::Type::folder, {}, {}, 0755},
            {QStringLiteral("backend/zumvel-backend/zumvel-backend"), Member::Type::file, "new backend", {}, 0755},
            {QStringLiteral("current-backend"), Member::Type::symlink, {}, QStringLiteral("backend/zumvel-backend")},
        });
    }

    // A store with a newer release known and a controller over the temporary install folder.
    void makeController(std::optional<UpdateConfiguration> config = std::nullopt) {
        // The store learns of build 43 here, newer than the configured build, so
        // installLatestUpdate has something to install.
        AppUpdateStore& s = makeStore(config);
        serveFeed(200, UpdateReleaseServer::feedJson("43", "1.3.0"));
        await(s.checkForUpdates(false));
        ASSERT_TRUE(s.hasAvailableUpdate());
        UpdaterEnvironment environment;
        environment.installFolder = install();
        // A folder listed in readOnly, after cleanPath, is refused before the real probe runs.
        // Both the parent and the install folder can be made unwritable this way.
        environment.isWritable = [this](const QString& folder) {
            return !readOnly.contains(QDir::cleanPath(folder)) && UpdaterEnvironment::probeWritable(folder);
        };
        environment.isPackageManaged = [this](const QString&) { return packageManaged; };
        // The file is read when it is launched, so the test sees which bytes were in place at that
        // moment, not later.
        environment.launcher = [this](const QString& program) {
            launched.append(program);
            launchedContent = TestSupport::readFile(program);
            return launcherSucceeds;
        };
        // The relaunch function is kept even when it is not called, so a test can call it after
        // the run, once the time limit has passed.
        environment.quitHook = [this](std::function<bool()> relaunch) {
            ++quitCalls;
            lastRelaunch = relaunch;
            if (quitRelaunches)
                relaunchResult = relaunch();
        };
        environment.stallLimit = stallLimit;
        environment.installLimit = installLimit;
        // Zero keeps the application's own ceiling.
        if (archiveCeiling > 0)
            environment.archiveCeiling = archiveCeiling;
        environment.archiveCheckHook = checkHook;
        controller = std::make_unique<UpdateController>(s, environment);
        // Records each phase as it changes; runInstall's end test and every phase check read this
        // list.
        QObject::connect(&s, &AppUpdateStore::installPhaseChanged, &s,
                         [this] { phases.append(store->installPhase()); });
    }

    void serveRelease(const QByteArray& appcast, const UpdateReleaseServer::Script& archive) {
        server.serve(QStringLiteral("/appcast.json"), {200, appcast});
        server.serve(QStringLiteral("/archive"), archive);
    }

    // Installs and waits until the run has ended: a quit, or a failure dismissed back to idle.
    void runInstall(int timeoutMs = 20000) {
        // A run ends in one of three ways. A failure followed by idle means it was dismissed. A
        // missing feed or key leaves the failure showing, because those runs never reach the
        // updater. Otherwise a quit counts only when quitRelaunches is set, so a quit that never
        // relaunches must end through the time limit.
        store->installLatestUpdate();
        const bool ended = QTest::qWaitFor(
            [this] {
                const bool dismissed = phases.size() >= 2 && phases.last() == Phase::idle() &&
                                       phases[phases.size() - 2].kind == Phase::Kind::failed;
                const bool unconfigured =
                    !phases.isEmpty() && (phases.last() == Phase::failed(UpdateController::noFeedText) ||
                                          phases.last() == Phase::failed(UpdateController::noKeyText));
                return dismissed || unconfigured || (quitCalls > 0 && quitRelaunches);
            },
            timeoutMs);
        ASSERT_TRUE(ended) << "phases: " << phases.size();
        QTest::qWait(50);  // let queued clean-up run
    }

    // The text of the first failure in the run, or nothing when no phase failed.
    std::optional<QString> failureText() const {
        for (const Phase& phase : phases)
            if (phase.kind == Phase::Kind::failed)
                return phase.failureText;
        return std::nullopt;
    }

    QStringList appsEntries() const {
        return QDir(apps()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<UpdateController> controller;
    QMap<QString, QByteArray> before;
    QSet<QString> readOnly;
    bool packageManaged = false;
    QStringList launched;
    QByteArray launchedContent;
    bool launcherSucceeds = true;
    bool quitRelaunches = true;
    std::function<bool()> lastRelaunch;
    bool relaunchResult = false;
    int quitCalls = 0;
    std::chrono::milliseconds stallLimit = std::chrono::seconds(60);
    std::chrono::milliseconds installLimit = std::chrono::minutes(30);
    qint64 archiveCeiling = 0;
    std::function<void(int)> checkHook;
    std::optional<rlimit> savedFileSizeLimit;
    QList<Phase> phases;
};

// With the announced length known, the phases run: preparing, 0.02, 0.04, 0.08, byte progress up
// to 0.80, then 0.94, 0.84 and 0.82 (the delegate and driver steps), extraction up to 0.94,
// relaunching, and installing.
TEST_F(UpdateInstallTest, SignedNewerArchiveIsInstalledAndRelaunched) {
    makeController();
    const QByteArray archive = newArchive();
    serveRelease(server.appcastJson("43", "1.3.0", archive), {200, archive});
    runInstall();

    ASSERT_GE(phases.size(), 10);
    EXPECT_EQ(phases[0], Phase::preparing());
    EXPECT_EQ(phases[1], Phase::downloading(0.02));
    EXPECT_EQ(phases[2], Phase::downloading(0.04));
    EXPECT_EQ(phases[3], Phase::downloading(0.08));
    EXPECT_EQ(phases.last(), Phase::installing());
    EXPECT_EQ(phases[phases.size() - 2], Phase::relaunching());
    // Download progress climbs to 0.80, then 0.94, 0.84, 0.82 and unpacking up to 0.94.
    const qsizetype downloaded = phases.indexOf(Phase::downloading(0.94));
    // The first four phases are fixed, so the first 0.94 must come after them. The loop checks
    // that each download step in between rises strictly.
    ASSERT_GT(downloaded, 4);
    double previous = 0.08;
    for (qsizetype i = 4; i < downloaded; ++i) {
        ASSERT_EQ(phases[i].kind, Phase::Kind::downloading);
        EXPECT_GT(*phases[i].progress, previous);
        previous = *phases[i].progress;
    }
    // A complete download maps to 0.08 + 0.72 × 1 = 0.80.
    EXPECT_NEAR(previous, 0.80, 1e-9);
    EXPECT_EQ(phases[downloaded + 1], Phase::downloading(0.84));
    EXPECT_EQ(phases[downloaded + 2], Phase::downloading(0.82));
    // The last two phases, relaunching and installing, carry no extraction progress and are left
    // out.
    for (qsizetype i = downloaded + 3; i < phases.size() - 2; ++i) {
        EXPECT_GT(*phases[i].progress, 0.82);
        EXPECT_LE(*phases[i].progress, 0.94 + 1e-9);
    }
    EXPECT_NEAR(*phases[phases.size() - 3].progress, 0.94, 1e-9);

    // The new files are in place, the old copy and every leftover gone.
    EXPECT_EQ(TestSupport::readFile(install() + QStringLiteral("/zumvel")), QByteArray(40000, 'n'));
    EXPECT_TRUE(QFileInfo(install() + QStringLiteral("/zumvel")).isExecutable());
    EXPECT_EQ(TestSupport::readFile(install() + QStringLiteral("/current-backend/zumvel-backend")), "new backend");
    // Only "app" remains: the staging folder and the old copy are both gone.
    EXPECT_EQ(appsEntries(), QStringList{QStringLiteral("app")});
    EXPECT_EQ(launched, QStringList{install() + QStringLiteral("/zumvel")});
    EXPECT_EQ(launchedContent, QByteArray(40000, 'n'));
    EXPECT_EQ(quitCalls, 1);
    EXPECT_TRUE(relaunchResult);
    EXPECT_FALSE(failureText());
}

// A last appcast argument of 0 gives no length, and unannounced drops Content-Length. The driver
// then holds progress at 0.12 until the download ends.
TEST_F(UpdateInstallTest, ProgressWithoutAnnouncedLength) {
    // Neither the reply nor the appcast gives a length: 12 % until the download is complete.
    const QByteArray archive = newArchive();
    makeController();
    UpdateReleaseServer::Script unannounced{200, archive};
    unannounced.announceLength = false;
    serveRelease(server.appcastJson("43", "1.3.0", archive, std::nullopt, 0), unannounced);
    runInstall();
    EXPECT_EQ(quitCalls, 1);
    const qsizetype downloaded = phases.indexOf(Phase::downloading(0.94));
    ASSERT_GT(downloaded, 4);
    // The step just before the download's 0.94 is the fixed unknown-length value, and no earlier
    // download step went above it.
    EXPECT_EQ(phases[downloaded - 1], Phase::downloading(0.12));
    for (qsizetype i = 4; i < downloaded; ++i)
        EXPECT_LE(*phases[i].progress, 0.12 + 1e-9);
}

// The archive is an uncompressed tar of about 320 MiB, streamed from disk by a host on another
// thread.
TEST_F(UpdateInstallTest, LargeArchiveGoesToDiskWithBoundedMemory) {
    constexpr qint64 payloadSize = qint64(320) * 1024 * 1024;
    const QString archivePath = dir.filePath(QStringLiteral("large.tar"));
    ASSERT_TRUE(TestArchive::writeTar(
        archivePath, {{QStringLiteral("zumvel"), Member::Type::file, "new executable", {}, 0755},
                      {QStringLiteral("payload.bin"), Member::Type::file, {}, {}, 0644, payloadSize}}));
    const qint64 archiveSize = QFileInfo(archivePath).size();
    // The archive comes from a host on a thread of its own, which sends as fast as the socket
    // takes it, while this thread is slowed by every progress step (as a window that repaints).
    ThreadedHttpServer host(
        [source = UpdateReleaseServer::fileSource(archivePath), archiveSize](const ScriptedHttpServer::Request&) {
            ScriptedHttpServer::Response response;
            response.headers = {{"Content-Type", "application/octet-stream"}};
            response.source = source;
            response.sourceLength = archiveSize;
            return response;
        });
    const QJsonObject appcast{{"version", "1.3.0"},
                              {"build", "43"},
                              {"url", host.url(QStringLiteral("/archive"))},
                              {"length", double(archiveSize)},
                              {"signature", QString::fromLatin1(server.signFile(archivePath).toBase64())}};
    makeController();
    server.serve(QStringLiteral("/appcast.json"), {200, QJsonDocument(appcast).toJson()});
    // Each downloading phase blocks this thread for 2 ms while the sender keeps going, so received
    // bytes pile up. Memory stays bounded only if they go to disk rather than into a buffer.
    QObject::connect(store.get(), &AppUpdateStore::installPhaseChanged, store.get(), [this] {
        if (store->installPhase().kind == Phase::Kind::downloading)
            QThread::usleep(2000);
    });

    ResidentGrowth memory;
    ASSERT_TRUE(memory.valid());
    runInstall(240000);
    const qint64 growth = memory.stop();

    EXPECT_FALSE(failureText());
    EXPECT_EQ(quitCalls, 1);
    EXPECT_EQ(QFileInfo(install() + QStringLiteral("/payload.bin")).size(), payloadSize);
    EXPECT_EQ(TestSupport::readFile(install() + QStringLiteral("/zumvel")), "new executable");
    RecordProperty("anonymous_memory_growth_bytes", std::to_string(growth));
    // A 48 MiB bound against a roughly 320 MiB archive: the archive cannot have been held in
    // memory.
    EXPECT_LT(growth, 48 * 1024 * 1024) << "the archive was " << archiveSize << " bytes";
}

// An appcast that never ends or announces more than its limit fails the update at once (well
// before its stall limit), holding no more than its limit in memory and leaving nothing behind.
TEST_F(UpdateInstallTest, OverlongAppcastFailsAtItsLimitWithBoundedMemory) {
    // One host serves both paths. Each loop pass builds a fresh controller and phase list, so the
    // second path starts from a clean record.
    const std::unique_ptr<ThreadedHttpServer> host = endlessHost();
    for (const char* path : {"/endless", "/announced"}) {
        SCOPED_TRACE(path);
        controller.reset();
        phases.clear();
        UpdateConfiguration config = configuration();
        config.appcastUrl = host->url(QString::fromLatin1(path));
        makeController(config);

        ResidentGrowth memory;
        ASSERT_TRUE(memory.valid());
        QElapsedTimer clock;
        clock.start();
        // runInstall's ASSERT only returns from runInstall itself. HasFatalFailure catches that
        // return, so elapsed time and memory growth are still measured and reported in the ASSERT
        // that follows.
        const bool ended = [&] {
            runInstall(5000);
            return !HasFatalFailure();
        }();
        const qint64 elapsed = clock.elapsed();
        const qint64 growth = memory.stop();
        // path + 1 skips the leading slash, giving property names such as
        // memory_growth_bytes_endless.
        RecordProperty(std::string("memory_growth_bytes_") + (path + 1), std::to_string(growth));
        ASSERT_TRUE(ended) << "still reading after " << elapsed << " ms, memory grew by " << growth;
        EXPECT_LT(elapsed, 3000);  // about a second, with room for a loaded machine
        EXPECT_LT(growth, 20 * 1024 * 1024);
        EXPECT_EQ(failureText(), Updater::appcastFailedText);
        EXPECT_EQ(store->toastMessage(), Updater::appcastFailedText);
        EXPECT_EQ(store->installPhase(), Phase::idle());
        // The archive is never asked for, because the run fails while reading the appcast.
        EXPECT_EQ(server.requestCount(QStringLiteral("/archive")), 0);
        EXPECT_EQ(snapshot(install()), before);
        EXPECT_EQ(appsEntries(), QStringList{QStringLiteral("app")});
    }
}

// One failure scenario. arrange may build the controller itself through makeController, when it
// needs a different configuration.
struct FailureCase {
    const char* name;
    std::function<void(UpdateInstallTest&)> arrange;  // serves the release and sets the environment
    QString text;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateInstallFailureTest : public UpdateInstallTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateInstallFailureTest, FailsAndLeavesTheFolderAsItWas) {
    const FailureCase& c = GetParam();
    c.arrange(*this);
    // Most cases only serve content and set knobs, so the default controller is built here; the
    // configuration cases have already built their own.
    if (!controller)
        makeController();
    runInstall();
    EXPECT_EQ(failureText(), c.text);
    EXPECT_EQ(store->toastMessage(), c.text);
    EXPECT_EQ(snapshot(install()), before);
    EXPECT_EQ(appsEntries(), QStringList{QStringLiteral("app")});
    // Only the "launcher fails" case may reach the launcher, and even then the folder must match
    // its snapshot.
    EXPECT_TRUE(launched.isEmpty() || !launcherSucceeds);
    // Dismissed back to idle, unless the run stopped before the updater was asked at all.
    EXPECT_EQ(store->installPhase(), c.text == UpdateController::noFeedText || c.text == UpdateController::noKeyText
                                         ? Phase::failed(c.text)
                                         : Phase::idle());
}

// The appcast describes `archive`, while the script decides what /archive really sends. An empty
// body falls back to the archive itself.
void serveArchive(UpdateInstallTest& t, const QByteArray& archive, UpdateReleaseServer::Script script = {}) {
    if (script.body.isEmpty())
        script.body = archive;
    t.server.serve(QStringLiteral("/appcast.json"), {200, t.server.appcastJson("43", "1.3.0", archive)});
    t.server.serve(QStringLiteral("/archive"), script);
}

// Pairs a valid executable with one extra member, so any refusal comes from that member alone.
QByteArray archiveWith(const Member& member) {
    return TestArchive::tarGz({{QStringLiteral("zumvel"), Member::Type::file, "new", {}, 0755}, member});
}

// Builds the default configuration (version 1.2.9, build 42, the server's appcast address and
// key), then replaces the one field the member pointer names. For example,
// &UpdateConfiguration::publicKey swaps only the key.
UpdateConfiguration configWith(UpdateInstallTest& t, QString UpdateConfiguration::*field, const QString& value) {
    UpdateConfiguration config{QStringLiteral("1.2.9"), QStringLiteral("42"), QString(),
                               t.server.url(QStringLiteral("/appcast.json")), t.server.publicKeyBase64()};
    config.*field = value;
    return config;
}

const FailureCase kFailures[] = {
    {"unsigned",
     [](UpdateInstallTest& t) {
         const QByteArray archive = UpdateInstallTest::newArchive();
         // An empty signature argument gives an appcast whose signature cannot match, so the
         // archive is refused as unsigned.
         t.server.serve(QStringLiteral("/appcast.json"),
                        {200, t.server.appcastJson("43", "1.3.0", archive, QByteArray())});
         t.server.serve(QStringLiteral("/archive"), {200, archive});
     },
     Updater::signatureText},
    {"one byte flipped",
     [](UpdateInstallTest& t) {
         QByteArray flipped = UpdateInstallTest::newArchive();
         // The lowest bit of the middle byte flips, while the appcast still describes the
         // unflipped archive.
         flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x01);
         serveArchive(t, UpdateInstallTest::newArchive(), {200, flipped});
     },
     Updater::signatureText},
    {"31-byte key",
     [](UpdateInstallTest& t) {
         // The key decodes to 31 bytes, one short of a 32-byte key, and the run stops before the
         // updater is asked.
         t.makeController(
             configWith(t, &UpdateConfiguration::publicKey, QString::fromLatin1(QByteArray(31, 'k').toBase64())));
     },
     UpdateController::noKeyText},
    {"placeholder key",
     [](UpdateInstallTest& t) {
         t.makeController(
             configWith(t, &UpdateConfiguration::publicKey, QStringLiteral(" REPLACE_WITH_AUTOUPDATE_PUBLIC_KEY ")));
     },
     UpdateController::noKeyText},
    {"no appcast address",
     [](UpdateInstallTest& t) {
         // An address of spaces only counts as no feed at all.
         t.makeController(configWith(t, &UpdateConfiguration::appcastUrl, QStringLiteral("  ")));
     },
     UpdateController::noFeedText},
    {"appcast over plain http elsewhere",
     [](UpdateInstallTest& t) {
         t.makeController(
             configWith(t, &UpdateConfiguration::appcastUrl, QStringLiteral("http://updates.example/a.json")));
     },
     Updater::insecureAddressText},
    {"item equal",
     [](UpdateInstallTest& t) {
         // The item carries exactly the configured build and version, so it is not newer.
         t.server.serve(QStringLiteral("/appcast.json"),
                        {200, t.server.appcastJson("42", "1.2.9", UpdateInstallTest::newArchive())});
     },
     QStringLiteral("未发现可安装的新版本。")},
    {"item older",
     [](UpdateInstallTest& t) {
         // Build 41 is below the configured 42, and the higher version text 9.0 does not make it
         // installable.
         t.server.serve(QStringLiteral("/appcast.json"),
                        {200, t.server.appcastJson("41", "9.0", UpdateInstallTest::newArchive())});
     },
     QStringLiteral("未发现可安装的新版本。")},
    {"absolute member",
     [](UpdateInstallTest& t) {
         serveArchive(t, archiveWith({QStringLiteral("/tmp/zumvel-evil"), Member::Type::file, "x"}));
     },
     Updater::unsafeArchiveText},
    {"dot-dot member",
     [](UpdateInstallTest& t) {
         serveArchive(t, archiveWith({QStringLiteral("backend/../../evil"), Member::Type::file, "x"}));
     },
     Updater::unsafeArchiveText},
    {"escaping symlink",
     [](UpdateInstallTest& t) {
         // The link sits one folder down, and three ".." steps climb out of the staging folder.
         serveArchive(
             t, archiveWith({QStringLiteral("backend/up"), Member::Type::symlink, {}, QStringLiteral("../../..")}));
     },
     Updater::unsafeArchiveText},
    {"absolute symlink",
     [](UpdateInstallTest& t) {
         serveArchive(t, archiveWith({QStringLiteral("etc"), Member::Type::symlink, {}, QStringLiteral("/etc")}));
     },
     Updater::unsafeArchiveText},
    {"fifo member",
     [](UpdateInstallTest& t) {
         serveArchive(t, archiveWith({QStringLiteral("pipe"), Member::Type::fifo}));
     },
     Updater::unsafeArchiveText},
    {"dropped download",
     [](UpdateInstallTest& t) {
         UpdateReleaseServer::Script drop{200, UpdateInstallTest::newArchive()};
         // The connection breaks off mid-body, which ends as a download failure, not as a
         // signature failure.
         drop.drop = true;
         serveArchive(t, drop.body, drop);
     },
     Updater::downloadFailedText},
    {"redirect to plain http elsewhere",
     [](UpdateInstallTest& t) {
         // A redirect to plain http on another host fails the download before any archive byte
         // arrives.
         UpdateReleaseServer::Script redirect{302, {}};
         redirect.headers = {{"Location", "http://updates.example.invalid/archive"}};
         serveArchive(t, UpdateInstallTest::newArchive(), redirect);
     },
     Updater::downloadFailedText},
    {"endless archive past the appcast's length",
     [](UpdateInstallTest& t) {
         UpdateReleaseServer::Script endless;
         // The source ignores its offset and never ends, returning 64 KiB per call. The appcast's
         // 1000 bytes is then the limit that trips.
         endless.source = [](qint64) { return QByteArray(64 * 1024, 'z'); };
         t.server.serve(
             QStringLiteral("/appcast.json"),
             {200, t.server.appcastJson("43", "1.3.0", UpdateInstallTest::newArchive(), std::nullopt, 1000)});
         t.server.serve(QStringLiteral("/archive"), endless);
     },
     Updater::oversizeText},
    {"endless archive with no length past the ceiling",
     [](UpdateInstallTest& t) {
         // No appcast length is given, so the 4 MiB ceiling is the only limit.
         t.archiveCeiling = 4 * 1024 * 1024;
         UpdateReleaseServer::Script endless;
         endless.source = [](qint64) { return QByteArray(64 * 1024, 'z'); };
         t.server.serve(QStringLiteral("/appcast.json"),
                        {200, t.server.appcastJson("43", "1.3.0", UpdateInstallTest::newArchive(), std::nullopt, 0)});
         t.server.serve(QStringLiteral("/archive"), endless);
     },
     Updater::oversizeText},
    {"archive longer than the appcast says",
     [](UpdateInstallTest& t) {
         const QByteArray archive = UpdateInstallTest::newArchive();
         UpdateReleaseServer::Script unannounced{200, archive};
         // With no Content-Length, the body is refused once it passes half the size the appcast
         // announced.
         unannounced.announceLength = false;
         t.server.serve(QStringLiteral("/appcast.json"),
                        {200, t.server.appcastJson("43", "1.3.0", archive, std::nullopt, archive.size() / 2)});
         t.server.serve(QStringLiteral("/archive"), unannounced);
     },
     Updater::oversizeText},
    {"stalled appcast",
     [](UpdateInstallTest& t) {
         // With a 300 ms stall limit, a reply that stops sending fails the appcast rather than
         // hanging.
         t.stallLimit = std::chrono::milliseconds(300);
         UpdateReleaseServer::Script stall{200, t.server.appcastJson("43", "1.3.0", UpdateInstallTest::newArchive())};
         stall.stall = true;
         t.server.serve(QStringLiteral("/appcast.json"), stall);
     },
     Updater::appcastFailedText},
    {"archive status 404",
     [](UpdateInstallTest& t) {
         serveArchive(t, UpdateInstallTest::newArchive(), {404, "gone"});
     },
     Updater::downloadFailedText},
    {"error status with a body past the read buffer",
     [](UpdateInstallTest& t) {
         // The body is larger than the read buffer, yet the error status alone fails the download.
         serveArchive(t, UpdateInstallTest::newArchive(), {500, QByteArray(3 * 1024 * 1024 + 5, 'e')});
     },
     Updater::downloadFailedText},
    {"disk full while the archive is written",
     [](UpdateInstallTest& t) {
         const QByteArray archive = UpdateInstallTest::newArchive();
         // Writes past half the archive fail, because SIGXFSZ is ignored, and the run must report
         // a download failure.
         t.limitFileSize(rlim_t(archive.size() / 2));
         serveArchive(t, archive);
     },
     Updater::downloadFailedText},
    {"reply announcing less than it sends",
     [](UpdateInstallTest& t) {
         const QByteArray archive = UpdateInstallTest::newArchive();
         UpdateReleaseServer::Script shortened{200, archive};
         // The reply stops at half the archive, so the bytes that arrive no longer match the
         // signature.
         shortened.contentLength = archive.size() / 2;
         serveArchive(t, archive, shortened);
     },
     Updater::signatureText},
    {"stalled download",
     [](UpdateInstallTest& t) {
         t.stallLimit = std::chrono::milliseconds(300);
         UpdateReleaseServer::Script stall{200, UpdateInstallTest::newArchive()};
         stall.stall = true;
         serveArchive(t, stall.body, stall);
     },
     Updater::stalledText},
    {"read-only parent folder",
     [](UpdateInstallTest& t) {
         // With apps unwritable, no staging folder can be made beside the install.
         t.readOnly.insert(QDir::cleanPath(t.apps()));
         serveArchive(t, UpdateInstallTest::newArchive());
     },
     Updater::notWritableText},
    // Installed by the package manager into a folder the user cannot write: the update is left to it.
    {"package-managed install",
     [](UpdateInstallTest& t) {
         t.readOnly.insert(QDir::cleanPath(t.install()));
         t.packageManaged = true;
         serveArchive(t, UpdateInstallTest::newArchive());
     },
     Updater::packageManagedText},
    {"launcher fails",
     [](UpdateInstallTest& t) {
         // Launching fails after the new files were placed, yet the folder must end as it began.
         t.launcherSucceeds = false;
         serveArchive(t, UpdateInstallTest::newArchive());
     },
     Updater::launchFailedText},
    {"quit path never relaunches",
     [](UpdateInstallTest& t) {
         t.quitRelaunches = false;
         // The quit hook never relaunches, so only the 1.5 s install limit ends the run.
         t.installLimit = std::chrono::milliseconds(1500);
         serveArchive(t, UpdateInstallTest::newArchive());
     },
     Updater::timeLimitText},
};

INSTANTIATE_TEST_SUITE_P(Cases, UpdateInstallFailureTest, ::testing::ValuesIn(kFailures), TestSupport::CaseName());

// The limit is the least of the appcast's length, the reply's Content-Length and the ceiling: a
// reply that announces more than that is refused before its first byte is taken.
TEST_F(UpdateInstallTest, AnnouncedLengthPastTheLimitFailsBeforeAnyByte) {
    const qint64 gib = qint64(1024) * 1024 * 1024;
    // Every case fails with oversizeText within ten seconds, far less than taking in 100 GiB would
    // need.
    const struct {
        const char* name;
        qint64 appcastLength;  // 0: none given
        qint64 announced;
        qint64 ceiling;  // 0: the application's own
    } cases[] = {
        {"100 GB announced, appcast 1000", 1000, 100 * gib, 0},
        {"300 KB announced and sent, appcast 1000", 1000, 300 * 1024, 0},
        {"5 MiB announced, no appcast length, 4 MiB ceiling", 0, 5 * 1024 * 1024, 4 * 1024 * 1024},
        {"5 GiB announced, no appcast length", 0, 5 * gib, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phases.clear();
        archiveCeiling = c.ceiling;
        makeController();
        UpdateReleaseServer::Script lying;
        // Content-Length announces sourceLength, while the source yields 64 KiB pattern blocks
        // from any offset.
        lying.source = [](qint64 offset) { return TestArchive::pattern(offset, 64 * 1024); };
        lying.sourceLength = c.announced;
        server.serve(QStringLiteral("/appcast.json"),
                     {200, server.appcastJson("43", "1.3.0", newArchive(), std::nullopt, c.appcastLength)});
        server.serve(QStringLiteral("/archive"), lying);
        QElapsedTimer clock;
        clock.start();
        runInstall();
        EXPECT_EQ(failureText(), Updater::oversizeText);
        EXPECT_LT(clock.elapsed(), 10000);
        // No byte was taken: the progress never moved past the download's start.
        for (const Phase& phase : phases) {
            if (phase.kind == Phase::Kind::downloading) {
                // 0.08 is the progress at the download's start; anything higher would mean bytes
                // were counted.
                EXPECT_LE(*phase.progress, 0.08 + 1e-9);
            }
        }
        EXPECT_EQ(snapshot(install()), before);
        EXPECT_EQ(appsEntries(), QStringList{QStringLiteral("app")});
        // Destroyed before the next case builds its own controller over the same store fixture.
        controller.reset();
    }
}

// The archive changes under the signature check (another writer replaces its bytes, or cuts it
// short): refused as unsigned, with no crash, no staging folder left and the install folder as
// it was.
TEST_F(UpdateInstallTest, ArchiveReplacedOrTruncatedDuringTheCheckIsRefused) {
    const QByteArray archive =
        TestArchive::tarGz({{QStringLiteral("zumvel"), Member::Type::file, "signed", {}, 0755},
                            {QStringLiteral("payload.bin"), Member::Type::file, {}, {}, 0644, 3 * 1024 * 1024}});
    const QByteArray unsigned_ =
        TestArchive::tarGz({{QStringLiteral("zumvel"), Member::Type::file, "unsigned", {}, 0755},
                            {QStringLiteral("payload.bin"), Member::Type::file, {}, {}, 0644, 3 * 1024 * 1024 + 1}});
    const struct {
        const char* name;
        std::function<void(const QByteArray& path)> change;
    } cases[] = {
        {"replaced",
         [&](const QByteArray& path) {
             // Opened through /proc/self/fd, the path reaches the very file the check holds, so
             // the signed bytes are replaced in place with a different archive.
             const int fd = ::open(path.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::write(fd, unsigned_.constData(), size_t(unsigned_.size())), unsigned_.size());
             ::close(fd);
         }},
        {"truncated", [&](const QByteArray& path) { EXPECT_EQ(::truncate(path.constData(), 1024 * 1024 + 100), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phases.clear();
        std::atomic_int changes = 0;
        // The hook receives the descriptor being checked, and the test expects exactly one call
        // per run.
        checkHook = [&](int fd) {
            c.change("/proc/self/fd/" + QByteArray::number(fd));
            ++changes;
        };
        makeController();
        serveRelease(server.appcastJson("43", "1.3.0", archive), {200, archive});
        runInstall();
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(failureText(), Updater::signatureText);
        EXPECT_TRUE(launched.isEmpty());
        EXPECT_EQ(snapshot(install()), before);
        EXPECT_EQ(appsEntries(), QStringList{QStringLiteral("app")});
        controller.reset();
    }
}

// A run that ends while the signature of a large archive is being checked stops the check: the
// worker lets the archive go, and its completion removes the staging folder, within a second
// instead of after hashing the whole archive. The run shows its own ending, not a signature
// failure.
TEST_F(UpdateInstallTest, RunEndingDuringTheCheckStopsIt) {
    const struct {
        const char* name;
        bool timeLimit;  // the installation's time limit ends the run; else the updater goes away
    } cases[] = {{"the updater goes away", false}, {"the time limit", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phases.clear();
        // Shared with the worker, which may outlive a failed case.
        const auto checking = std::make_shared<std::atomic_bool>(false);
        const auto ended = std::make_shared<std::atomic_bool>(false);
        // Once the check has read its first piece, the archive grows (sparsely) to 1 GiB, many
        // seconds of hashing, and the check waits until the run has ended.
        checkHook = [checking, ended](int fd) {
            // Growing the file sparsely to 1 GiB costs no disk space but would take many seconds
            // to hash. The wait holds the worker inside the check until the run has ended or 30 s
            // have passed.
            EXPECT_EQ(::ftruncate(fd, qint64(1024) * 1024 * 1024), 0);
            *checking = true;
            const QDeadlineTimer deadline(30000);
            while (!*ended && !deadline.hasExpired())
                QThread::msleep(5);
        };
        installLimit =
            c.timeLimit ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(std::chrono::minutes(30));
        makeController();
        serveArchive(*this, newArchive());
        store->installLatestUpdate();
        // Waits until the worker is inside the check before ending the run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return checking->load(); }, 20000));
        if (c.timeLimit)
            ASSERT_TRUE(QTest::qWaitFor([&] { return failureText() == Updater::timeLimitText; }, 20000));
        else
            controller.reset();
        // The second entry is the staging folder, still held by the worker inside the check.
        EXPECT_EQ(appsEntries().size(), 2) << "the staging folder waits for the worker";

        QElapsedTimer clock;
        clock.start();
        *ended = true;
        ASSERT_TRUE(QTest::qWaitFor([&] { return appsEntries() == QStringList{QStringLiteral("app")}; }, 60000));
        // Once released, the worker stops in under a second instead of hashing the full 1 GiB.
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_NE(failureText(), Updater::signatureText);
        EXPECT_TRUE(launched.isEmpty());
        EXPECT_EQ(snapshot(install()), before);
        controller.reset();
    }
}

TEST_F(UpdateInstallTest, RelaunchAfterTheTimeLimitChangesNothing) {
    quitRelaunches = false;
    installLimit = std::chrono::milliseconds(1500);
    makeController();
    serveArchive(*this, newArchive());
    runInstall();
    EXPECT_EQ(failureText(), Updater::timeLimitText);
    ASSERT_TRUE(lastRelaunch);
    // Once the time limit has ended the run, the kept relaunch returns false and launches nothing.
    EXPECT_FALSE(lastRelaunch());
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(snapshot(install()), before);
}

TEST_F(UpdateInstallTest, NothingHappensWithoutAKnownRelease) {
    AppUpdateStore& s = makeStore();
    // The controller has no environment and the store knows of no release, so the phase stays
    // idle.
    UpdateController c(s);
    s.installLatestUpdate();
    EXPECT_EQ(s.installPhase(), Phase::idle());
}

TEST_F(UpdateInstallTest, DriverAndDelegateByDirectCalls) {
    AppUpdateStore& s = makeStore();
    UpdateController c(s);
    UpdateUserDriver& driver = c.userDriver();
    EXPECT_EQ(driver.owner(), &c);

    driver.extractionStarted();
    // Extraction maps a fraction p, clamped to [0, 1], onto 0.82 + 0.12p: 1.5 gives 0.94, -1 gives
    // 0.82 and 0.5 gives 0.88.
    EXPECT_EQ(s.installPhase(), Phase::downloading(0.82));
    driver.extractionProgress(1.5);
    EXPECT_NEAR(*s.installPhase().progress, 0.94, 1e-9);
    driver.extractionProgress(-1);
    EXPECT_EQ(s.installPhase(), Phase::downloading(0.82));
    driver.extractionProgress(0.5);
    EXPECT_NEAR(*s.installPhase().progress, 0.88, 1e-9);
    // Dismissing during a download leaves the phase alone; only a failure is dismissed to idle.
    driver.installationDismissed();
    EXPECT_EQ(s.installPhase().kind, Phase::Kind::downloading);

    driver.downloadStarted({});
    EXPECT_EQ(s.installPhase(), Phase::downloading(0.08));
    driver.expectedLengthKnown(0);
    // A length of 0 means unknown, which holds progress at 0.12 whatever arrives.
    EXPECT_EQ(s.installPhase(), Phase::downloading(0.12));
    driver.bytesReceived(500);
    EXPECT_EQ(s.installPhase(), Phase::downloading(0.12));
    driver.expectedLengthKnown(1000);
    driver.bytesReceived(0);
    // Bytes add up across calls: the 500 received while the length was unknown count toward 1000,
    // so 0.08 + 0.72 × 0.5 = 0.44. Then 5500 of 1000 is capped at 0.80.
    EXPECT_NEAR(*s.installPhase().progress, 0.08 + 0.72 * 0.5, 1e-9);
    driver.bytesReceived(5000);
    EXPECT_NEAR(*s.installPhase().progress, 0.80, 1e-9);

    // Answers marked as later come after the callback has returned.
    std::optional<UpdaterUserDriver::PermissionAnswer> permission;
    // The answer arrives only after this call has returned, and it turns off automatic checks and
    // the system profile and leaves automatic downloads unset.
    driver.permissionRequested([&](UpdaterUserDriver::PermissionAnswer answer) { permission = answer; });
    EXPECT_FALSE(permission);
    EXPECT_TRUE(QTest::qWaitFor([&] { return permission.has_value(); }, 5000));
    EXPECT_FALSE(permission->automaticChecks);
    EXPECT_FALSE(permission->automaticDownloads.has_value());
    EXPECT_FALSE(permission->sendSystemProfile);

    std::optional<UpdaterUserDriver::UpdateChoice> choice;
    driver.updateFound({}, [&](UpdaterUserDriver::UpdateChoice answer) { choice = answer; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return choice.has_value(); }, 5000));
    EXPECT_EQ(*choice, UpdaterUserDriver::UpdateChoice::install);

    choice.reset();
    // The phase is already relaunching when the answer arrives.
    driver.readyToInstall([&](UpdaterUserDriver::UpdateChoice answer) {
        EXPECT_EQ(s.installPhase(), Phase::relaunching());
        choice = answer;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return choice.has_value(); }, 5000));
    driver.installing(true, {});
    EXPECT_EQ(s.installPhase(), Phase::installing());
    driver.installationDismissed();
    EXPECT_EQ(s.installPhase(), Phase::installing());

    bool acknowledged = false;
    driver.installedAndRelaunched(true, [&] { acknowledged = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return acknowledged; }, 5000));
    EXPECT_EQ(s.installPhase(), Phase::relaunching());

    acknowledged = false;
    // The driver's own text is dropped in favour of the fixed text, which becomes both the failure
    // and the toast.
    driver.noUpdateFound(QStringLiteral("ignored"), [&] { acknowledged = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return acknowledged; }, 5000));
    EXPECT_EQ(s.installPhase(), Phase::failed(QStringLiteral("未发现可安装的新版本。")));
    EXPECT_EQ(s.toastMessage(), QStringLiteral("未发现可安装的新版本。"));
    driver.installationDismissed();
    EXPECT_EQ(s.installPhase(), Phase::idle());

    acknowledged = false;
    driver.updaterError(QStringLiteral("出错了"), [&] { acknowledged = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return acknowledged; }, 5000));
    EXPECT_EQ(s.installPhase(), Phase::failed(QStringLiteral("出错了")));

    // The controller as the updater's delegate.
    EXPECT_FALSE(c.shouldAskPermission());
    // As delegate, the controller maps a finished download to 0.94 and the start of extraction to
    // 0.84. Failures show their own text, while cancelling shows a fixed one.
    c.updateDownloaded({});
    EXPECT_EQ(s.installPhase(), Phase::downloading(0.94));
    c.willExtract({});
    EXPECT_EQ(s.installPhase(), Phase::downloading(0.84));
    c.downloadFailed({}, QStringLiteral("网络断了"));
    EXPECT_EQ(s.installPhase(), Phase::failed(QStringLiteral("网络断了")));
    c.downloadCancelled();
    EXPECT_EQ(s.installPhase(), Phase::failed(QStringLiteral("已取消更新下载。")));
    EXPECT_EQ(s.toastMessage(), QStringLiteral("已取消更新下载。"));
    bool installedNow = false;
    // Installing on quit is accepted, and the install callback runs at once.
    EXPECT_TRUE(c.willInstallOnQuit({}, [&] { installedNow = true; }));
    EXPECT_TRUE(installedNow);
}

TEST_F(UpdateInstallTest, StartNeedsConfigurationAndWritableFolders) {
    AppUpdateStore& s = makeStore();
    UpdaterEnvironment environment;
    environment.installFolder = install();
    int probes = 0;
    bool writable = false;
    environment.isWritable = [&](const QString&) {
        ++probes;
        return writable;
    };
    UpdateController c(s);
    // The environment is accepted while no updater exists. Starting waits until the install folder
    // probes as writable.
    EXPECT_TRUE(c.setEnvironment(environment));
    c.startUpdaterIfNeeded();
    EXPECT_FALSE(c.hasStartedUpdater());
    writable = true;
    c.startUpdaterIfNeeded();
    EXPECT_TRUE(c.hasStartedUpdater());
    const int afterStart = probes;
    c.startUpdaterIfNeeded();
    // Once the updater has started, later calls do not probe writability again.
    EXPECT_EQ(probes, afterStart);
    EXPECT_FALSE(c.setEnvironment(environment));  // the updater exists now
    EXPECT_EQ(c.updater().environment().installFolder, QDir::cleanPath(install()));

    UpdateConfiguration unconfigured = configuration();
    unconfigured.appcastUrl.clear();
    AppUpdateStore& other = makeStore(unconfigured);
    // Without an appcast address the updater is never started, even with a writable environment.
    UpdateController idle(other, environment);
    idle.startUpdaterIfNeeded();
    EXPECT_FALSE(idle.hasStartedUpdater());
}

}  // namespace

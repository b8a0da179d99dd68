// What the application sends to the accessibility bus while a screen reader listens, counted on
// the bus itself (tests/support/atspi_events.py): a reply that streams in, a change of scheme and
// the login screen at start must not flood a reader, who then drops events and hears nothing.
#include "AccessibleReading.h"
#include "ScreenReaderFixture.h"
#include "conversation_view/AssistantMessageView.h"
#include "conversation_view/ThinkingSweepLabel.h"
#include "floating_panel/ComposerSendButton.h"
#include "floating_panel/ComposerTextEditor.h"
#include "floating_panel/FloatingPanelView.h"
#include "markdown/ReplyDisplayPreparer.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <limits>
#include <vector>

using ConversationTest::waitUntil;

namespace {

using Counts = AccessibilityBusCounter::Counts;

// A reply of about `length` characters in paragraphs with some Markdown, in pieces of 20.
QStringList replyPieces(qsizetype length) {
    QString text;
    for (int n = 1; text.size() < length; ++n)
        text += QStringLiteral("第 %1 段：这一段说明 **配置文件** 的用法，以及 `service` 如何读取它。\n\n").arg(n);
    text.truncate(length);
    QStringList pieces;
    for (qsizetype at = 0; at < text.size(); at += 20)
        pieces << text.mid(at, 20);
    return pieces;
}

// A long reply of few but costly parts, each made whole in a list: `sections` of a paragraph, a
// table of `rows` rows and a code block of as many lines, some 800 characters a section.
QStringList costlyPartsReply(int sections, int rows) {
    QString text;
    for (int n = 1; n <= sections; ++n) {
        text += QStringLiteral(
                    "第 %1 节：这一节列出服务的全部选项，以及每个选项的默认值。\n\n"
                    "| 选项 | 默认值 | 说明 |\n| --- | --- | --- |\n")
                    .arg(n);
        for (int row = 1; row <= rows; ++row)
            text += QStringLiteral("| option-%1-%2 | %3 | 第 %2 项 |\n").arg(n).arg(row).arg(n * 100 + row);
        text += QStringLiteral("\n```bash\n");
        for (int line = 1; line <= rows; ++line)
            text += QStringLiteral("service --option-%1-%2=%3\n").arg(n).arg(line).arg(n * 100 + line);
        text += QStringLiteral("```\n\n");
    }
    QStringList pieces;
    for (qsizetype at = 0; at < text.size(); at += 400)
        pieces << text.mid(at, 400);
    return pieces;
}

std::string describe(const Counts& counts) {
    return QStringLiteral(
               "%1 events (%2 bytes), %3 answers (%4 bytes); by type: %5 (of a window itself: %7 "
               "showing); names read: %6")
        .arg(counts.events)
        .arg(counts.eventBytes)
        .arg(counts.answers)
        .arg(counts.answerBytes)
        .arg(QString::fromUtf8(QJsonDocument(counts.byType).toJson(QJsonDocument::Compact)),
             counts.names.join(QStringLiteral(" | ")))
        .arg(counts.windowShowing)
        .toStdString();
}

// A reader on a connection of its own to the accessibility bus, on another thread: it asks this
// process's root for its role, one question after another, until it has asked `questions` or is
// stopped, and times each (the first, which makes the root, untimed).
struct BusReader {
    std::vector<double> roundTripsMs;
    // When each timed question was asked, in the order of roundTripsMs.
    std::vector<std::chrono::steady_clock::time_point> askedAt;
    QString error;
    std::atomic<bool> done = false;
    std::atomic<bool> stop = false;
    std::unique_ptr<QThread> thread;

    void start(int questions) {
        const QDBusMessage addressReply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
        const QString address = addressReply.arguments().value(0).toString();
        const qint64 pid = QCoreApplication::applicationPid();
        thread.reset(QThread::create([this, address, pid, questions] {
            const QString name = QStringLiteral("reader-questions");
            if (address.isEmpty())
                error = QStringLiteral("no accessibility bus");
            else
                ask(QDBusConnection::connectToBus(address, name), pid, questions);
            QDBusConnection::disconnectFromBus(name);
            done = true;
        }));
        thread->start();
    }
    // Stops it once its question on the way is answered (by this thread, which goes on answering).
    void finish() {
        stop = true;
        TestSupport::waitUntilAnswering([&] { return done.load(); }, 20000);
        thread->wait();
    }
    double medianMs() const {
        std::vector<double> sorted = roundTripsMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? -1 : sorted[sorted.size() / 2];
    }
    double worstMs() const {
        return roundTripsMs.empty() ? -1 : *std::max_element(roundTripsMs.begin(), roundTripsMs.end());
    }

private:
    void ask(QDBusConnection bus, qint64 pid, int questions) {
        const auto call = [&](const QString& service, const QString& path, const QString& interface,
                              const QString& method, const QVariantList& arguments = {}) {
            QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
            message.setArguments(arguments);
            return bus.call(message, QDBus::Block, 5000);
        };
        // This process's own connection to the bus, its toolkit's: the one that is not the reader's.
        QString application;
        const QStringList names = call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"))
                                      .arguments()
                                      .value(0)
                                      .toStringList();
        for (const QString& candidate : names) {
            if (!candidate.startsWith(QLatin1Char(':')) || candidate == bus.baseService())
                continue;
            const QDBusMessage owner =
                call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"), {candidate});
            if (owner.arguments().value(0).toLongLong() == pid)
                application = candidate;
        }
        if (application.isEmpty()) {
            error = QStringLiteral("this process is not on the accessibility bus");
            return;
        }
        for (int asked = 0; asked <= questions && error.isEmpty() && !stop; ++asked) {
            const auto at = std::chrono::steady_clock::now();
            QElapsedTimer clock;
            clock.start();
            const QDBusMessage role = call(application, QStringLiteral("/org/a11y/atspi/accessible/root"),
                                           QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"));
            if (role.type() != QDBusMessage::ReplyMessage)
                error = role.errorName() + QStringLiteral(": ") + role.errorMessage();
            else if (asked > 0) {
                roundTripsMs.push_back(double(clock.nsecsElapsed()) / 1e6);
                askedAt.push_back(at);
            }
        }
    }
};

class AccessibilityBusTest : public ScreenReaderFixture {
protected:
    AccessibilityBusTest() : ScreenReaderFixture(false) {}

    void SetUp() override {
        ScreenReaderFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        const QString error = counter.start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // Waits until the counter has heard everything sent so far, then until nothing more comes for
    // a while (a text tells its last change up to a second after it); what it heard meanwhile.
    Counts countUntilQuiet(QWidget* probe, int quietMs = 2000) {
        Counts total;
        QElapsedTimer quiet;
        quiet.start();
        const QElapsedTimer overall = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        while (quiet.elapsed() < quietMs && overall.elapsed() < 60000) {
            TestSupport::spin(200);
            const Counts more = counter.report();
            if (more.events > 0)
                quiet.restart();
            total += more;
        }
        total += synchronize(probe);
        return total;
    }

    // Names the probe afresh and waits until the counter has read that name: everything the
    // application sent before has been counted by then. What was counted on the way, without the
    // probe's own event and answer.
    Counts synchronize(QWidget* probe) {
        const QString marker = QStringLiteral("marker ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        probe->setAccessibleName(marker);
        Counts total;
        const bool heard = waitUntil(
            [&] {
                total += counter.report();
                return total.names.contains(marker);
            },
            30000);
        EXPECT_TRUE(heard) << "the counter never heard the application";
        // The probe's own name change is not the application's doing.
        const QString nameChanges = QStringLiteral("Object:PropertyChange:accessible-name");
        QJsonArray probeChanges = total.byType.value(nameChanges).toArray();
        if (!probeChanges.isEmpty()) {
            probeChanges[0] = probeChanges[0].toInteger() - 1;
            total.byType.insert(nameChanges, probeChanges);
            total.events -= 1;
        }
        total.names.removeAll(marker);
        return total;
    }

    // A small visible widget in the panel whose name the tests set to know where the count is.
    QWidget* makeProbe() {
        auto* probe = new QWidget(panel.get());
        probe->setGeometry(0, 0, 2, 2);
        probe->show();
        return probe;
    }

    // The panel open with the keyboard in its composer, a probe in it, and all it told so far
    // counted.
    void openPanelWithTheKeysInTheComposer(QWidget*& probe) {
        openPanel(0);
        ASSERT_FALSE(HasFailure());
        auto* editor = panel->findChild<ComposerTextEditor*>();
        ASSERT_NE(editor, nullptr);
        panel->activateWindow();
        editor->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
        probe = makeProbe();
        countUntilQuiet(probe);
    }

    AccessibilityBusCounter counter;
};

}  // namespace

// A reply streamed in 20-character pieces: twice as long a reply costs about twice the events and
// bytes on the bus (not four times, as a name carrying the whole reply on every piece did), far
// fewer events than pieces, and no name that carries the reply for a reader to fetch.
TEST_F(AccessibilityBusTest, AStreamedReplyCostsEventsAndBytesInProportionToItsLength) {
    openPanel(0);
    ASSERT_FALSE(HasFailure());
    QWidget* probe = makeProbe();
    synchronize(probe);
    QList<Counts> measured;
    for (const qsizetype length : {qsizetype(10000), qsizetype(20000)}) {
        FakeProvider::Script script;
        script.text = replyPieces(length);
        script.pieceDelayMs = 4;
        script.paced = true;
        provider.setScript(script);
        synchronize(probe);
        sendAndWait(*state, QStringLiteral("配置文件怎么用？"));
        ASSERT_FALSE(HasFatalFailure());
        const Counts counts = countUntilQuiet(probe);
        std::cout << "[ bus      ] a reply of " << length << " characters in " << script.text.size()
                  << " pieces: " << describe(counts) << std::endl;
        RecordProperty(QStringLiteral("events%1").arg(length).toStdString(), int(counts.events));
        RecordProperty(QStringLiteral("bytes%1").arg(length).toStdString(), int(counts.bytes()));
        EXPECT_LT(counts.events, script.text.size() / 4) << describe(counts);
        // Names change (the send button's to Stop and back, say), but none carries the reply.
        qsizetype longest = 0;
        for (const QString& name : counts.names)
            longest = std::max(longest, name.size());
        EXPECT_LT(longest, 80) << describe(counts);
        measured << counts;
    }
    ASSERT_EQ(measured.size(), 2);
    EXPECT_LT(double(measured[1].bytes()), 2.6 * double(measured[0].bytes())) << describe(measured[0]) << "\n"
                                                                              << describe(measured[1]);
    EXPECT_LT(double(measured[1].events), 2.6 * double(measured[0].events)) << describe(measured[0]) << "\n"
                                                                            << describe(measured[1]);
}

// A long reply with tables and code streams in while the keyboard stays in the composer: a reader
// is told nothing of its growing text and new parts while it streams (no text change, no part
// shown), and once it ends, at most one change of each of its texts.
TEST_F(AccessibilityBusTest, AReplyStreamingWhileTheKeyboardIsElsewhereIsToldOnceWhenItEnds) {
    QWidget* probe = nullptr;
    openPanelWithTheKeysInTheComposer(probe);
    ASSERT_FALSE(HasFatalFailure());
    FakeProvider::Script script;
    script.text = AccessibleReading::streamedReplyPieces(10800);
    script.firstDelayMs = 1500;
    // Slow enough that the count of the part streamed so far (which waits for the counter to hear
    // everything sent, seconds on a loaded machine) ends well before the reply does.
    script.pieceDelayMs = 40;
    script.paced = true;
    provider.setScript(script);
    state->setQuestionInput(QStringLiteral("配置文件怎么用？"));
    state->sendTapped();
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
    // What sending itself tells (the question shown, the field emptied, Send become Stop).
    const Counts sent = synchronize(probe);
    // A quarter of the reply in.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto streaming = state->activeStreamingAssistantMessage();
            return streaming && streaming->text.size() > 2700;
        },
        30000));
    const Counts streaming = synchronize(probe);
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty()) << "the reply ended before a quarter of it was counted";
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 60000));
    const Counts ended = countUntilQuiet(probe);
    std::cout << "[ bus      ] sending: " << describe(sent) << "\n[ bus      ] streaming: " << describe(streaming)
              << "\n[ bus      ] at the end: " << describe(ended) << std::endl;
    EXPECT_EQ(streaming.eventsOf(QStringLiteral("Object:TextChanged")), 0) << describe(streaming);
    // The list's scroll bar may come as the reply outgrows the view; none of the reply's parts.
    EXPECT_LE(streaming.eventsOf(QStringLiteral("Object:StateChanged:showing")), 1) << describe(streaming);
    EXPECT_EQ(streaming.eventsOf(QStringLiteral("Object:ChildrenChanged")), 0) << describe(streaming);
    EXPECT_EQ(streaming.eventsOf(QStringLiteral("Object:PropertyChange:accessible-value")), 0) << describe(streaming);
    // Told once: one change (a replacement goes as a deletion and an insertion), and not a part
    // shown for every one made.
    EXPECT_GE(ended.eventsOf(QStringLiteral("Object:TextChanged:insert")), 1) << describe(ended);
    EXPECT_LE(ended.eventsOf(QStringLiteral("Object:TextChanged")), 2) << describe(ended);
    EXPECT_LE(ended.eventsOf(QStringLiteral("Object:StateChanged:showing")), 5) << describe(ended);
}

// A reply of 120,000 characters with a table and a code card every few lines, streamed at full
// speed while the keyboard stays in the composer. Its thousands of parts are made after its end:
// the window keeps answering meanwhile (a reader asks it about every event it hears, and heard the
// end seconds late while they were all made at once), and the parts tell a reader nothing as they
// come, only the reply's end once.
TEST_F(AccessibilityBusTest, ALongReplysEndLeavesTheWindowAnsweringAReaderAndIsToldOnce) {
    QWidget* probe = nullptr;
    openPanelWithTheKeysInTheComposer(probe);
    ASSERT_FALSE(HasFatalFailure());
    FakeProvider::Script script;
    script.text = AccessibleReading::streamedReplyPieces(120000, 400);
    script.firstDelayMs = 500;
    provider.setScript(script);
    const double loadBefore = BusyProcesses::loadAverage();
    // How late a timer due every 20 ms runs at worst after the provider's end: what a reader's
    // question waits for.
    QElapsedTimer clock;
    std::optional<qint64> providerEndedAt;
    qint64 lastTick = 0;
    qint64 worstHoldMs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const qint64 now = clock.elapsed();
        if (!providerEndedAt && provider.endedResponses() > 0)
            providerEndedAt = now;
        if (providerEndedAt)
            worstHoldMs = std::max(worstHoldMs, now - lastTick - 20);
        lastTick = now;
    });
    state->setQuestionInput(QStringLiteral("配置文件怎么用？"));
    clock.start();
    tick.start(20);
    state->sendTapped();
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
    // What sending itself tells (the field emptied, Send become Stop).
    synchronize(probe);
    ASSERT_TRUE(waitUntil([&] { return providerEndedAt.has_value(); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 60000));
    const QList<AssistantMessageView*> replies = panel->findChildren<AssistantMessageView*>();
    ASSERT_FALSE(replies.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !replies.last()->isSettling(); }, 60000));
    const qint64 settledAt = clock.elapsed();
    const Counts ended = countUntilQuiet(probe, 2000);
    tick.stop();
    std::cout << "[ bus      ] a 120,000-character reply's end: " << describe(ended)
              << "\n[ bus      ] all its parts made " << settledAt - *providerEndedAt
              << " ms after the provider's end; the window answered at worst " << worstHoldMs << " ms late"
              << std::endl;
    // A hung window, as the list's own tests bound it: all the parts made at once held it 3.5 to
    // 10 s at loads of 20 to 28.
    EXPECT_LT(worstHoldMs, 2000) << "load " << std::max(BusyProcesses::loadAverage(), loadBefore);
    EXPECT_LE(ended.eventsOf(QStringLiteral("Object:TextChanged")), 2) << describe(ended);
    EXPECT_EQ(ended.eventsOf(QStringLiteral("Object:ChildrenChanged")), 0) << describe(ended);
}

// Switching the colour scheme of a conversation with code and a table changes colours only: a
// reader is told of no widget shown, hidden or renamed.
TEST_F(AccessibilityBusTest, AChangeOfSchemeTellsAReaderNothing) {
    storeExchange(QStringLiteral("设置"), QStringLiteral("端口怎么设置？"),
                  QStringLiteral("按下表设置端口。\n\n```bash\nservice --port 8080\n```\n\n| 名称 | 值 |\n| --- | --- "
                                 "|\n| 端口 | 8080 |\n| 线程 | 4 |\n\n改完重启。"));
    ASSERT_FALSE(HasFailure());
    openPanel(2);
    ASSERT_FALSE(HasFailure());
    auto* surface = panel->findChild<FloatingPanelView*>();
    ASSERT_NE(surface, nullptr);
    QWidget* probe = makeProbe();
    countUntilQuiet(probe);
    for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        surface->setColorScheme(scheme);
        const Counts counts = countUntilQuiet(probe, 1000);
        std::cout << "[ bus      ] a change of scheme: " << describe(counts) << std::endl;
        EXPECT_EQ(counts.eventsOf(QStringLiteral("Object:StateChanged:showing")), 0) << describe(counts);
        EXPECT_EQ(counts.eventsOf(QStringLiteral("Object:PropertyChange")), 0) << describe(counts);
        EXPECT_EQ(counts.eventsOf(QStringLiteral("Object:ChildrenChanged")), 0) << describe(counts);
    }
}

// The application as a user starts it, signed out: while the login screen comes up, a reader
// hears of the window, its activation and the focus, not of every widget made and named.
TEST_F(AccessibilityBusTest, TheLoginScreenAtStartIsNoFlood) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    counter.report();
    app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zumvel"), {});
    ASSERT_TRUE(app.waitForStarted(10000)) << app.errorString().toStdString();
    // Counted from the start until the window is active and the bus has been quiet for a while.
    Counts counts;
    QElapsedTimer quiet;
    quiet.start();
    const bool settled = waitUntil(
        [&] {
            TestSupport::spin(200);
            const Counts more = counter.report();
            if (more.events > 0)
                quiet.restart();
            counts += more;
            return counts.eventsOf(QStringLiteral("Window:Activate")) > 0 && quiet.elapsed() > 3500;
        },
        60000);
    app.terminate();
    if (!app.waitForFinished(20000))
        app.kill();
    ASSERT_TRUE(settled) << "the login window never became active: " << describe(counts) << "\n"
                         << app.readAll().toStdString();
    std::cout << "[ bus      ] the login screen at start: " << describe(counts) << std::endl;
    EXPECT_LE(counts.eventsOf(QStringLiteral("Object:PropertyChange:accessible-name")), 5) << describe(counts);
    // A window's own "showing" is the window a reader hears of (Qt 6.8 tells it, once a window;
    // Qt 6.4 does not): the bound is on the changes inside the window.
    EXPECT_LE(counts.eventsOf(QStringLiteral("Object:StateChanged:showing")) - counts.windowShowing, 5)
        << describe(counts);
}

// The panel, shown once and hidden, follows the question typed in the main window's composer (the
// two share it), one key at a time: a reader is told nothing of the hidden panel's field.
TEST_F(AccessibilityBusTest, TheHiddenPanelsComposerTellsNothingOfTheKeysTypedElsewhere) {
    openPanel(0);
    ASSERT_FALSE(HasFailure());
    auto* panelEditor = panel->findChild<ComposerTextEditor*>();
    ASSERT_NE(panelEditor, nullptr);
    // A window that stays on screen, for the probe.
    QWidget other;
    other.setGeometry(20, 20, 200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    auto* probe = new QWidget(&other);
    probe->setGeometry(0, 0, 2, 2);
    probe->show();
    panel->hide();
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
    countUntilQuiet(probe);
    const QString typed = QStringLiteral("abcdefgh");
    for (qsizetype length = 1; length <= typed.size(); ++length) {
        state->setQuestionInput(typed.left(length));
        TestSupport::spin(20);
    }
    ASSERT_TRUE(waitUntil([&] { return panelEditor->toPlainText() == typed; }))
        << "the hidden panel's field does not follow: " << panelEditor->toPlainText().toStdString();
    const Counts counts = countUntilQuiet(probe, 1000);
    std::cout << "[ bus      ] " << typed.size() << " keys typed elsewhere: " << describe(counts) << std::endl;
    EXPECT_EQ(counts.eventsOf(QStringLiteral("Object:TextChanged")), 0) << describe(counts);
    EXPECT_EQ(counts.eventsOf(QStringLiteral("Object:TextCaretMoved")), 0) << describe(counts);
}

// The path on the accessibility bus of a widget's accessible object.
QString busPath(QWidget* widget) {
    return QStringLiteral("/org/a11y/atspi/accessible/") +
           QString::number(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(widget)));
}

// A question sent with the Send button, answered after a while of thinking and some reasoning,
// the keyboard left in the composer: what a reader is told of the button and of the thinking label
// is only what truly changed, once. Send becomes Stop and Stop Send again (its name twice); it stays
// on through the send and goes off once at its end, the field empty. The thinking label and its
// header are named as they are made, before they show: a reader reads them whole as they show, and
// is told of no naming. A reader works through every event before the next: one more is one more
// wait for what comes after it (a long reply's end).
TEST_F(AccessibilityBusTest, ASendTellsAReaderOfTheSendButtonAndTheThinkingLabelOnlyWhatChanged) {
    QWidget* probe = nullptr;
    openPanelWithTheKeysInTheComposer(probe);
    ASSERT_FALSE(HasFatalFailure());
    auto* send = panel->findChild<ComposerSendButton*>();
    ASSERT_NE(send, nullptr);
    FakeProvider::Script script;
    script.firstDelayMs = 800;
    script.reasoning = {QStringLiteral("The user asks "), QStringLiteral("about the file.")};
    script.text = {QStringLiteral("It is read "), QStringLiteral("at start.")};
    script.pieceDelayMs = 200;
    script.paced = true;
    provider.setScript(script);
    state->setQuestionInput(QStringLiteral("How is the file read?"));
    ASSERT_TRUE(waitUntil([&] { return send->isEnabled(); }));
    countUntilQuiet(probe);
    const QString sendPath = busPath(send);
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
    QPointer<ThinkingSweepLabel> label;
    ASSERT_TRUE(waitUntil([&] {
        label = panel->findChild<ThinkingSweepLabel*>();
        return label && label->isVisible();
    })) << "no thinking label";
    const QString labelPath = busPath(label);
    const QString headerPath = busPath(label->parentWidget());
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
    const Counts counts = countUntilQuiet(probe);
    const auto of = [&](const QString& path) {
        return QString::fromUtf8(QJsonDocument(counts.byObject.value(path).toObject()).toJson(QJsonDocument::Compact))
            .toStdString();
    };
    std::cout << "[ bus      ] one send: the button " << of(sendPath) << ", the label " << of(labelPath)
              << ", its header " << of(headerPath) << "\n[ bus      ] " << describe(counts) << std::endl;
    const QString named = QStringLiteral("Object:PropertyChange:accessible-name");
    EXPECT_EQ(counts.eventsOf(sendPath, named), 2) << of(sendPath);
    // Qt tells a change of "enabled" as two events, "enabled" and "sensitive".
    EXPECT_EQ(counts.eventsOf(sendPath, QStringLiteral("Object:StateChanged:sensitive")), 1) << of(sendPath);
    EXPECT_EQ(counts.eventsOf(labelPath, named), 0) << of(labelPath);
    EXPECT_EQ(counts.eventsOf(headerPath, named), 0) << of(headerPath);
}

// While a test waits for something, the application answers a reader as its own event loop does:
// each question at once. A reader asks one question after another, some 150 for one focus change;
// a test's wait that slept 2 ms between its turns held every one of them for that long, and the
// screen reader tests took the waits for the application's slowness. Questions one after another
// from a reader's connection on another thread, timed there while this thread waits.
TEST_F(AccessibilityBusTest, AReadersQuestionsAreAnsweredAtOnceWhileATestWaits) {
    openPanel(0);
    ASSERT_FALSE(HasFailure());
    constexpr int questions = 200;
    BusReader reader;
    reader.start(questions);
    const bool answered = TestSupport::waitUntilAnswering([&] { return reader.done.load(); }, 60000);
    reader.finish();
    ASSERT_TRUE(answered) << "the reader's questions took over a minute";
    ASSERT_TRUE(reader.error.isEmpty()) << reader.error.toStdString();
    ASSERT_EQ(reader.roundTripsMs.size(), std::size_t(questions));
    const double median = reader.medianMs();
    std::cout << "[ bus      ] " << questions << " questions one after another while the test waits: median " << median
              << " ms, worst " << reader.worstMs() << " ms" << std::endl;
    RecordProperty("question_median_us", int(median * 1000));
    // At once: well within the 2 ms a turn that a sleeping wait held each question.
    EXPECT_LT(median, 1.0) << "load " << BusyProcesses::loadAverage();
}

// While the parts of a long reply are made after its end, a few a turn, a reader's questions are
// answered between its turns: each question one after another waited for a turn to end (15 to
// 30 ms), and a reader that asks some 50 for every event it hears told the reply's end, queued
// behind the events of sending it, seconds late. The reply has 360 parts, each costly (a table,
// a code block): too few for the list to make only those near what is seen, so all are made,
// over some 70 turns. A reply of thousands of parts makes only a few turns' worth, and leaves a
// reader no turn to wait for.
// The questions are timed from a reader's connection on another thread; those asked between the
// first and the last turn count. Told by how many a turn are answered: a question that waits for
// a turn is one a turn whatever the machine's load, while the times of all of them grow with it.
TEST_F(AccessibilityBusTest, AReadersQuestionsWhileALongReplysPartsAreMadeWaitForNoTurnOfThem) {
    QWidget* probe = nullptr;
    openPanelWithTheKeysInTheComposer(probe);
    ASSERT_FALSE(HasFatalFailure());
    FakeProvider::Script script;
    script.text = costlyPartsReply(120, 12);
    ASSERT_GT(script.text.join(QString()).size(), ReplyDisplayPreparer::longReply);
    script.firstDelayMs = 500;
    provider.setScript(script);
    state->setQuestionInput(QStringLiteral("配置文件怎么用？"));
    state->sendTapped();
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
    AssistantMessageView* reply = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QList<AssistantMessageView*> replies = panel->findChildren<AssistantMessageView*>();
            reply = replies.isEmpty() ? nullptr : replies.last();
            return state->pendingReplyIDs().isEmpty() && reply && reply->isSettling();
        },
        60000))
        << "the reply never ended with parts left to make";
    const double loadBefore = BusyProcesses::loadAverage();
    // Each turn of the parts ends with the reply's height changed.
    std::vector<std::chrono::steady_clock::time_point> turnEnds;
    const QMetaObject::Connection turns = QObject::connect(reply, &AssistantMessageView::heightChanged, reply, [&] {
        turnEnds.push_back(std::chrono::steady_clock::now());
    });
    BusReader reader;
    reader.start(std::numeric_limits<int>::max());
    const bool whole = TestSupport::waitUntilAnswering([&] { return !reply->isSettling(); }, 60000);
    reader.finish();
    QObject::disconnect(turns);
    ASSERT_TRUE(whole) << "the reply's parts were not all made within a minute";
    ASSERT_TRUE(reader.error.isEmpty()) << reader.error.toStdString();
    ASSERT_GE(turnEnds.size(), std::size_t(21)) << "the parts were made in too few turns to tell";
    const auto first = turnEnds.front();
    const auto last = turnEnds.back();
    std::vector<double> whileMade;
    for (std::size_t i = 0; i < reader.askedAt.size(); ++i) {
        if (reader.askedAt[i] >= first && reader.askedAt[i] < last)
            whileMade.push_back(reader.roundTripsMs[i]);
    }
    ASSERT_GE(whileMade.size(), std::size_t(20)) << "too few questions while the parts were made to tell";
    std::sort(whileMade.begin(), whileMade.end());
    const double median = whileMade[whileMade.size() / 2];
    const double perTurn = double(whileMade.size()) / double(turnEnds.size() - 1);
    const auto madeMs = std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count();
    std::cout << "[ bus      ] " << whileMade.size() << " questions one after another while a reply's "
              << script.text.join(QString()).size() << " characters were made in " << turnEnds.size() - 1
              << " turns over " << madeMs << " ms: " << perTurn << " a turn, median " << median << " ms, worst "
              << whileMade.back() << " ms" << std::endl;
    RecordProperty("question_median_us", int(median * 1000));
    RecordProperty("questions_per_turn", int(perTurn));
    // Answered between turns: dozens a turn while the reader keeps asking (the next turn waits
    // up to 30 ms for it to pause); each waiting for a turn, one.
    const double load = std::max(BusyProcesses::loadAverage(), loadBefore);
    EXPECT_GE(perTurn, 4.0) << "load " << load;
    // Answered at once mostly: a turn of these parts takes some 12 ms, a question that waits for
    // one on median as long.
    EXPECT_LT(median, 5.0 * std::max(1.0, load / std::max(1, QThread::idealThreadCount()))) << "load " << load;
}

#include "SettingsModelTestSupport.h"
#include "ViewTestSupport.h"

#include "OpenClawTestGateway.h"
#include "TestSupport.h"
#include "openclaw/OpenClawSSHTunnelManager.h"
#include "settings/model/FieldLineEdit.h"
#include "settings/model/OneClickAssociateCTA.h"
#include "settings/model/OpenClawConfigSheet.h"
#include "settings/model/SchemeLabel.h"
#include "ui_kit/ToggleSwitch.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const OpenClawAgent& localAgent() {
    return OpenClawAgent::builtInAgents().at(0);
}
const OpenClawAgent& cloudAgent() {
    return OpenClawAgent::builtInAgents().at(1);
}

struct OpenClawConfigSheetTest : ::testing::Test {
    SettingsModelFixture fixture;
    ModelSettingsEnvironment env = fixture.environment(closedPort());

    std::unique_ptr<OpenClawConfigSheet> open(const OpenClawAgent& agent,
                                              std::optional<QString> initialError = std::nullopt) {
        auto sheet =
            std::make_unique<OpenClawConfigSheet>(agent, *fixture.store, initialError, fixture.localization, env);
        sheet->resize(640, 720);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        QApplication::processEvents();
        return sheet;
    }
    QString key() {
        const QString path = fixture.dir.filePath(QStringLiteral("server.pem"));
        TestSupport::writeFile(path, "-----BEGIN OPENSSH PRIVATE KEY-----\nk\n-----END OPENSSH PRIVATE KEY-----\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }
};

TEST_F(OpenClawConfigSheetTest, LocalSheetWithTheManualPrompt) {
    const QString prompt = fixture.localization.localized(QStringLiteral("openclaw.manualPrompt"));
    auto sheet = open(localAgent(), prompt);
    EXPECT_EQ(sheet->width(), 640);
    EXPECT_EQ(sheet->errorLabel()->text(), prompt);
    EXPECT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->oneClickButton()->isVisible());
    writeScreenshots(sheet.get(), QStringLiteral("openclaw-local"));

    QTest::keyClicks(sheet->gatewayField()->edit(), QStringLiteral("127.0.0.1:18789"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->errorLabel()->isVisible());  // typing clears the error
    QTest::mouseClick(sheet->enableSwitch(), Qt::LeftButton);
    EXPECT_FALSE(sheet->form()->isEnabled());
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);  // disabled: stored at once
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->result() == QDialog::Accepted; }));
    EXPECT_EQ(fixture.store->agentConfig(localAgent().id).gatewayAddress, QStringLiteral("127.0.0.1:18789"));
    EXPECT_EQ(fixture.beeps, 0);
}

TEST_F(OpenClawConfigSheetTest, CloudSheetMatchedAndFailed) {
    ASSERT_TRUE(fixture.store->saveAgentConfig(cloudAgent().id, {}, true, QStringLiteral("203.0.113.7"),
                                               QStringLiteral("ubuntu"), key(), false));
    auto matched = open(cloudAgent());
    EXPECT_EQ(matched->usernameStatus()->text(), QStringLiteral("ubuntu"));
    EXPECT_TRUE(matched->keyRow()->isVisible());
    EXPECT_EQ(matched->keyStatus()->text(), fixture.localization.localized(QStringLiteral("openclaw.sshKey.managed")));
    EXPECT_TRUE(matched->saveButton()->isEnabled());
    writeScreenshots(matched.get(), QStringLiteral("openclaw-cloud-matched"));
    matched->close();

    // An ssh that refuses every name: the match fails and the name field appears.
    const QString ssh = fixture.dir.filePath(QStringLiteral("refusing-ssh"));
    TestSupport::writeFile(ssh, "#!/bin/sh\necho 'Permission denied (publickey).' >&2\nexit 255\n");
    QFile::setPermissions(ssh, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    OpenClawSSHTunnelManager::setSSHProgram(ssh);
    env.usernameMatchDelayMs = 20;
    auto failed = open(cloudAgent());
    failed->setKeyChooser([&](QWidget*, const QString&, const QString&) { return key(); });
    failed->serverField()->edit()->selectAll();
    QTest::keyClicks(failed->serverField()->edit(), QStringLiteral("203.0.113.8"));
    EXPECT_EQ(failed->usernameStatus()->text(),
              fixture.localization.localized(QStringLiteral("openclaw.sshUsername.matching")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed->usernameField()->isVisible(); }, 15000));
    failed->usernameField()->edit()->selectAll();
    QTest::keyClicks(failed->usernameField()->edit(), QStringLiteral("deploy"));
    EXPECT_TRUE(failed->saveButton()->isEnabled());
    writeScreenshots(failed.get(), QStringLiteral("openclaw-cloud-failed"));
    OpenClawSSHTunnelManager::setSSHProgram(QStringLiteral("/usr/bin/ssh"));
}

TEST_F(OpenClawConfigSheetTest, KeyChooserAndDeleteButton) {
    auto sheet = open(cloudAgent());
    EXPECT_TRUE(sheet->importButton()->isVisible());
    EXPECT_EQ(sheet->keyStatus()->text(), fixture.localization.localized(QStringLiteral("openclaw.sshKey.noFile")));
    sheet->setKeyChooser([&](QWidget*, const QString&, const QString&) { return key(); });
    QTest::mouseClick(sheet->importButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet->keyRow()->isVisible());
    EXPECT_EQ(sheet->keyStatus()->text(), fixture.localization.localized(QStringLiteral("openclaw.sshKey.selected")));
    auto* remove = sheet->keyRow()->findChild<QAbstractButton*>(QStringLiteral("removeKey"));
    ASSERT_NE(remove, nullptr);
    // A screen reader hears what the trash does, in the interface language.
    EXPECT_EQ(remove->accessibleName(), fixture.localization.localized(QStringLiteral("openclaw.sshKey.delete")));
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_TRUE(sheet->importButton()->isVisible());
    EXPECT_TRUE(sheet->form()->hasClearedSSHPrivateKeySelection());
}

// Presses the mouse at the start of the widget's text, drags to its end and copies with the keys.
QString dragAcrossAndCopy(QWidget* message) {
    QGuiApplication::clipboard()->setText(QStringLiteral("nothing copied"));
    auto* area = qobject_cast<QAbstractScrollArea*>(message);
    QWidget* target = area ? area->viewport() : message;
    const QPoint from(1, 2);
    const QPoint to(target->width() - 1, target->height() - 1);
    const auto send = [&](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    QTest::keyClick(message, Qt::Key_C, Qt::ControlModifier);
    QApplication::processEvents();
    return QGuiApplication::clipboard()->text();
}

// A changed host key names the command that clears it, as ssh suggests it. The sheet shows it as
// code (no backticks) and never breaks a line inside it, and the message selects and copies as
// typed, at every width the sheet takes.
TEST_F(OpenClawConfigSheetTest, TheChangedHostKeyCommandShowsAsCodeAndCopiesAsTyped) {
    const QString command = QStringLiteral(R"(ssh-keygen -f "/home/someone/.ssh/known_hosts" -R '[203.0.113.7]:2222')");
    const QString error =
        OpenClawSSHTunnelManager::TunnelError{OpenClawSSHTunnelManager::TunnelError::Kind::hostKeyChanged, command}
            .description();
    QString expected = error;
    expected.remove(QLatin1Char('`'));
    ASSERT_TRUE(expected.contains(command));
    for (const int width : {640, 560, 480}) {
        SCOPED_TRACE(width);
        auto sheet = open(localAgent(), error);
        sheet->resize(width, 720);
        QApplication::processEvents();
        ASSERT_TRUE(sheet->errorLabel()->isVisible());
        if (width == 640)
            writeScreenshots(sheet.get(), QStringLiteral("openclaw-host-key-changed"));
        EXPECT_EQ(dragAcrossAndCopy(sheet->errorLabel()), expected) << "the message cannot be selected and copied";

        auto* shown = qobject_cast<QTextEdit*>(static_cast<QWidget*>(sheet->errorLabel()));
        ASSERT_NE(shown, nullptr) << "a plain label shows the backticks and breaks inside the command";
        QString lines;
        const QTextBlock block = shown->document()->firstBlock();
        QTextLayout* layout = block.layout();
        ASSERT_GT(layout->lineCount(), 1);
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines += block.text().mid(line.textStart(), line.textLength()) + QLatin1Char('\n');
        }
        lines.remove(QChar(0x2060));
        lines.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
        EXPECT_TRUE(lines.contains(command)) << "the command breaks across lines:\n" << qPrintable(lines);
        EXPECT_FALSE(lines.contains(QLatin1Char('`'))) << qPrintable(lines);
    }
}

// A refused save of the cloud agent in every language, the sheet at its smallest as on a short
// screen: the refusal, at the end of the content, is brought into view above the buttons.
TEST_F(OpenClawConfigSheetTest, ACloudRefusalIsScrolledIntoViewAboveTheButtons) {
    const QString ssh = fixture.dir.filePath(QStringLiteral("refusing-ssh"));
    TestSupport::writeFile(ssh, "#!/bin/sh\necho 'Permission denied (publickey).' >&2\nexit 255\n");
    QFile::setPermissions(ssh, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    OpenClawSSHTunnelManager::setSSHProgram(ssh);
    env.usernameMatchDelayMs = 20;
    // A stored key: a new server's user name is matched with it (and fails).
    ASSERT_TRUE(fixture.store->saveAgentConfig(cloudAgent().id, {}, true, QStringLiteral("203.0.113.7"),
                                               QStringLiteral("ubuntu"), key(), false));
    for (const AppLanguage language : {AppLanguage::zhHans, AppLanguage::en, AppLanguage::ja}) {
        const QString name = AppLanguages::rawValue(language);
        SCOPED_TRACE(name.toStdString());
        fixture.localization.setLanguage(language);
        auto sheet = open(cloudAgent());
        sheet->setKeyChooser([&](QWidget*, const QString&, const QString&) { return key(); });
        sheet->serverField()->edit()->selectAll();
        QTest::keyClicks(sheet->serverField()->edit(), QStringLiteral("203.0.113.8"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->usernameField()->isVisible(); }, 15000));
        sheet->usernameField()->edit()->selectAll();
        QTest::keyClicks(sheet->usernameField()->edit(), QStringLiteral("deploy"));
        ASSERT_TRUE(sheet->saveButton()->isEnabled());
        // At its smallest, and kept there as a screen too short for the content would keep it: the
        // sheet cannot grow to the refusal, and the content scrolls.
        sheet->setMaximumHeight(sheet->minimumHeight());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->height() == sheet->minimumHeight(); }));
        sheet->scrollArea()->verticalScrollBar()->setValue(0);
        sheet->saveButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->errorLabel()->isVisible(); }, 15000));
        QWidget* view = sheet->scrollArea()->viewport();
        const auto errorInView = [&] {
            return QRect(sheet->errorLabel()->mapTo(view, QPoint()), sheet->errorLabel()->size());
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->rect().contains(errorInView()); }))
            << "the refusal lies at " << errorInView().y() << "–" << errorInView().bottom() << " in a body "
            << view->height() << " high";
        writeScreenshots(sheet.get(), QStringLiteral("openclaw-cloud-refused-") + name);
    }
    OpenClawSSHTunnelManager::setSSHProgram(QStringLiteral("/usr/bin/ssh"));
}

// Closing the sheet while its check waits on an ssh that never answers returns at once and the
// window keeps turning, through the close and the end of the check that still runs.
TEST_F(OpenClawConfigSheetTest, ClosingDuringAStalledCheckReturnsAtOnce) {
    const QString log = fixture.dir.filePath(QStringLiteral("ssh.log"));
    const QString ssh = fixture.dir.filePath(QStringLiteral("silent-ssh"));
    TestSupport::writeFile(ssh, QStringLiteral("#!/bin/sh\necho $$ >> '%1'\nexec sleep 600\n").arg(log).toUtf8());
    QFile::setPermissions(ssh, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    OpenClawSSHTunnelManager::setSSHProgram(ssh);
    // A close that waited for the check would hold the window until this limit runs out.
    OpenClawSSHTunnelManager::setCommandTimeLimitMs(4 * TestSupport::heldLoopMs);
    ASSERT_TRUE(fixture.store->saveAgentConfig(cloudAgent().id, {}, true, QStringLiteral("203.0.113.7"),
                                               QStringLiteral("ubuntu"), key(), false));
    QPointer<OpenClawSSHTunnelManager> checkManager;
    env.tunnelManagerCreated = [&](OpenClawSSHTunnelManager* manager) { checkManager = manager; };
    auto sheet = open(cloudAgent());
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(log); }, 15000));
    ASSERT_TRUE(checkManager);

    // The event loop's turns from here on, 10 ms apart when nothing holds it.
    TestSupport::EventLoopTurns loop;
    sheet->close();
    sheet.reset();
    const qint64 closed = loop.elapsed();
    RecordProperty("close_ms", std::to_string(closed));
    EXPECT_LT(closed, TestSupport::heldLoopMs);
    // The save is not cancelled by the close: it runs to its end (here the ssh command's limit),
    // and its manager goes without holding the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.beeps == 1 && !checkManager; }, 15000));
    loop.stop();
    EXPECT_LT(loop.longestWait(), TestSupport::heldLoopMs);
    EXPECT_EQ(fixture.store->agentConfig(cloudAgent().id).sshUsername, QStringLiteral("ubuntu"));
    OpenClawSSHTunnelManager::setSSHProgram(QStringLiteral("/usr/bin/ssh"));
    OpenClawSSHTunnelManager::setCommandTimeLimitMs(OpenClawSSHTunnelManager::defaultCommandTimeLimitMs);
}

TEST_F(OpenClawConfigSheetTest, SheetLinkStoresEnabledAndCloses) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    fixture.writeHomeFile(QStringLiteral(".openclaw/openclaw.json"),
                          TestSupport::readFile(QDir(gateway->home).filePath(".openclaw/openclaw.json")));
    auto sheet = open(localAgent());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->oneClickButton()->isVisible(); }, 30000));
    QTest::keyClicks(sheet->gatewayField()->edit(), QStringLiteral("1"));
    EXPECT_FALSE(sheet->oneClickButton()->isVisible());
    sheet->gatewayField()->edit()->clear();
    sheet->form()->setGatewayAddressInput(QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->oneClickButton()->isVisible(); }, 30000));
    QTest::mouseClick(sheet->enableSwitch(), Qt::LeftButton);
    ASSERT_FALSE(sheet->form()->isEnabled());
    QTest::mouseClick(sheet->oneClickButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->result() == QDialog::Accepted; }, 30000));
    const OpenClawAgentConfig stored = fixture.store->agentConfig(localAgent().id);
    EXPECT_TRUE(stored.isEnabled);
    EXPECT_EQ(stored.gatewayAddress, QStringLiteral("ws://127.0.0.1:%1").arg(QUrl(gateway->url).port()));
}

}  // namespace

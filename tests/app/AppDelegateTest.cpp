#include "AppDelegateTestSupport.h"
#include "KeyringPrompt.h"
#include "OpenClawTestGateway.h"
#include "PrivateKeyring.h"
#include "RawDatabase.h"
#include "SshTestServer.h"
#include "WriteFault.h"
#include "X11WindowInspector.h"
#include "XTestDriver.h"

#include "config/ApplicationPalette.h"
#include "config/HotKeyPreset.h"
#include "config/LocalizationManager.h"
#include "desktop/AppWindowVisibilityConfigurator.h"
#include "desktop/ClipboardSelectionMonitor.h"
#include "desktop/GlobalHotKeyRegistration.h"
#include "desktop/LaunchEnvironment.h"
#include "openclaw/OpenClawClient.h"
#include "openclaw/OpenClawSSHTunnelManager.h"
#include "platform/ActiveWindowSource.h"
#include "platform/core/SettingsStore.h"
#include "platform/fakes/FakeClipboardCopyFeed.h"
#include "platform/secrets/LibsecretSecretStore.h"
#include "platform/x11/X11DesktopServices.h"
#include "settings/operation/HotKeyOptionCards.h"
#include "settings/operation/OperationSettingsView.h"

#include <QAbstractNativeEventFilter>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>

#include <xcb/xcb.h>

using ConversationTest::spin;
using ConversationTest::waitUntil;

namespace {

// Whether the X server told a window that it has the keyboard focus (as the window manager hands
// it the focus), whatever the toolkit made of it.
class XFocusInTap : public QAbstractNativeEventFilter {
public:
    explicit XFocusInTap(WId window) : m_window(window) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~XFocusInTap() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    XFocusInTap(const XFocusInTap&) = delete;
    XFocusInTap& operator=(const XFocusInTap&) = delete;

    bool seen() const { return m_seen; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_FOCUS_IN)
            return false;
        const auto* focusIn = static_cast<const xcb_focus_in_event_t*>(message);
        // The pointer's window is told too when the focus is elsewhere; a grab's end is no handing.
        if (focusIn->event == m_window && focusIn->detail != XCB_NOTIFY_DETAIL_POINTER &&
            focusIn->mode == XCB_NOTIFY_MODE_NORMAL)
            m_seen = true;
        return false;
    }

private:
    WId m_window;
    bool m_seen = false;
};

}  // namespace

TEST_F(AppDelegateFixture, LaunchStartsTheBackendRegistersTheKeyAndBuildsTheHiddenPanel) {
    launch();
    EXPECT_EQ(ollamaRefreshes, 1);
    EXPECT_TRUE(backend->isStarting() || backend->managedProcess());
    ASSERT_EQ(hotKeys.registrations.size(), 1);
    EXPECT_EQ(hotKeys.registrations[0].identifier, HotKeyManager::hotKeyID);
    ASSERT_TRUE(waitUntil([&] { return delegate->window() != nullptr; }));
    EXPECT_FALSE(delegate->window()->isVisible());
}

// The plain composer that stands in for the chat surface is named in the interface language and
// follows a switch of it.
TEST_F(AppDelegateFixture, TheStandInComposerIsNamedInTheInterfaceLanguage) {
    launch();
    ASSERT_TRUE(waitUntil([&] { return delegate->window() != nullptr; }));
    auto* composer = delegate->window()->findChild<QPlainTextEdit*>(QStringLiteral("composer"));
    ASSERT_NE(composer, nullptr);
    LocalizationManager& texts = LocalizationManager::shared();
    const AppLanguage language = texts.language();
    const auto restore = qScopeGuard([&] { texts.setLanguage(language); });
    for (AppLanguage shown : {AppLanguage::zhHans, AppLanguage::en, AppLanguage::ja}) {
        texts.setLanguage(shown);
        EXPECT_EQ(composer->accessibleName(), texts.localized(QStringLiteral("composer.regionA11y")));
    }
}

TEST_F(AppDelegateFixture, HotKeyTogglesThePanelOnlyWhileSignedIn) {
    launch();
    const struct {
        bool signedIn;
        bool detachedAfterPress;
    } steps[] = {{false, false}, {true, true}, {true, false}, {false, false}};
    for (const auto& step : steps) {
        signedIn = step.signedIn;
        pressHotKey();
        EXPECT_EQ(presentation.isDetached(), step.detachedAfterPress) << step.signedIn;
    }
}

// Where the desktop tells the key's release, the panel comes and goes once the key is up, once per
// press however often the held key repeats: a window given the keyboard with the key down may
// count it down for good under Xwayland, and repeat it there.
TEST_F(AppDelegateFixture, WhereTheDesktopTellsReleasesThePanelComesAndGoesOnceTheKeyIsUp) {
    hotKeys.releasesTold = true;
    signedIn = true;
    launch();
    for (const bool detachedAfterRelease : {true, false}) {
        for (int repeat = 0; repeat < 3; ++repeat)
            pressHotKey();
        EXPECT_EQ(presentation.isDetached(), !detachedAfterRelease) << "acted on before the key was up";
        hotKeys.release(HotKeyManager::hotKeyID);
        EXPECT_TRUE(ConversationTest::waitUntil([&] { return presentation.isDetached() == detachedAfterRelease; }));
    }
}

// The desktop's command runs at each repeat of a held key (GNOME's own shortcuts): presses it hands
// on within moments of each other, in any order, are one press, and the panel comes up once.
TEST_F(AppDelegateFixture, PressesTheDesktopsCommandHandsOnTogetherBringThePanelOnce) {
    signedIn = true;
    launch();
    const auto at = std::chrono::steady_clock::now();
    for (const int offsetMs : {0, 40, 20, 70})
        delegate->handleHotKeyPressed(at + std::chrono::milliseconds(offsetMs));
    EXPECT_TRUE(ConversationTest::waitUntil([&] { return presentation.isDetached(); }))
        << "the panel was toggled once for each";
    ConversationTest::spin(100);
    EXPECT_TRUE(presentation.isDetached()) << "the panel was toggled once for each";
}

TEST_F(AppDelegateFixture, HotKeyTakesTheWindowItWasPressedOverAsTheWriteBackTarget) {
    launch();
    signedIn = true;
    const ActiveWindow editor{77, 4242, QStringLiteral("editor")};
    desktop.windows.current = editor;  // in front, its focus change not yet reported
    pressHotKey();
    EXPECT_TRUE(presentation.isDetached());
    EXPECT_EQ(desktop.tracker->lastExternalApplication(), editor);
}

// A restored sign-in builds the main view, and with it the operation page, before the launch
// work runs: the page must already hold the registration to say that the desktop kept the key.
TEST_F(AppDelegateFixture, PageBuiltBeforeLaunchSaysTheDesktopHoldsTheKey) {
    hotKeys.registerFailure = 10;  // another client holds the key
    makeDelegate();
    GlobalHotKeyRegistration* registration = delegate->hotKeyRegistration();
    ASSERT_NE(registration, nullptr);
    LocalizationManager localization(*settings, [] { return QStringList{QStringLiteral("en-US")}; });
    OperationSettingsView page(
        *operations, localization, *desktop.accessibility, [] {}, registration);
    launch();
    EXPECT_EQ(delegate->hotKeyRegistration(), registration);
    HotKeyOptionCard* inForce = page.optionSpaceCard();
    ASSERT_EQ(operations->hotKeyPreset(), HotKeyPreset::optionSpace);
    EXPECT_TRUE(inForce->showsUnavailableNotice());
    EXPECT_EQ(inForce->noticeLabel()->text(), localization.localized(QStringLiteral("quorvi.hotkey.unavailable")));
    // A key the desktop grants: the notice goes.
    hotKeys.registerFailure = 0;
    operations->selectHotKeyPreset(HotKeyPreset::controlCommandZ);
    EXPECT_TRUE(registration->isRegistered());
    EXPECT_FALSE(page.controlCommandZCard()->showsUnavailableNotice());
}

TEST_F(AppDelegateFixture, HidingThePanelGivesTheFocusBackToTheWindowItWasShownOver) {
    signedIn = true;
    const ActiveWindow editor{77, 4242, QStringLiteral("editor")};
    const ActiveWindow other{88, 4343, QStringLiteral("other")};
    desktop.windows.knownWindows = {editor, other};
    // A fresh panel each time: the window manager focuses a window when it is first mapped.
    const auto showOverTheEditor = [&]() -> FloatingPanelWindow* {
        delete delegate->window();
        makeDelegate();
        launch();
        desktop.windows.current = editor;
        pressHotKey();
        FloatingPanelWindow* panel = delegate->window();
        EXPECT_TRUE(panel && waitUntil([&] { return panel->isVisible() && panel->isActiveWindow(); }));
        if (panel)
            desktop.windows.current = ActiveWindow{panel->winId(), QCoreApplication::applicationPid(), {}};
        desktop.windows.activationRequests.clear();
        return panel;
    };

    // The panel has the focus: back to the editor.
    ASSERT_TRUE(showOverTheEditor());
    pressHotKey();
    ASSERT_FALSE(presentation.isDetached());
    EXPECT_EQ(desktop.windows.activationRequests, QList<quint64>{editor.windowId});

    // The user went on to another window while the panel showed: that window keeps the focus.
    ASSERT_TRUE(showOverTheEditor());
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    // Asked of the window manager as a pager would: a new window does not take the focus
    // from the panel on its own.
    std::unique_ptr<DesktopServices> x11 = X11DesktopServices::create();
    ASSERT_TRUE(waitUntil([&] {
        x11->activeWindows->activateWindow(elsewhere.winId());
        return waitUntil([&] { return elsewhere.isActiveWindow(); }, 500);
    }));
    desktop.windows.current = other;
    pressHotKey();
    ASSERT_FALSE(presentation.isDetached());
    EXPECT_TRUE(desktop.windows.activationRequests.isEmpty());

    // Back to the main window for the model settings: the editor is not asked for.
    ASSERT_TRUE(showOverTheEditor());
    delegate->returnToMainWindow();
    EXPECT_FALSE(presentation.isDetached());
    EXPECT_FALSE(desktop.windows.activationRequests.contains(editor.windowId));
}

// A window the user brings to front right after the key (a click elsewhere as the panel appears)
// keeps the focus: once the window manager has had the panel in front, it is not asked for again.
TEST_F(AppDelegateFixture, AWindowChosenRightAfterThePanelCameToFrontKeepsTheFocus) {
    signedIn = true;
    const ActiveWindow editor{77, 4242, QStringLiteral("editor")};
    const ActiveWindow other{88, 4343, QStringLiteral("other")};
    desktop.windows.knownWindows = {editor, other};
    launch();
    desktop.windows.current = editor;
    pressHotKey();
    FloatingPanelWindow* panel = delegate->window();
    ASSERT_TRUE(panel && panel->isVisible());
    desktop.windows.setActiveWindow(ActiveWindow{panel->winId(), QCoreApplication::applicationPid(), {}});
    desktop.windows.setActiveWindow(other);
    desktop.windows.activationRequests.clear();
    ASSERT_TRUE(waitUntil([&] { return !panel->findChild<QTimer*>(QStringLiteral("panelActivationRetry")); }, 5000));
    EXPECT_FALSE(desktop.windows.activationRequests.contains(panel->winId()));
    EXPECT_TRUE(panel->isVisible());
}

// A dialog opened from the panel hands the focus back to the panel and its composer as it
// closes, answered either way, when it held the focus; one closed while the user was in another
// window leaves the focus there, and a dialog of another window is none of the panel's.
TEST_F(AppDelegateFixture, ADialogOfThePanelGivesItTheFocusBackWhenItHeldIt) {
    signedIn = true;
    launch();
    pressHotKey();
    FloatingPanelWindow* panel = delegate->window();
    ASSERT_TRUE(panel && waitUntil([&] { return panel->isVisible() && panel->isActiveWindow(); }));
    // The fake desktop makes the panel active when asked for it.
    desktop.windows.knownWindows = {ActiveWindow{panel->winId(), QCoreApplication::applicationPid(), {}}};
    // The delegate asks for the panel's focus on a timer until it has it: a case starts once
    // no such request is pending.
    const auto activationSettled = [&] {
        const QList<QTimer*> timers = panel->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
        return std::none_of(timers.begin(), timers.end(), [](QTimer* timer) { return timer->isActive(); });
    };
    ASSERT_TRUE(waitUntil(activationSettled));
    std::unique_ptr<DesktopServices> x11 = X11DesktopServices::create();
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    struct Case {
        const char* name;
        bool fromThePanel;
        bool heldTheFocus;
        bool accept;
    };
    const Case cases[] = {
        {"cancelled", true, true, false},
        {"accepted", true, true, true},
        {"closed while the user was elsewhere", true, false, false},
        {"a dialog of another window", false, true, false},
    };
    for (const Case& c : cases) {
        QMessageBox* box =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("?"), QStringLiteral("?"),
                            QMessageBox::Ok | QMessageBox::Cancel, c.fromThePanel ? panel->surface() : &elsewhere);
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (!c.fromThePanel) {
            elsewhere.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere)) << c.name;
        }
        box->open();
        ASSERT_TRUE(waitUntil([&] {
            x11->activeWindows->activateWindow(box->winId());
            return waitUntil([&] { return box->isActiveWindow(); }, 500);
        })) << c.name;
        desktop.windows.current = ActiveWindow{box->winId(), QCoreApplication::applicationPid(), {}};
        if (!c.heldTheFocus) {
            elsewhere.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere)) << c.name;
            ASSERT_TRUE(waitUntil([&] {
                x11->activeWindows->activateWindow(elsewhere.winId());
                return waitUntil([&] { return elsewhere.isActiveWindow(); }, 500);
            })) << c.name;
            desktop.windows.current = ActiveWindow{88, 4343, QStringLiteral("other")};
        }
        desktop.windows.activationRequests.clear();
        const QUuid token = state->composerFocusToken();
        if (c.accept)
            box->accept();
        else
            box->reject();
        const bool givesBack = c.fromThePanel && c.heldTheFocus;
        if (givesBack) {
            EXPECT_TRUE(waitUntil([&] { return desktop.windows.activationRequests.contains(panel->winId()); }))
                << c.name;
            EXPECT_TRUE(waitUntil([&] { return state->composerFocusToken() != token; })) << c.name;
            EXPECT_TRUE(waitUntil([&] { return panel->isActiveWindow(); })) << c.name;
        } else {
            EXPECT_FALSE(waitUntil([&] { return !desktop.windows.activationRequests.isEmpty(); }, 500)) << c.name;
            EXPECT_EQ(state->composerFocusToken(), token) << c.name;
        }
        elsewhere.hide();
        // The panel holds the focus again for the next case.
        ASSERT_TRUE(waitUntil([&] {
            x11->activeWindows->activateWindow(panel->winId());
            return waitUntil([&] { return panel->isActiveWindow(); }, 500);
        })) << c.name;
        desktop.windows.current = ActiveWindow{panel->winId(), QCoreApplication::applicationPid(), {}};
        ASSERT_TRUE(waitUntil(activationSettled)) << c.name;
    }
}

TEST_F(AppDelegateFixture, PresetChangeRegistersTheNewKeyInPlaceOfTheOld) {
    launch();
    operations->selectHotKeyPreset(HotKeyPreset::controlCommandZ);
    ASSERT_EQ(hotKeys.registrations.size(), 1);
    EXPECT_EQ(hotKeys.registrations[0].keyCode, operations->hotKeySetting().keyCode);
    EXPECT_EQ(hotKeys.registrations[0].carbonModifiers,
              HotKeyManager::Modifier::control | HotKeyManager::Modifier::command);
    signedIn = true;
    pressHotKey();
    EXPECT_TRUE(presentation.isDetached());
}

TEST_F(AppDelegateFixture, AutoQuoteCapturesWhileOnAndSwitchingItOffClearsTheQuote) {
    operations->setAutoQuoteSelectionEnabled(true);
    launch();
    EXPECT_TRUE(desktop.monitor.isRunning());
    state->setCurrentSelection(QStringLiteral("quoted"), QDateTime::currentDateTimeUtc());
    operations->setAutoQuoteSelectionEnabled(false);
    EXPECT_FALSE(desktop.monitor.isRunning());
    EXPECT_FALSE(state->currentSelection().has_value());
    EXPECT_FALSE(state->selectionCapturedAt().has_value());
}

// Where copies are told as they are made, a text copied and then a picture or a password: the
// newer copy has nothing to quote, and the older text is not quoted in its place.
TEST_F(AppDelegateFixture, ANewerCopyWithNothingToQuoteLeavesTheOlderTextUnquoted) {
    FakeClipboardCopyFeed feed;
    desktop.monitor.setLiveCopies(&feed);
    feed.setLive(true);
    operations->setAutoQuoteSelectionEnabled(true);
    launch();
    desktop.windows.current = std::nullopt;  // a native Wayland window in front
    feed.copy(QStringLiteral("copied first"));
    EXPECT_EQ(state->currentSelection(), QStringLiteral("copied first"));
    feed.copyUnread();
    EXPECT_FALSE(state->currentSelection().has_value());
    EXPECT_FALSE(state->selectionCapturedAt().has_value());
    desktop.monitor.setLiveCopies(nullptr);
}

TEST_F(AppDelegateFixture, ActivationDropsOnlyAStaleSelection) {
    launch();
    const struct {
        int ageSeconds;
        bool kept;
    } cases[] = {{6, false}, {4, true}};
    for (const auto& c : cases) {
        state->setCurrentSelection(QStringLiteral("copied"), QDateTime::currentDateTimeUtc().addSecs(-c.ageSeconds));
        delegate->applicationDidBecomeActive();
        EXPECT_EQ(state->currentSelection().has_value(), c.kept) << c.ageSeconds;
    }
}

TEST_F(AppDelegateFixture, NavigationHidesThePanelAndBringsTheMainWindowForward) {
    QWidget mainWindow;
    mainWindow.resize(400, 300);
    delegate->setMainWindow(&mainWindow);
    launch();
    signedIn = true;
    pressHotKey();
    ASSERT_TRUE(waitUntil([&] { return delegate->window() && delegate->window()->isVisible(); }));
    delegate->returnToMainWindow();
    EXPECT_FALSE(presentation.isDetached());
    EXPECT_FALSE(delegate->window()->isVisible());
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST_F(AppDelegateFixture, SilentLoginLaunchHidesTheMainWindowOnceAndReopenShowsIt) {
    const struct {
        bool loginItem;
        bool openOnLogin;
        bool hides;
    } cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
    for (const auto& c : cases) {
        shouldOrderOutMainWindowOnce = false;
        operations->setOpenOnLoginEnabled(c.openOnLogin);
        delegate->applicationWillFinishLaunching(c.loginItem);
        EXPECT_EQ(shouldOrderOutMainWindowOnce, c.hides) << c.loginItem << c.openOnLogin;
    }
    QWidget mainWindow;
    mainWindow.resize(400, 300);
    AppWindowVisibilityConfigurator::attach(&mainWindow);
    delegate->setMainWindow(&mainWindow);
    mainWindow.show();
    ASSERT_TRUE(waitUntil([&] { return !mainWindow.isVisible(); }));
    EXPECT_FALSE(shouldOrderOutMainWindowOnce);
    EXPECT_TRUE(delegate->bringMainWindowForward());
    EXPECT_TRUE(waitUntil([&] { return mainWindow.isVisible(); }));
    spin(400);
    EXPECT_TRUE(mainWindow.isVisible());
}

// A start by the hot key's command (no copy was running to take the press) keeps the main window
// out of sight and answers the press once the sign-in is known: the panel when the sign-in is
// restored, the main window when the user must sign in.
TEST_F(AppDelegateFixture, AStartByTheHotKeyBringsThePanelOnceSignedInOrTheMainWindowToSignIn) {
    for (const bool restored : {true, false}) {
        SCOPED_TRACE(restored ? "sign-in restored" : "signed out");
        if (QWidget* panel = delegate->window())
            delete panel;
        presentation.setDetached(false);
        signedIn = false;
        shouldOrderOutMainWindowOnce = false;
        makeDelegate();
        QWidget mainWindow;
        mainWindow.resize(400, 300);
        AppWindowVisibilityConfigurator::attach(&mainWindow);
        delegate->launchedByHotKey(std::nullopt);
        delegate->applicationWillFinishLaunching(false);
        delegate->setMainWindow(&mainWindow);
        mainWindow.show();
        launch();
        ASSERT_TRUE(waitUntil([&] { return !mainWindow.isVisible(); }));
        EXPECT_FALSE(presentation.isDetached()) << "the panel came before the sign-in was known";
        signedIn = restored;
        delegate->signInSettled(restored);
        EXPECT_TRUE(waitUntil([&] { return presentation.isDetached() == restored; }));
        EXPECT_TRUE(waitUntil([&] { return mainWindow.isVisible() == !restored; }));
        // Later presses toggle as ever.
        signedIn = true;
        pressHotKey();
        EXPECT_EQ(presentation.isDetached(), !restored);
    }
}

// A settings file that does not parse (or is empty, as a crash may leave it) is kept aside byte for
// byte, and the start says so in a box of its own, in the interface language, naming where the file
// went; a silent start that keeps the main window hidden says it when the window first shows. The
// box is in front and active whenever it shows, also after the window manager hands the main
// window the focus (as it does when it maps that window late): Return answers the box.
TEST_F(AppDelegateFixture, UnreadableSettingsFileIsKeptAndTheStartSaysWhere) {
    LocalizationManager& texts = LocalizationManager::shared();
    const AppLanguage languageBefore = texts.language();
    // Cut short mid-write, with a NUL and bytes that are no UTF-8.
    static const char raw[] = "{\"zumvel.auth.session\": \"to\0\xff\xfe ken\n";
    const QByteArray garbage(raw, sizeof raw - 1);
    enum class Answer { okButton, closeButton, returnKey };
    const struct {
        AppLanguage language;
        const char* code;
        const char* title;
        bool mainWindowShownAtLaunch;
        Answer answer;
        QByteArray contents;
    } cases[] = {
        {AppLanguage::zhHans, "zh-Hans", "无法读取设置", true, Answer::okButton, garbage},
        {AppLanguage::en, "en", "Your settings could not be read", true, Answer::closeButton, QByteArray()},
        {AppLanguage::ja, "ja", "設定を読み込めませんでした", false, Answer::returnKey, garbage},
    };
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    delegate.reset();
    for (const auto& c : cases) {
        const std::string name = c.title;
        texts.setLanguage(c.language);
        QTemporaryDir home;
        const QString path = home.filePath(QStringLiteral("settings.json"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(c.contents), c.contents.size());
        }
        const auto keptFiles = [&] {
            return QDir(home.path()).entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::Files);
        };
        const auto keptBytes = [&] {
            QFile file(home.filePath(keptFiles().value(0)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const auto noticeBox = [] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == u"settingsRecoveryNotice" && window->isVisible())
                    return qobject_cast<QMessageBox*>(window);
            return static_cast<QMessageBox*>(nullptr);
        };

        SettingsStore defaults(path);  // opened as the application opens its store at start
        QWidget mainWindow;
        mainWindow.resize(400, 300);
        AppDelegate starting(AppDelegate::Services{*state, presentation, *operations, defaults, hotKeys,
                                                   desktop.monitor, *desktop.accessibility, *backend, *desktop.tracker,
                                                   desktop.windows, [] { return false; }, [] {}});
        starting.setMainWindow(&mainWindow);
        if (c.mainWindowShownAtLaunch)
            mainWindow.show();
        starting.applicationDidFinishLaunching();
        if (!c.mainWindowShownAtLaunch) {
            spin(300);
            EXPECT_EQ(noticeBox(), nullptr) << name << ": a box before any window";
            mainWindow.show();
        }
        ASSERT_TRUE(waitUntil([&] { return noticeBox() != nullptr; })) << name;
        QPointer<QMessageBox> box = noticeBox();
        EXPECT_EQ(box->parentWidget(), &mainWindow) << name;
        // A box of its own, without the window manager's title bar and its minimise button.
        X11WindowInspector wm;
        ASSERT_TRUE(waitUntil([&] { return wm.frameExtents(box->winId()).has_value(); })) << name;
        EXPECT_EQ(wm.frameExtents(box->winId())->top(), wm.frameExtents(box->winId())->bottom()) << name;
        const auto inFront = [&] {
            const QList<quint64> order = wm.stacking();
            return box && box->isActiveWindow() && wm.activeWindow() == box->winId() &&
                   order.indexOf(box->winId()) > order.indexOf(mainWindow.winId());
        };
        EXPECT_TRUE(waitUntil(inFront)) << name << ": the box is not in front and active";
        // The main window mapped again, after the box: the window manager hands it the focus.
        // Watched where the window manager acts, the X server's focus: Qt 6.4 then activates the
        // main window until the box takes the focus back, Qt 6.8 leaves it inactive throughout.
        XFocusInTap mainWindowFocused(mainWindow.winId());
        mainWindow.hide();
        mainWindow.show();
        ASSERT_TRUE(waitUntil([&] { return mainWindowFocused.seen(); })) << name;
        EXPECT_TRUE(waitUntil(inFront)) << name << ": the box stayed behind the main window";
        const QString boxShot =
            QCoreApplication::applicationDirPath() +
            QStringLiteral("/../screenshots/app/settings-recovery-in-front-%1.png").arg(QLatin1String(c.code));
        QDir().mkpath(QFileInfo(boxShot).absolutePath());
        EXPECT_TRUE(box->screen()->grabWindow(0).save(boxShot)) << boxShot.toStdString();

        ASSERT_EQ(keptFiles().size(), 1) << name;
        const QString kept = home.filePath(keptFiles().first());
        EXPECT_EQ(defaults.setAsideFile(), kept) << name;
        EXPECT_EQ(keptBytes(), c.contents) << name;
        EXPECT_TRUE(defaults.keys().isEmpty()) << name;
        EXPECT_EQ(box->text(), QString::fromUtf8(c.title));
        EXPECT_TRUE(box->informativeText().contains(QDir::toNativeSeparators(kept)))
            << box->informativeText().toStdString();

        if (c.answer == Answer::returnKey) {
            ASSERT_TRUE(xtest.key(QStringLiteral("Return"))) << name;
        } else {
            QAbstractButton* answer =
                c.answer == Answer::closeButton
                    ? box->findChild<QAbstractButton*>(QStringLiteral("closeSettingsRecoveryNotice"))
                    : box->button(QMessageBox::Ok);
            ASSERT_NE(answer, nullptr) << name;
            QTest::mouseClick(answer, Qt::LeftButton);
        }
        EXPECT_TRUE(waitUntil([&] { return box.isNull(); })) << name;
        EXPECT_EQ(keptBytes(), c.contents) << name;
        delete starting.window();
    }
    texts.setLanguage(languageBefore);
}

TEST_F(AppDelegateFixture, ReopenWithoutAMainWindowShowsNothing) {
    EXPECT_FALSE(delegate->bringMainWindowForward());
}

TEST_F(AppDelegateFixture, QuitFlushesThenReleasesTheKeyStopsThePollAndTheBackend) {
    launch();
    ASSERT_TRUE(waitUntil([&] { return backend->managedProcess() != nullptr; }, 20000));
    QPointer<QProcess> child = backend->managedProcess();
    desktop.accessibility->startAuthorizationPolling();

    QUuid session;
    QStringList steps;
    QObject::connect(delegate.get(), &AppDelegate::quitStepFinished, delegate.get(), [&](const QString& step) {
        steps << step;
        if (step == u"flush") {
            EXPECT_EQ(storedMessages(session).size(), 2);
        } else if (step == u"hotKey") {
            EXPECT_TRUE(hotKeys.registrations.isEmpty());
        } else if (step == u"poll") {
            EXPECT_FALSE(desktop.accessibility->isPolling());
        }
    });
    // The reply's save is still inside its debounce when the quit starts, ten milliseconds after
    // the reply's end.
    std::optional<bool> pendingAtQuit;
    bool socketClosedAtQuit = false;
    QObject context;
    ConversationTest::soonAfterRepliesEnd(*state, context, [&] {
        pendingAtQuit = state->hasPendingPersist(session);
        delegate->requestQuit();
        socketClosedAtQuit = socketClosed;
    });
    state->setQuestionInput(QStringLiteral("keep this"));
    state->sendTapped();
    ASSERT_FALSE(state->pendingReplyIDs().isEmpty());
    session = *state->activeSessionID();
    ASSERT_TRUE(waitUntil([&] { return pendingAtQuit.has_value(); }, 30000));
    ASSERT_TRUE(*pendingAtQuit);
    EXPECT_TRUE(socketClosedAtQuit);
    ASSERT_TRUE(waitUntil([&] { return exitCode.has_value(); }, 15000));
    EXPECT_EQ(*exitCode, 0);
    EXPECT_EQ(steps, (QStringList{"socket", "flush", "agent", "hotKey", "poll", "backend"}));
    EXPECT_TRUE(!child || child->state() == QProcess::NotRunning);
    // Nothing answers the hot key any more.
    signedIn = true;
    pressHotKey();
    EXPECT_FALSE(presentation.isDetached());
}

// The cloud agent's tunnel does not outlive the application: the quit sends its ssh terminate
// (the exit that follows runs no destructor), and the forward's local port closes.
// What was handed to the keyring just before the quit (a saved key, a sign-in's tokens) is written
// before the process exits: the store's own thread would end with it.
TEST_F(AppDelegateFixture, QuitWaitsForTheWritesHandedToTheKeyringJustBefore) {
    if (!PrivateKeyring::isAvailable())
        GTEST_SKIP() << "needs a display, gnome-keyring-daemon and gcr-prompter (runs inside scripts/test.sh)";
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isRunning());
    PrivateKeyring keyring(bus, "keyringpassword");
    ASSERT_TRUE(keyring.waitUntilReady());
    PrivateKeyringInProcess inProcess(bus);
    LibsecretSecretStore secrets;
    delegateSecrets = &secrets;
    makeDelegate();

    // At the exit, what the keyring holds, as the next start would read it.
    const QStringList accounts{QStringLiteral("zumvel.test.quit.0"), QStringLiteral("zumvel.test.quit.1"),
                               QStringLiteral("zumvel.test.quit.2")};
    std::optional<int> storedAtExit;
    QStringList steps;
    QObject::connect(delegate.get(), &AppDelegate::quitStepFinished, delegate.get(),
                     [&](const QString& step) { steps << step; });
    delegate->setQuitHooks({{}, {}, [&](int code) {
                                exitCode = code;
                                LibsecretSecretStore nextStart;
                                int stored = 0;
                                for (const QString& account : accounts) {
                                    const SecretStore::ReadResult read = nextStart.read(account);
                                    stored += read.hasValue() && read.value() == std::optional<QString>(account);
                                }
                                storedAtExit = stored;
                            }});
    for (const QString& account : accounts)
        secrets.writeWithoutBlocking(account, account);
    delegate->requestQuit();
    ASSERT_TRUE(waitUntil([&] { return exitCode.has_value(); }, 30000));
    ASSERT_TRUE(storedAtExit.has_value());
    EXPECT_EQ(*storedAtExit, int(accounts.size()));
    EXPECT_TRUE(steps.contains(QStringLiteral("secrets")));
    EXPECT_TRUE(secrets.pendingAccounts().isEmpty());
}

// A locked keyring of the test's own for the quit tests: an item of the application's that a
// test saves again, and another that another program reads to unlock it.
class QuitKeyring {
public:
    static inline const QByteArray password = "keyringpassword";
    static inline const QString key = QStringLiteral("zumvel.u.u1.provider.openai.api_key");
    static inline const QString probe = QStringLiteral("zumvel.test.unlock-probe");

    bool setUp() {
        if (!bus.isRunning() || !keyring.waitUntilReady())
            return false;
        inProcess.emplace(bus);
        LibsecretSecretStore writer;
        return writer.write(key, QStringLiteral("sk-old")).hasValue() &&
               writer.write(probe, QStringLiteral("probe")).hasValue() && keyring.lockLogin() && desktop.isOpen() &&
               input.isOpen();
    }
    bool answerPrompt(bool unlock) { return KeyringPrompt::answer(desktop, input, unlock ? password : QByteArray()); }
    bool promptShown() const { return !KeyringPrompt::shown(desktop).isEmpty(); }
    // What the keyring holds for the key, as the next start reads it.
    std::optional<QString> heldKey() {
        const SecretStore::ReadResult read = LibsecretSecretStore().read(key);
        return read ? read.value() : std::optional<QString>(QStringLiteral("unreadable"));
    }

    PrivateSessionBus bus;
    PrivateKeyring keyring{bus, password};
    std::optional<PrivateKeyringInProcess> inProcess;
    X11WindowInspector desktop;
    XTestDriver input;
};

// A quit (the session's end, a signal) while the keyring's unlock prompt waits for a key saved
// just before: the quit does not wait for the user, no new prompt comes, the keyring's daemon
// lives on, and the next start knows the key never reached the keyring.
TEST_F(AppDelegateFixture, AQuitWithTheUnlockPromptUpGoesOnAndTheNextStartKnowsTheKeyWasNotStored) {
    if (!PrivateKeyring::isAvailable())
        GTEST_SKIP() << "needs a display, gnome-keyring-daemon and gcr-prompter (runs inside scripts/test.sh)";
    QuitKeyring locked;
    ASSERT_TRUE(locked.setUp());
    QTemporaryDir dir;
    SettingsStore ledger(dir.filePath(QStringLiteral("settings.json")));
    LibsecretSecretStore secrets(3000, 60000, &ledger);
    delegateSecrets = &secrets;
    makeDelegate();
    std::optional<QStringList> unstoredAtExit;
    delegate->setQuitHooks({{}, {}, [&](int code) {
                                exitCode = code;
                                unstoredAtExit = LibsecretSecretStore(3000, 60000, &ledger).unstoredAccounts();
                            }});

    secrets.writeWithoutBlocking(QuitKeyring::key, QStringLiteral("sk-new"));
    ASSERT_TRUE(waitUntil([&] { return locked.promptShown(); }, 45000)) << "no unlock prompt appeared";
    delegate->requestQuit();
    ASSERT_TRUE(waitUntil([&] { return exitCode.has_value(); }, 30000));
    ASSERT_TRUE(unstoredAtExit.has_value());
    EXPECT_EQ(*unstoredAtExit, QStringList{QuitKeyring::key});
    EXPECT_TRUE(locked.keyring.isRunning()) << "the keyring daemon ended with the quit";
    // gnome-keyring aborts when an unlock prompt on screen is dismissed, so its prompt is left to
    // the user; no other came up for what the quit left.
    spin(500);
    EXPECT_LE(KeyringPrompt::shown(locked.desktop).size(), 1);
    // The user answers it after all. The libsecret call that waited for it ends on a thread of its
    // own: the test waits for it (the store then holds no prompt) before the private bus goes.
    if (locked.promptShown()) {
        EXPECT_TRUE(locked.answerPrompt(true));
    }
    EXPECT_TRUE(waitUntil([&] { return secrets.closePrompts(3000).result(); }, 30000));
}

// A quit the user asks for while a saved key waits for the locked keyring says so and offers to
// unlock and quit, to quit without it, or to stay. Staying stays; an unlock whose prompt is turned
// down asks again; the keyring unlocked by another program then ends the wait, and the key is
// stored before the exit.
TEST_F(AppDelegateFixture, AUsersQuitWithAKeyWaitingForTheKeyringAsksAndQuitsOnceItIsStored) {
    if (!PrivateKeyring::isAvailable())
        GTEST_SKIP() << "needs a display, gnome-keyring-daemon and gcr-prompter (runs inside scripts/test.sh)";
    QuitKeyring locked;
    ASSERT_TRUE(locked.setUp());
    LibsecretSecretStore secrets(3000, 60000);
    delegateSecrets = &secrets;
    makeDelegate();
    QWidget mainWindow;
    mainWindow.resize(640, 420);
    delegate->setMainWindow(&mainWindow);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));
    std::optional<std::optional<QString>> heldAtExit;
    delegate->setQuitHooks({{}, {}, [&](int code) {
                                exitCode = code;
                                heldAtExit = locked.heldKey();
                            }});
    QFuture<bool> save = secrets.inBackground<bool>(
        [](SecretStore& store) { return store.write(QuitKeyring::key, QStringLiteral("sk-new")).hasValue(); });
    ASSERT_TRUE(locked.answerPrompt(false));
    ASSERT_TRUE(waitUntil([&] { return save.isFinished(); }, 30000));
    ASSERT_EQ(secrets.pendingAccounts(), QStringList{QuitKeyring::key});

    // Asked in each language and scheme, then stayed.
    LocalizationManager& texts = LocalizationManager::shared();
    const AppLanguage languageBefore = texts.language();
    const auto restore = qScopeGuard([&] {
        texts.setLanguage(languageBefore);
        ApplicationPalette::apply(ColorScheme::light);
    });
    const struct {
        AppLanguage language;
        const char* code;
    } languages[] = {{AppLanguage::zhHans, "zh-Hans"}, {AppLanguage::en, "en"}, {AppLanguage::ja, "ja"}};
    for (const auto& language : languages) {
        texts.setLanguage(language.language);
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            ApplicationPalette::apply(scheme);
            delegate->requestQuit({}, AppDelegate::QuitOrigin::user);
            ASSERT_TRUE(waitUntil(
                [&] { return delegate->keyringQuitQuestion() && delegate->keyringQuitQuestion()->isVisible(); }));
            QPointer<QMessageBox> box = delegate->keyringQuitQuestion();
            EXPECT_EQ(box->text(), texts.localized(QStringLiteral("quit.keyring.title")));
            EXPECT_EQ(box->informativeText(), texts.localized(QStringLiteral("quit.keyring.message")));
            auto* unlock = box->findChild<QPushButton*>(QStringLiteral("unlockAndQuit"));
            ASSERT_NE(unlock, nullptr);
            EXPECT_EQ(unlock->text(), texts.localized(QStringLiteral("quit.keyring.unlock")));
            EXPECT_EQ(box->defaultButton(), unlock);
            spin(200);
            const QString shot =
                QCoreApplication::applicationDirPath() +
                QStringLiteral("/../screenshots/app/keyring-quit-%1-%2.png")
                    .arg(QLatin1String(language.code),
                         scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QDir().mkpath(QFileInfo(shot).absolutePath());
            EXPECT_TRUE(box->grab().save(shot)) << shot.toStdString();
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cancelQuit")), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return box.isNull() || !box->isVisible(); }));
            EXPECT_FALSE(delegate->isWaitingForKeyringToQuit());
        }
    }
    spin(300);
    EXPECT_FALSE(exitCode.has_value()) << "the application quit though the user stayed";

    // Unlock and quit, the prompt turned down: asked again, saying the keyring stays locked.
    delegate->requestQuit({}, AppDelegate::QuitOrigin::user);
    ASSERT_TRUE(waitUntil([&] { return delegate->keyringQuitQuestion() != nullptr; }));
    QTest::mouseClick(delegate->keyringQuitQuestion()->findChild<QPushButton*>(QStringLiteral("unlockAndQuit")),
                      Qt::LeftButton);
    ASSERT_TRUE(locked.answerPrompt(false));
    ASSERT_TRUE(waitUntil(
        [&] { return delegate->keyringQuitQuestion() && delegate->keyringQuitQuestion()->isVisible(); }, 30000));
    EXPECT_TRUE(delegate->keyringQuitQuestion()->informativeText().startsWith(
        texts.localized(QStringLiteral("quit.keyring.stillLocked"))));
    EXPECT_FALSE(exitCode.has_value());

    // While it asks, another program unlocks the keyring: the key is stored, then the quit goes on.
    locked.keyring.startAnotherProgramsRead(SecretStore::serviceName(), QuitKeyring::probe);
    ASSERT_TRUE(locked.answerPrompt(true));
    ASSERT_TRUE(waitUntil([&] { return exitCode.has_value(); }, 30000)) << "the quit still waits";
    ASSERT_TRUE(heldAtExit.has_value());
    EXPECT_EQ(*heldAtExit, std::optional<QString>(QStringLiteral("sk-new")));
    EXPECT_EQ(delegate->keyringQuitQuestion(), nullptr);
}

TEST_F(AppDelegateFixture, QuitStopsTheCloudAgentsTunnel) {
    SshTestServer sshd;
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.error());
    OpenClawSSHTunnelManager::setSSHProgram(sshd.sshWrapper());
    const auto restoreProgram =
        qScopeGuard([] { OpenClawSSHTunnelManager::setSSHProgram(QStringLiteral("/usr/bin/ssh")); });
    QTcpServer closed;  // nothing listens behind the forward
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int gatewayPort = closed.serverPort();
    closed.close();
    TestSupport::writeFile(sshd.remoteHome() + QStringLiteral("/.openclaw/openclaw.json"),
                           QStringLiteral(R"({"gateway":{"port":%1}})").arg(gatewayPort).toUtf8());
    ASSERT_TRUE(config->saveAgentConfig(OpenClawAgent::cloudID, QString(), true, sshd.address(), QStringLiteral("root"),
                                        sshd.clientKeyPath()));
    config->selectOpenClawAgent(OpenClawAgent::cloudID);
    ASSERT_TRUE(
        waitUntil([&] { return tunnels.isTunnelRunning() && !openClaw->configuredGatewayAddress().isEmpty(); }, 30000));
    ASSERT_EQ(sshd.runningForwards().size(), 1);
    const int localPort = QUrl(openClaw->configuredGatewayAddress()).port();
    ASSERT_TRUE(OpenClawSSHTunnelManager::isLocalPortOpen(localPort));

    delegate->requestQuit();
    ASSERT_TRUE(waitUntil([&] { return exitCode.has_value(); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return sshd.runningForwards().isEmpty(); }, 10000));
    EXPECT_FALSE(OpenClawSSHTunnelManager::isLocalPortOpen(localPort));
}

TEST_F(AppDelegateFixture, UpdaterRelaunchRunsLastAndAFailedOneKeepsTheApplicationRunning) {
    launch();
    QStringList steps;
    QObject::connect(delegate.get(), &AppDelegate::quitStepFinished, delegate.get(),
                     [&](const QString& step) { steps << step; });
    delegate->requestQuit([&] {
        steps << QStringLiteral("relaunching");
        return false;
    });
    ASSERT_TRUE(waitUntil([&] { return steps.contains(QStringLiteral("relaunch")); }, 15000));
    EXPECT_EQ(steps.indexOf(QStringLiteral("relaunching")), steps.indexOf(QStringLiteral("backend")) + 1);
    EXPECT_FALSE(exitCode.has_value());
    EXPECT_FALSE(delegate->isQuitting());
    EXPECT_FALSE(socketClosed);
    EXPECT_EQ(hotKeys.registrations.size(), 1);
}

namespace {

// What was shown of the reply when the quit came and when it ended (with what the reply's request
// had read and not shown yet, which the quit hands on), and the chat after a start on the same
// database.
struct QuitWhileStreaming {
    ChatMessage shownAtQuit;
    ChatMessage shownAtExit;
    QList<ChatMessage> afterRestart;
    // The agent client's sockets still open when the quit ended the process.
    int agentSocketsOpenAtExit = 0;
};

}  // namespace

class AppDelegateQuitTest : public AppDelegateFixture {
protected:
    // Quits while the reply of the question streams, once the shown text holds `piece` three times
    // and more than the reply's row saved as it streams (the quit hands that row to the session's
    // save); then starts over on the same database as a restart does.
    QuitWhileStreaming quitWhileStreaming(const QString& question, const QString& piece, int limitMs,
                                          AppDelegate::QuitOrigin origin = AppDelegate::QuitOrigin::system) {
        const QString path = dir.filePath(QStringLiteral("data/users/%1/chat_sessions.sqlite3").arg(kUser));
        return quitOnce(
            question,
            [&] {
                const auto message = state->activeStreamingAssistantMessage();
                if (!message || message->text.count(piece) < 3)
                    return false;
                const QString saved =
                    RawDatabase(path).scalar(QStringLiteral("SELECT text FROM messages WHERE id = '%1'")
                                                 .arg(message->id.toString(QUuid::WithoutBraces).toUpper()));
                return !saved.isEmpty() && message->text.size() > saved.size();
            },
            limitMs, origin);
    }
    // Sends the question, quits once `due` holds, and starts over on the same database.
    QuitWhileStreaming quitOnce(const QString& question, const std::function<bool()>& due, int limitMs,
                                AppDelegate::QuitOrigin origin = AppDelegate::QuitOrigin::system) {
        QuitWhileStreaming result;
        state->setQuestionInput(question);
        state->sendTapped();
        EXPECT_FALSE(state->pendingReplyIDs().isEmpty());
        const QUuid sessionID = state->activeSessionID().value_or(QUuid());
        const bool reached = waitUntil(due, limitMs);
        EXPECT_TRUE(reached) << "the moment of the quit never came";
        if (!reached)
            return result;
        result.shownAtQuit = state->activeStreamingAssistantMessage().value_or(ChatMessage());
        delegate->setQuitHooks({[this] { socketClosed = true; }, [this] { socketClosed = false; },
                                [this, &result](int code) {
                                    exitCode = code;
                                    const auto sockets = openClaw->findChildren<QWebSocket*>();
                                    result.agentSocketsOpenAtExit =
                                        std::count_if(sockets.begin(), sockets.end(), [](QWebSocket* socket) {
                                            return socket->state() == QAbstractSocket::ConnectedState;
                                        });
                                }});
        delegate->requestQuit({}, origin);
        EXPECT_TRUE(waitUntil([&] { return exitCode.has_value(); }, 15000));
        if (!state->messages().isEmpty())
            result.shownAtExit = state->messages().last();
        restart(sessionID);
        result.afterRestart = state->messages();
        return result;
    }
    void restart(const QUuid& sessionID) {
        delegate.reset();
        state.reset();
        // The next start talks to the gateway with a client of its own.
        if (!agentGatewayHome.isEmpty())
            replaceOpenClawClient(agentGatewayHome);
        reopenStore();
        state = makeState();
        EXPECT_TRUE(waitUntil([&] { return state->activeSessionID() == sessionID && !state->isLoadingSession(); }));
        makeDelegate();
    }
    // Talks to the local agent on the gateway.
    void useAgent(const OpenClawTestGateway& gateway) {
        delegate.reset();
        agentGatewayHome = gateway.home;
        replaceOpenClawClient(gateway.home);
        ASSERT_TRUE(config->saveAgentConfig(OpenClawAgent::localID, gateway.url, true));
        config->selectOpenClawAgent(OpenClawAgent::localID);
        state = makeState();
        makeDelegate();
    }
    QString agentGatewayHome;
};

namespace {

// A way the application is asked to end, and the moment of the reply it comes at.
struct QuitCase {
    const char* name;
    enum class Moment { streaming, beforeAnyText } moment = Moment::streaming;
    bool agent = false;
    AppDelegate::QuitOrigin origin = AppDelegate::QuitOrigin::system;
};

void PrintTo(const QuitCase& c, std::ostream* out) {
    *out << c.name;
}

class AppDelegateQuitWayTest : public AppDelegateQuitTest, public ::testing::WithParamInterface<QuitCase> {};

}  // namespace

// A quit (the user's own, by Ctrl+Q, or the system's: a signal, the session's end) while a reply
// runs: a restart shows what was shown of it, with the line of a reply cut short under it, so
// that it is never read as whole.
TEST_P(AppDelegateQuitWayTest, ARestartShowsWhatWasShownWithTheLineOfAReplyCutShort) {
    const QuitCase c = GetParam();
    std::optional<OpenClawTestGateway> gateway;
    if (c.agent) {
        REQUIRE_GATEWAY(started, OpenClawTestGateway::mainPrefix);
        gateway = started;
        useAgent(*gateway);
    }
    const QString question = c.agent ? QStringLiteral("slow: take your time") : QStringLiteral("讲个长故事");
    QuitWhileStreaming quit;
    switch (c.moment) {
        case QuitCase::Moment::streaming:
            provider.setScript(FakeProvider::paced(0, 100, 400, QStringLiteral("片段 ")));  // forty seconds
            quit = quitWhileStreaming(question, c.agent ? QStringLiteral("tick") : QStringLiteral("片段"), 60000,
                                      c.origin);
            EXPECT_FALSE(quit.shownAtQuit.text.isEmpty());
            break;
        case QuitCase::Moment::beforeAnyText: {
            FakeProvider::Script held;
            held.text = {QStringLiteral("never shown")};
            held.firstDelayMs = 60000;
            provider.setScript(held);
            quit = quitOnce(
                question, [&] { return !providerRequestsContaining(question).isEmpty(); }, 30000, c.origin);
            break;
        }
    }
    ASSERT_GE(quit.afterRestart.size(), 2);
    EXPECT_EQ(quit.afterRestart[quit.afterRestart.size() - 2].text, question);
    const ChatMessage& reply = quit.afterRestart.last();
    EXPECT_EQ(reply.text, quit.shownAtExit.text);
    EXPECT_TRUE(reply.text.startsWith(quit.shownAtQuit.text)) << reply.text.toStdString();
    EXPECT_FALSE(reply.isError);
    EXPECT_FALSE(reply.displayStopped);
    EXPECT_EQ(reply.warningText, LocalizationManager(*settings).localized(QStringLiteral("message.replyCutShort")));
    if (c.agent) {
        EXPECT_FALSE(openClaw->activeChat().has_value()) << "the run was not cancelled";
    }
    EXPECT_TRUE(providerRequestsContaining(QStringLiteral("生成一个简短中文标题")).isEmpty()) << "a title was asked";
}

INSTANTIATE_TEST_SUITE_P(
    Quits, AppDelegateQuitWayTest,
    ::testing::Values(QuitCase{"modelReplyBySystem"},
                      QuitCase{"modelReplyByUser", QuitCase::Moment::streaming, false, AppDelegate::QuitOrigin::user},
                      QuitCase{"agentReplyBySystem", QuitCase::Moment::streaming, true},
                      QuitCase{"agentReplyByUser", QuitCase::Moment::streaming, true, AppDelegate::QuitOrigin::user},
                      QuitCase{"beforeAnyText", QuitCase::Moment::beforeAnyText}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

// The gateway queues a chat's question behind the run still going in that chat, and sends that
// run's events to the new connection too. The quit stops the agent's run at the gateway: after a
// start, the next question in the chat gets its own answer without waiting a minute for the old one.
TEST_F(AppDelegateQuitTest, AfterAQuitMidReplyTheChatsNextQuestionGetsItsOwnAnswerAtOnce) {
    REQUIRE_GATEWAY(gateway, OpenClawTestGateway::mainPrefix);
    useAgent(*gateway);
    const QuitWhileStreaming quit =
        quitWhileStreaming(QStringLiteral("long: take a minute"), QStringLiteral("tick"), 60000);
    ASSERT_EQ(quit.afterRestart.size(), 2);
    // The gateway drops a request whose connection closes before it is answered: the quit waited
    // for the answer to its stop before the process ended.
    EXPECT_EQ(quit.agentSocketsOpenAtExit, 0);

    state->setQuestionInput(QStringLiteral("again"));
    state->sendTapped();
    ASSERT_EQ(state->pendingReplyIDs().size(), 1);
    // The old run would go on for most of a minute.
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000))
        << "the question waited for the run left at the quit";
    ASSERT_EQ(state->messages().size(), 4);
    const ChatMessage reply = state->messages().last();
    EXPECT_EQ(reply.text, QStringLiteral("Echo: again. Images: 0. Files: none.")) << qPrintable(reply.text);
    EXPECT_FALSE(reply.isError);
}

// Writes fail while the user chats, and succeed again just before the quit, before the next
// retry is due: the quit writes the chat.
class AppDelegateQuitAfterFailedSaveTest : public AppDelegateFixture,
                                           public ::testing::WithParamInterface<WriteFault::Kind> {
protected:
    void SetUp() override {
        const QString cannot = fault.prepare(GetParam(), dir.filePath(QStringLiteral("data/users")));
        if (!cannot.isEmpty())
            GTEST_SKIP() << qPrintable(cannot);
        AppDelegateFixture::SetUp();
    }
    void TearDown() override {
        fault.heal();
        AppDelegateFixture::TearDown();
    }
    WriteFault fault;
};

TEST_P(AppDelegateQuitAfterFailedSaveTest, TheQuitWritesAChatWhoseSavesFailed) {
    FakeProvider::Script reply;
    reply.text = {QStringLiteral("写不下的"), QStringLiteral("回答")};
    provider.setScript(reply);
    runtime->startIfNeeded();  // before the fault: the backend is no part of it
    ASSERT_TRUE(waitUntil([&] { return !runtime->isStarting() && runtime->managedProcess(); }, 30000));

    fault.fail();
    sendAndWait(*state, QStringLiteral("写不下的问题"));
    const QUuid sessionID = *state->activeSessionID();
    ASSERT_TRUE(waitUntil([&] { return state->isUnsaved(sessionID) && !state->hasPendingPersist(sessionID); }));
    EXPECT_TRUE(state->composerTransientBannerText().value_or(QString()).startsWith(QStringLiteral("会话保存失败：")))
        << qPrintable(state->composerTransientBannerText().value_or(QStringLiteral("no banner")));
    EXPECT_TRUE(storedMessages(sessionID).isEmpty());

    fault.heal();
    delegate->requestQuit();
    ASSERT_TRUE(waitUntil([&] { return exitCode.has_value(); }, 15000));

    delegate.reset();
    state.reset();
    reopenStore();
    state = makeState();
    ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() == sessionID && !state->isLoadingSession(); }));
    ASSERT_EQ(state->messages().size(), 2);
    EXPECT_EQ(state->messages()[0].text, QStringLiteral("写不下的问题"));
    EXPECT_EQ(state->messages()[1].text, QStringLiteral("写不下的回答"));
    makeDelegate();
}

INSTANTIATE_TEST_SUITE_P(Faults, AppDelegateQuitAfterFailedSaveTest,
                         ::testing::Values(WriteFault::Kind::fileSizeLimit, WriteFault::Kind::fullFilesystem),
                         [](const auto& info) { return std::string(WriteFault::name(info.param)); });

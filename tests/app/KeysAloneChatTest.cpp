#include "AccountFixture.h"
#include "FakeProviders.h"
#include "TestSupport.h"
#include "XTestDriver.h"
#include "app/AppDelegate.h"
#include "config/AppearanceManager.h"
#include "config/ApplicationPalette.h"
#include "config/HotKeyPreset.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "conversation/PanelState.h"
#include "floating_panel/ComposerSendButton.h"
#include "floating_panel/FloatingPanelView.h"
#include "main_window/AuthGateView.h"
#include "main_window/MainAppView.h"
#include "main_window/MainSidebarColumn.h"
#include "main_window/MainSidebarSessionRow.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"
#include "platform/ActiveWindowSource.h"
#include "platform/DesktopServices.h"
#include "platform/x11/X11DesktopServices.h"
#include "settings/system/SystemSettingsPanes.h"
#include "settings/system/SystemSettingsStore.h"
#include "settings/system/SystemSettingsView.h"
#include "settings/system/SystemSettingsWindowController.h"
#include "ui_kit/HoverIconButton.h"
#include "updates/AppUpdateStore.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using ConversationTest::waitUntil;

namespace {

// The application as main() puts it together, over the fixture's stores: the sign-in gate as
// the main window (signed in from a stored session, so it shows the main view), the system
// settings window over it, and the delegate with the desktop's real global hot key (seeded to
// Ctrl+Super+Z, as the window manager holds Alt+Space) and the panel. Every key of a journey is
// a real X key event through XTest; the test only looks.
class KeysAloneChatTest : public AccountFixture {
protected:
    void SetUp() override {
        AccountFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(xtest.isOpen());
        xtest.moveTo({1, 1});  // where it raises no tooltip and hovers nothing
        backendRuntime = ConversationTest::makeBackendRuntime();
        localization = std::make_unique<LocalizationManager>(*settings, [] { return QStringList{"zh-Hans"}; });
        localization->setLanguage(AppLanguage::zhHans);
        appearance = std::make_unique<AppearanceManager>(*settings, nullptr, [] { return false; });
        appearance->setMode(AppearanceMode::light);
        ApplicationPalette::follow(*appearance);
        updates = std::make_unique<AppUpdateStore>(
            *settings,
            UpdateConfiguration{QStringLiteral("1.2.9"), QStringLiteral("42"), QString(), QString(), QString()});
        storeSession(kUser, 3600, true, QStringLiteral("refresh-1"));
        systemSettings = std::make_unique<SystemSettingsWindowController>(
            SystemSettingsView::Stores{tabs, auth(), *localization, *appearance, *operations, *updates});

        MainWindowServices services{*state,
                                    presentation,
                                    *config,
                                    *openClaw,
                                    *operations,
                                    *desktop.accessibility,
                                    *updates,
                                    *localization,
                                    auth(),
                                    {},
                                    {},
                                    {},
                                    {},
                                    [] {},
                                    [] {},
                                    [this] { systemSettings->show(); },
                                    [](const std::optional<AuthenticatedUser>&, const QString&) {},
                                    nullptr,
                                    settings.get()};
        gate = std::make_unique<AuthGateView>(
            AuthGateView::Services{auth(), AuthGateView::makeMainAppView(services), [](const QUrl&) {},
                                   [this](QWidget* window) { systemSettings->setMainWindow(window); }});
        gate->followAppearance(*appearance);

        operations->selectHotKeyPreset(HotKeyPreset::controlCommandZ);
        delegate = std::make_unique<AppDelegate>(AppDelegate::Services{
            *state, presentation, *operations, *settings, *x11->hotKeys, desktop.monitor, *desktop.accessibility,
            *backendRuntime, *desktop.tracker, *x11->activeWindows,
            [this] { return authStore && auth().phase().kind() == AuthStore::Phase::Kind::signedIn; }, [] {}});
        delegate->setSurfaceFactory([this](QWidget* parent) -> QWidget* {
            const FloatingPanelView::Stores stores{
                *state,   *config, *openClaw, presentation, *operations, *localization, *desktop.accessibility,
                *settings};
            auto* surface = new FloatingPanelView(stores, FloatingPanelView::Configuration::detachedFloating(), parent);
            surface->setColorScheme(appearance->effectiveColorScheme());
            QObject::connect(appearance.get(), &AppearanceManager::effectiveColorSchemeChanged, surface,
                             &FloatingPanelView::setColorScheme);
            return surface;
        });
        delegate->setColorScheme(appearance->effectiveColorScheme());
        QObject::connect(appearance.get(), &AppearanceManager::effectiveColorSchemeChanged, delegate.get(),
                         &AppDelegate::setColorScheme);
        delegate->applicationWillFinishLaunching(false);
        delegate->setMainWindow(gate.get());
        gate->setGeometry(60, 40, 1180, 760);
        gate->show();
        delegate->applicationDidFinishLaunching();
    }

    void TearDown() override {
        if (QWidget* panel = delegate ? delegate->window() : nullptr)
            delete panel;
        delegate.reset();
        if (backendRuntime)
            backendRuntime->stop();
        ConversationTest::spin(50);
        systemSettings.reset();
        gate.reset();
        backendRuntime.reset();
        QGuiApplication::setPalette(ApplicationPalette::desktopPalette());
        AccountFixture::TearDown();
    }

    MainAppView* mainView() const { return gate ? qobject_cast<MainAppView*>(gate->currentScreen()) : nullptr; }
    static bool isEditor(const QWidget* widget) {
        return widget && widget->objectName() == QStringLiteral("composerTextEditor");
    }
    // Signed in, the main view shown and active, the keyboard in its composer. The window
    // manager is asked again to activate the window, as a pager would, while it has not done so
    // for the newly shown window; where the keyboard lands is the application's own doing.
    void waitForTheMainComposer() {
        ASSERT_TRUE(waitUntil([&] { return mainView() != nullptr; }, 20000)) << "the main view never showed";
        ASSERT_TRUE(waitUntil([&] {
            if (!gate->isActiveWindow())
                x11->activeWindows->activateWindow(gate->winId());
            ConversationTest::spin(20);
            const QWidget* focused = QApplication::focusWidget();
            return gate->isActiveWindow() && isEditor(focused) && mainView()->isAncestorOf(focused);
        })) << "the keyboard never reached the main composer: active "
            << gate->isActiveWindow() << ", focus on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    }
    // The panel shown by the hot key, the keyboard in its composer.
    void waitForThePanelComposer() {
        ASSERT_TRUE(waitUntil([&] { return delegate->window() && delegate->window()->isVisible(); }))
            << "the hot key did not show the panel";
        QWidget* panel = delegate->window();
        ASSERT_TRUE(waitUntil([&] {
            const QWidget* focused = QApplication::focusWidget();
            return panel->isActiveWindow() && isEditor(focused) && panel->isAncestorOf(focused);
        })) << "the panel's composer never had the keyboard";
    }
    // Presses the key and waits until the focus has moved.
    bool moveFocus(const QString& key) {
        QWidget* before = QApplication::focusWidget();
        return xtest.key(key) && waitUntil([&] { return QApplication::focusWidget() != before; });
    }
    // Types the text key by key and waits until the question holds it.
    void type(const QString& text) {
        for (QChar c : text)
            ASSERT_TRUE(xtest.key(c == u' ' ? QStringLiteral("space") : QString(c)));
        ASSERT_TRUE(waitUntil([&] { return state->questionInput().endsWith(text); }))
            << state->questionInput().toStdString();
    }
    // Leaves the composer backwards, key by key, until `reached` holds: Ctrl+Shift+Tab in the
    // editor (where Tab types), Shift+Tab elsewhere. How many stops lie between depends on what
    // the conversation shows and how it is walked, so the walk is bounded, not counted.
    bool walkBackUntil(const std::function<bool()>& reached, int limit = 30) {
        for (int step = 0; step < limit && !reached(); ++step) {
            if (!moveFocus(isEditor(QApplication::focusWidget()) ? QStringLiteral("ctrl+shift+Tab")
                                                                 : QStringLiteral("shift+Tab")))
                return false;
        }
        return reached();
    }
    QList<ConversationSelectableTextView*> shownTexts() const {
        QList<ConversationSelectableTextView*> shown;
        for (auto* view : mainView()->findChildren<ConversationSelectableTextView*>())
            if (view->isVisible())
                shown << view;
        return shown;
    }
    QUuid storeExchange(const QString& title, const QString& question, const QString& answer, int minutesAgo) {
        const QUuid id = QUuid::createUuid();
        const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        ChatMessage asked;
        asked.id = QUuid::createUuid();
        asked.text = question;
        ChatMessage replied;
        replied.id = QUuid::createUuid();
        replied.role = ChatMessage::Role::assistant;
        replied.text = answer;
        replied.sortIndex = 1;
        EXPECT_TRUE(await(store->saveSessionAsync(id, title, when, when, {asked, replied})));
        return id;
    }

    XTestDriver xtest;
    std::unique_ptr<DesktopServices> x11 = X11DesktopServices::create();
    std::unique_ptr<BackendRuntime> backendRuntime;
    std::unique_ptr<LocalizationManager> localization;
    std::unique_ptr<AppearanceManager> appearance;
    std::unique_ptr<AppUpdateStore> updates;
    SystemSettingsStore tabs;
    std::unique_ptr<SystemSettingsWindowController> systemSettings;
    std::unique_ptr<AuthGateView> gate;
    std::unique_ptr<AppDelegate> delegate;
};

// A question typed and sent with Return, its slow reply stopped from the stop button reached
// by keys (Ctrl+Tab leaves the editor, Tab walks the composer's buttons) and pressed with Space:
// the reply ends where it stood, and what had arrived stays, shown and stored.
TEST_F(KeysAloneChatTest, ChatAndStopTheReplyByKeys) {
    provider.setScript(FakeProvider::paced(100, 150, 400, QStringLiteral("片段 ")));
    ASSERT_NO_FATAL_FAILURE(waitForTheMainComposer());
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("ping")));
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return !providerRequestsContaining(QStringLiteral("ping")).isEmpty(); }, 30000))
        << "Return did not send the question";
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto streaming = state->activeStreamingAssistantMessage();
            return streaming && streaming->text.size() >= 6;
        },
        30000))
        << "no reply streamed";

    auto* send = mainView()->findChild<ComposerSendButton*>(QStringLiteral("composerSendButton"));
    ASSERT_NE(send, nullptr);
    for (int step = 0; step < 8 && !send->hasFocus(); ++step)
        ASSERT_TRUE(
            moveFocus(isEditor(QApplication::focusWidget()) ? QStringLiteral("ctrl+Tab") : QStringLiteral("Tab")))
            << "step " << step;
    ASSERT_TRUE(send->hasFocus()) << "the stop button was never reached";
    EXPECT_EQ(send->symbolName(), QStringLiteral("stop.fill"));
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); })) << "the reply did not stop";
    // The keys go on in the composer's editor, marked there, where they type the next question.
    ASSERT_TRUE(waitUntil([&] {
        const QWidget* focused = QApplication::focusWidget();
        return isEditor(focused) && mainView()->isAncestorOf(focused) && gate->isActiveWindow();
    })) << "the focus is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    auto* editorMark = mainView()->findChild<QWidget*>(QStringLiteral("composerEditorFocusMark"));
    EXPECT_TRUE(waitUntil([&] { return editorMark && editorMark->isVisible(); })) << "the editor shows no mark";
    const ChatMessage reply = state->messages().last();
    EXPECT_TRUE(reply.displayStopped);
    EXPECT_FALSE(reply.isError);
    EXPECT_GE(reply.text.size(), 2);
    EXPECT_LT(reply.text.size(), QStringLiteral("片段 ").repeated(400).trimmed().size());
    EXPECT_TRUE(QStringLiteral("片段 ").repeated(400).startsWith(reply.text)) << reply.text.toStdString();
    // Stopped stays stopped: nothing more arrives, and the text kept is what is stored.
    const QString kept = reply.text;
    EXPECT_FALSE(waitUntil([&] { return state->messages().last().text != kept; }, 1000));
    const QUuid session = state->activeSessionID().value_or(QUuid());
    EXPECT_TRUE(waitUntil([&] {
        const QList<ChatMessage> stored = storedMessages(session);
        return stored.size() == 2 && stored.last().text == kept;
    })) << "the text that had arrived was not stored";
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("next")));
}

// With several sessions stored: from the composer back to the history by keys, on to another
// session, opened with Return (its messages show), then deleted through its menu (the Menu key,
// Down, Return) and the question answered by keys: the session leaves the list and the store,
// and the keyboard is on the row that now shows the next session.
TEST_F(KeysAloneChatTest, SwitchToASessionAndDeleteItByKeys) {
    const QList<QUuid> ids = {
        storeExchange(QStringLiteral("天气"), QStringLiteral("明天会下雨吗"), QStringLiteral("会，带伞。"), 1),
        storeExchange(QStringLiteral("Lists"), QStringLiteral("How do I sort a list"), QStringLiteral("Use sorted()."),
                      2),
        storeExchange(QStringLiteral("旅行"), QStringLiteral("去京都带什么"), QStringLiteral("一双好鞋。"), 3),
        storeExchange(QStringLiteral("Recipes"), QStringLiteral("A quick soup"), QStringLiteral("Miso soup."), 4),
    };
    await(state->loadSessionHistory());
    ASSERT_EQ(state->sessionHistory().size(), ids.size());
    ASSERT_NO_FATAL_FAILURE(waitForTheMainComposer());
    MainSidebarColumn* sidebar = mainView()->sidebar();
    ASSERT_TRUE(waitUntil([&] { return sidebar->sessionRow(ids.last()) != nullptr; }));
    const auto focusedSession = [&]() -> std::optional<QUuid> {
        for (const QUuid& id : ids)
            if (QWidget* row = sidebar->sessionRow(id); row && row->hasFocus())
                return id;
        return std::nullopt;
    };

    // Back from the composer until a session row holds the keyboard (the conversation between
    // them may be walked in any number of stops: the loop is bounded, not counted).
    ASSERT_TRUE(walkBackUntil([&] { return focusedSession().has_value(); })) << "no session row was reached";
    const QUuid first = *focusedSession();
    // On to the row next to it in the direction that has one: the arrows move within the list.
    if (!moveFocus(QStringLiteral("Down"))) {
        ASSERT_TRUE(moveFocus(QStringLiteral("Up"))) << "the arrows moved nowhere";
    }
    ASSERT_TRUE(focusedSession().has_value()) << "the arrow left the history from a session row";
    const QUuid chosen = *focusedSession();
    ASSERT_NE(chosen, first);
    const QString question = storedMessages(chosen).first().text;

    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() == chosen; })) << "Return did not open the session";
    EXPECT_TRUE(waitUntil([&] {
        for (ConversationSelectableTextView* text : shownTexts())
            if (text->string().contains(question))
                return true;
        return false;
    })) << "the session's messages did not show";

    // The opened session deleted: back to its row if opening it took the keyboard elsewhere.
    if (focusedSession() != chosen) {
        ASSERT_TRUE(walkBackUntil([&] { return focusedSession() == chosen; }, 40)) << "its row was not reached again";
    }
    const qsizetype index = ids.indexOf(chosen);
    const QUuid next = index + 1 < ids.size() ? ids[index + 1] : ids[index - 1];
    ASSERT_TRUE(xtest.key(QStringLiteral("Menu")));
    ASSERT_TRUE(waitUntil([&] { return sidebar->openMenu() && sidebar->openMenu()->isVisible(); }))
        << "the row's menu did not open";
    ASSERT_TRUE(xtest.key(QStringLiteral("Down")));
    ASSERT_TRUE(waitUntil([&] { return sidebar->openMenu()->activeAction() != nullptr; }));
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    QPointer<QMessageBox> box;
    ASSERT_TRUE(waitUntil([&] {
        box = gate->findChild<QMessageBox*>(QStringLiteral("sessionDeletionDialog"));
        return box && box->isActiveWindow();
    })) << "the deletion question did not open";
    auto* remove = box->findChild<QPushButton*>(QStringLiteral("confirmDeletion"));
    ASSERT_NE(remove, nullptr);
    // "取消" holds the keyboard first; Tab moves to the delete button, Return presses it.
    ASSERT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() != nullptr && box->isAncestorOf(QApplication::focusWidget()); }));
    ASSERT_TRUE(moveFocus(QStringLiteral("Tab")));
    ASSERT_TRUE(remove->hasFocus());
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return box.isNull() || !box->isVisible(); })) << "the question stayed open";

    ASSERT_TRUE(waitUntil([&] { return sidebar->sessionRow(chosen) == nullptr; })) << "the row stayed in the list";
    EXPECT_TRUE(waitUntil([&] { return !isStored(chosen); })) << "the session stayed in the store";
    for (const QUuid& id : ids)
        EXPECT_TRUE(id == chosen || isStored(id)) << "another session went too";
    EXPECT_TRUE(waitUntil([&] { return focusedSession() == next; }))
        << "the focus is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
}

// The system settings opened from the gear reached by keys; Dark and then English picked by
// keys (the main view follows both), Chinese picked back; Escape closes the window and the
// keyboard is on the gear again.
TEST_F(KeysAloneChatTest, SystemSettingsSchemeAndLanguageByKeys) {
    ASSERT_NO_FATAL_FAILURE(waitForTheMainComposer());
    MainAppView* main = mainView();
    HoverIconButton* gear = main->sidebar()->settingsButton();
    ASSERT_TRUE(walkBackUntil([&] { return gear->hasFocus(); })) << "the gear was never reached";
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return systemSettings->window() && systemSettings->window()->isActiveWindow(); }))
        << "the settings window did not open";
    SystemSettingsView* view = systemSettings->view();
    auto* general = qobject_cast<SystemSettingsGeneralPane*>(view->pane());
    ASSERT_NE(general, nullptr);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == view->row(SystemSettingsTab::general); }));
    const auto tabTo = [&](QWidget* target) {
        for (int step = 0; step < 16 && !target->hasFocus(); ++step)
            if (!moveFocus(QStringLiteral("Tab")))
                return false;
        return target->hasFocus();
    };

    // Dark.
    ASSERT_TRUE(tabTo(general->segments()[2]));
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return appearance->mode() == AppearanceMode::dark; }));
    EXPECT_EQ(main->colorScheme(), ColorScheme::dark);
    EXPECT_EQ(settings->value(AppearanceManager::appearanceModeKey).toString(), QStringLiteral("dark"));

    // English, then back to Chinese, through the language menu.
    const QString chineseName = gear->accessibleName();
    const auto pickLanguage = [&](AppLanguage language) {
        ASSERT_TRUE(tabTo(general->languageButton()));
        ASSERT_TRUE(xtest.key(QStringLiteral("space")));
        QMenu* menu = general->languageMenu();
        ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); })) << "the language menu did not open";
        const QString wanted = QStringLiteral("language-") + AppLanguages::rawValue(language);
        for (int step = 0; step < 8 && !(menu->activeAction() && menu->activeAction()->objectName() == wanted);
             ++step) {
            QAction* before = menu->activeAction();
            ASSERT_TRUE(xtest.key(QStringLiteral("Down")));
            ASSERT_TRUE(waitUntil([&] { return menu->activeAction() != before; }));
        }
        ASSERT_EQ(menu->activeAction()->objectName(), wanted);
        ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
        ASSERT_TRUE(waitUntil([&] { return localization->language() == language && !menu->isVisible(); }));
    };
    ASSERT_NO_FATAL_FAILURE(pickLanguage(AppLanguage::en));
    EXPECT_EQ(gear->accessibleName(), QStringLiteral("Settings"));
    EXPECT_NE(gear->accessibleName(), chineseName);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(systemSettings->window())->text(QAccessible::Name),
              QStringLiteral("Settings"));
    ASSERT_NO_FATAL_FAILURE(pickLanguage(AppLanguage::zhHans));
    EXPECT_EQ(gear->accessibleName(), chineseName);

    ASSERT_TRUE(xtest.key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return !systemSettings->window()->isVisible(); })) << "Escape did not close it";
    EXPECT_TRUE(waitUntil([&] { return gate->isActiveWindow() && QApplication::focusWidget() == gear; }))
        << "the focus did not come back to the gear";
    EXPECT_EQ(main->colorScheme(), ColorScheme::dark);
}

// The panel summoned with the desktop's hot key, a question typed and sent with Return, its
// reply in; the hot key hides it and the keyboard is back where it was in the main window.
TEST_F(KeysAloneChatTest, ThePanelByTheHotKeyAndBack) {
    FakeProvider::Script reply;
    reply.text = {QStringLiteral("Hi "), QStringLiteral("there")};
    provider.setScript(reply);
    ASSERT_NO_FATAL_FAILURE(waitForTheMainComposer());
    QWidget* before = QApplication::focusWidget();

    ASSERT_TRUE(xtest.holdChord(QStringLiteral("ctrl+super+z"), 100));
    ASSERT_NO_FATAL_FAILURE(waitForThePanelComposer());
    QWidget* panel = delegate->window();
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("hello")));
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return !providerRequestsContaining(QStringLiteral("hello")).isEmpty(); }, 30000))
        << "Return did not send the question";
    ASSERT_TRUE(waitUntil(
        [&] {
            return state->pendingReplyIDs().isEmpty() && !state->messages().isEmpty() &&
                   state->messages().last().text == QStringLiteral("Hi there");
        },
        30000))
        << "no reply arrived";
    EXPECT_TRUE(waitUntil([&] {
        for (auto* text : panel->findChildren<ConversationSelectableTextView*>())
            if (text->isVisible() && text->string().contains(QStringLiteral("Hi there")))
                return true;
        return false;
    })) << "the reply did not show in the panel";

    ASSERT_TRUE(xtest.holdChord(QStringLiteral("ctrl+super+z"), 100));
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); })) << "the hot key did not hide the panel";
    EXPECT_TRUE(waitUntil([&] { return gate->isActiveWindow() && QApplication::focusWidget() == before; }))
        << "the focus did not come back: active "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none")
        << ", focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
}

// The hot key pressed as fingers press it, with the keyboard's repeat on: a short press, a hold
// past the repeat delay while the panel takes the keyboard, and the same with Ctrl and Super let
// go first. None of the chord's keys is typed into the panel's composer, and the key typed after
// it is.
TEST_F(KeysAloneChatTest, TheHotKeysOwnKeysNeverTypeIntoThePanel) {
    struct Hold {
        const char* name;
        // How long the keys stay down once the panel's composer has the keyboard; a negative
        // value is a press of that many milliseconds that ends whenever the panel comes.
        int afterPanelMs;
        bool modifiersFirst;
    };
    const Hold holds[] = {
        {"a press of 100 ms", -100, false},
        {"held past the repeat", 700, false},
        {"Ctrl and Super let go first, Z held", 700, true},
    };
    ASSERT_TRUE(xtest.repeatKeys(200, 25));
    ASSERT_NO_FATAL_FAILURE(waitForTheMainComposer());
    for (const Hold& hold : holds) {
        SCOPED_TRACE(hold.name);
        state->setQuestionInput(QString());
        for (const char* key : {"ctrl", "super", "z"})
            ASSERT_TRUE(xtest.holdKey(QString::fromLatin1(key), true));
        if (hold.afterPanelMs < 0) {
            ConversationTest::spin(-hold.afterPanelMs);
            for (const char* key : {"z", "super", "ctrl"})
                ASSERT_TRUE(xtest.holdKey(QString::fromLatin1(key), false));
        }
        ASSERT_NO_FATAL_FAILURE(waitForThePanelComposer());
        QWidget* panel = delegate->window();
        if (hold.afterPanelMs >= 0) {
            if (hold.modifiersFirst) {
                for (const char* key : {"super", "ctrl"})
                    ASSERT_TRUE(xtest.holdKey(QString::fromLatin1(key), false));
            }
            ConversationTest::spin(hold.afterPanelMs);
            for (const char* key : {"z", "super", "ctrl"})
                ASSERT_TRUE(xtest.holdKey(QString::fromLatin1(key), false));
        }
        ASSERT_TRUE(xtest.key(QStringLiteral("a")));
        ASSERT_TRUE(waitUntil([&] { return state->questionInput().endsWith(u'a'); }))
            << "typed: \"" << state->questionInput().toStdString() << "\"";
        EXPECT_EQ(state->questionInput(), QStringLiteral("a"));

        ASSERT_TRUE(xtest.holdChord(QStringLiteral("ctrl+super+z"), 100));
        ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); })) << "the hot key did not hide the panel";
        ASSERT_NO_FATAL_FAILURE(waitForTheMainComposer());
    }
}

// The hot key pressed while the system settings window, opened from the gear by keys, holds the
// keyboard: the settings window goes as it loses the focus, and the keys typed next land in the
// panel's composer, not on the gear of the main window behind it.
TEST_F(KeysAloneChatTest, TheHotKeyOverTheSettingsWindowLeavesTheKeyboardInThePanel) {
    ASSERT_NO_FATAL_FAILURE(waitForTheMainComposer());
    HoverIconButton* gear = mainView()->sidebar()->settingsButton();
    ASSERT_TRUE(walkBackUntil([&] { return gear->hasFocus(); })) << "the gear was never reached";
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return systemSettings->window() && systemSettings->window()->isActiveWindow(); }))
        << "the settings window did not open";

    ASSERT_TRUE(xtest.holdChord(QStringLiteral("ctrl+super+z"), 100));
    ASSERT_TRUE(waitUntil([&] { return delegate->window() && delegate->window()->isVisible(); }))
        << "the hot key did not show the panel";
    QWidget* panel = delegate->window();
    ASSERT_TRUE(waitUntil([&] { return !systemSettings->window()->isVisible(); })) << "the settings window stayed open";
    const auto panelComposerHasTheKeyboard = [&] {
        const QWidget* focused = QApplication::focusWidget();
        return panel->isActiveWindow() && isEditor(focused) && panel->isAncestorOf(focused);
    };
    ASSERT_TRUE(waitUntil(panelComposerHasTheKeyboard)) << "the panel's composer never had the keyboard";
    // Whatever the settings window's going does with the focus is done by now.
    EXPECT_FALSE(waitUntil([&] { return !panelComposerHasTheKeyboard(); }, 1000))
        << "the keyboard left the panel: active "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none")
        << ", focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    for (QChar c : QStringLiteral("hello"))
        ASSERT_TRUE(xtest.key(QString(c)));
    EXPECT_TRUE(waitUntil([&] { return state->questionInput() == QStringLiteral("hello"); }))
        << "typed: \"" << state->questionInput().toStdString() << "\"";
    EXPECT_FALSE(gear->hasFocus());
}

}  // namespace

/*
 * Drives the system settings window through its tab metadata, feedback form, panes, view and
 * window controller, and checks texts, layout, colours, keyboard focus, screen-reader roles and
 * how the window opens, sits over the main window and closes. SystemSettingsTest extends
 * AccountFixture, and its SetUp adds a loopback release feed, English localization and the light
 * scheme. stores() bundles those with the tab store, the auth store, the operation settings and a
 * lazily built update store, and every view, pane and controller is built from that bundle. The
 * plain TEST cases check pure helpers that use no shared state. The keyboard cases press real keys
 * through XTestDriver and push activation through the window manager.
 */
#include "../SettingsScreenshots.h"
#include "AbsentSecretService.h"
#include "AccessibleReading.h"
#include "AccountFixture.h"
#include "FileSizeLimit.h"
#include "FocusMarkProbe.h"
#include "FocusWalk.h"
#include "InkContrast.h"
#include "UpdateReleaseServer.h"
#include "WindowFit.h"
#include "X11PeerClientProcess.h"
#include "XTestDriver.h"
#include "account/AuthSessionSnapshot.h"
#include "config/AppearanceManager.h"
#include "config/ApplicationPalette.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "platform/secrets/LibsecretSecretStore.h"
#include "platform/x11/X11ActiveWindowSource.h"
#include "platform/xdg/XdgAutostartLoginItem.h"
#include "settings/system/FeedbackForm.h"
#include "settings/system/SystemSettingsPanes.h"
#include "settings/system/SystemSettingsRow.h"
#include "settings/system/SystemSettingsStore.h"
#include "settings/system/SystemSettingsView.h"
#include "settings/system/SystemSettingsWindowController.h"
#include "ui_kit/HoverIconButton.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/SmallSpinner.h"
#include "ui_kit/ToggleSwitch.h"
#include "updates/AppUpdateStore.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QTextEdit>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <algorithm>

#include <gtest/gtest.h>

using ConversationTest::waitUntil;

namespace {

// Subfolder that the screenshots of this suite go into. The focus tests build the full path from
// the application directory, "../screenshots/" and this name.
const QString kFolder = QStringLiteral("settings_system");

// The settings window's stores over a conversation's real stores: the auth backend and the
// release host on loopback, English texts, the light scheme.
class SystemSettingsTest : public AccountFixture {
protected:
    // The base SetUp runs first, and the method returns if it failed fatally, because every later
    // line writes to settings, which the base provides.
    void SetUp() override {
        AccountFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Stores the feed address under the update store's key before any update store exists.
        // serveFeed and the update tests script /latest.json on this same server, so each check
        // reads whatever the test has served there.
        settings->setValue(AppUpdateStore::updateFeedURLKey, releases.url(QStringLiteral("/latest.json")));
        // The preferred-languages callback reports en-US, so Auto-detect resolves to English and
        // the expected texts throughout are the English ones.
        localization = std::make_unique<LocalizationManager>(*settings, [] { return QStringList{"en-US"}; });
        // The callback returns false, and the mode below is set to light. Together they keep the
        // colours under test on the light scheme until a test changes the mode.
        appearance = std::make_unique<AppearanceManager>(*settings, nullptr, [] { return false; });
        appearance->setMode(AppearanceMode::light);
    }

    // Teardown follows dependency order. The controller parents its window and mask to the main
    // window, which ControllerPlacesTheWindowFromTheMainWindow checks, so the controller goes
    // first. The update store goes before the base TearDown releases the settings it was built
    // over.
    void TearDown() override {
        controller.reset();
        mainWindow.reset();
        updates.reset();
        AccountFixture::TearDown();
    }

    // Builds the store on first use and then returns the same one, so panes, the controller and
    // the test's own checks share one availability state. Version 1.2.9 and build 42 show in the
    // pane as "Version 1.2.9 (Build 42)" and go into feedback URLs as app_version=1.2.9.
    AppUpdateStore& updateStore() {
        if (!updates) {
            updates = std::make_unique<AppUpdateStore>(
                *settings,
                UpdateConfiguration{QStringLiteral("1.2.9"), QStringLiteral("42"), QString(),
                                    releases.url(QStringLiteral("/appcast.json")), releases.publicKeyBase64()});
        }
        return *updates;
    }

    // Each call returns references to the same fixture objects. Two views built from two calls
    // therefore share the tab selection and the sign-in state. The first call also creates the
    // update store.
    SystemSettingsView::Stores stores() {
        return {tabs, auth(), *localization, *appearance, *operations, updateStore()};
    }

    // Signs in from a stored session whose access token is still good.
    void signInAs(const QString& userid, std::optional<QString> nickname, std::optional<QString> email) {
        // Writes a snapshot together with an access token in the secret store, so that bootstrap
        // takes the stored-session path and needs no interactive sign-in.
        AuthSessionSnapshot snapshot;
        snapshot.user.userid = userid;
        snapshot.user.nickname = nickname;
        snapshot.user.email = email;
        // The expiry is in seconds: fakeNow in milliseconds divided by 1000, plus 3600. The token
        // is therefore good for another hour of the fake clock, and bootstrap has nothing to
        // refresh.
        snapshot.accessTokenExpiresAt = double(fakeNow.toMSecsSinceEpoch()) / 1000.0 + 3600;
        settings->setValue(AuthStore::snapshotKey, snapshot.encode());
        ASSERT_TRUE(authSecrets->write(AuthStore::accessTokenKey, QStringLiteral("stored-access-token")));
        // Bootstrap reads the snapshot and token written above. Waiting until settled and then
        // asserting signedIn makes every caller continue from a signed-in phase.
        auth().bootstrapIfNeeded();
        ASSERT_TRUE(waitSettled());
        ASSERT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn);
    }

    void serveFeed(const QString& build, const QString& version,
                   const QString& notes = QStringLiteral("- 修复问题\n- 改进性能")) {
        // Makes /latest.json answer 200 with a feed for the given build and version. The default
        // notes have two bullet lines, and the update pane shows them as two note labels.
        releases.serve(QStringLiteral("/latest.json"),
                       UpdateReleaseServer::Script{200, UpdateReleaseServer::feedJson(build, version, false, notes)});
    }

    void showMainWindow(const QRect& geometry) {
        // Creates a top-level widget that the controller uses as its main window once
        // makeController passes it on. The object name and the title set here are what the window
        // manager sees.
        mainWindow = std::make_unique<QWidget>();
        mainWindow->setObjectName(QStringLiteral("mainWindow"));
        mainWindow->setWindowTitle(QStringLiteral("quorvi"));
        mainWindow->setAutoFillBackground(true);
        mainWindow->setGeometry(geometry);
        mainWindow->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(mainWindow.get()));
        // The window manager may map the window before giving it the requested size. The wait on
        // the size matters because the placement checks compute from the main window's geometry.
        ASSERT_TRUE(waitUntil([&] { return (mainWindow->geometry().size()) == (geometry.size()); }, 10000));
    }

    // Shows the settings window and waits until it is the active window. The window manager may
    // keep the focus on a main window it has just mapped; it is then asked again, as a pager would.
    bool showActive(SystemSettingsWindowController& c) {
        c.show();
        return waitUntil([&] {
            if (QApplication::activeWindow() == c.window())
                return true;
            // Re-asks the window manager only while the window is visible, so a controller that
            // has closed its window does not have it pulled forward again. The 50 ms pause gives
            // the request time to arrive before the check.
            if (c.window()->isVisible())
                windowManager.activateWindow(c.window()->winId());
            QTest::qWait(50);
            return QApplication::activeWindow() == c.window();
        });
    }

    // The general pane on its own, over a login item and switches of its own.
    struct GeneralPaneAlone {
        // Members are built in declaration order, not in the order of the initializer list. The
        // temporary directory, the login item and both stores therefore exist before pane takes
        // its reference to operationStore.
        GeneralPaneAlone(AppearanceManager& appearance, LocalizationManager& localization)
            : pane(appearance, operationStore, localization) {}
        QTemporaryDir config;
        // The autostart entry lives under the temporary directory, so the switches create and
        // remove entries only inside it.
        XdgAutostartLoginItem loginItem{config.filePath(QStringLiteral("autostart")),
                                        QStringLiteral("/usr/bin/zumvel")};
        SettingsStore switches{config.filePath(QStringLiteral("switches.json"))};
        OperationSettingsStore operationStore{switches, loginItem};
        SystemSettingsGeneralPane pane;
    };

    // Shows the pane alone, filled, and waits until it is the active window.
    bool showAloneActive(QWidget& pane) {
        // Same size as in GeneralPaneDrivesAppearanceLanguageAndTheAutostartEntry. The background
        // is filled so that grabbed images show the palette's window colour behind the controls.
        pane.resize(600, 760);
        pane.setAutoFillBackground(true);
        pane.show();
        // Exposure is checked once. After that, each poll asks the window manager to activate the
        // pane only while some other window is active.
        return QTest::qWaitForWindowExposed(&pane) && waitUntil([&] {
                   if (QApplication::activeWindow() != &pane)
                       windowManager.activateWindow(pane.winId());
                   QTest::qWait(50);
                   return QApplication::activeWindow() == &pane;
               });
    }

    SystemSettingsWindowController& makeController() {
        // Replaces any earlier controller, so a second call destroys the first controller's
        // windows. The main window is passed on only if showMainWindow ran first. Without one, the
        // window is centred on the screen with no mask, as
        // ControllerPlacesTheWindowFromTheMainWindow checks.
        controller = std::make_unique<SystemSettingsWindowController>(stores());
        if (mainWindow)
            controller->setMainWindow(mainWindow.get());
        return *controller;
    }

    // Loopback server for release feeds. It also supplies the public key that updateStore()
    // configures the store with.
    UpdateReleaseServer releases;
    // The tab selection that every view and controller of a test shares. It starts on general.
    SystemSettingsStore tabs;
    std::unique_ptr<LocalizationManager> localization;
    std::unique_ptr<AppearanceManager> appearance;
    std::unique_ptr<AppUpdateStore> updates;
    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<SystemSettingsWindowController> controller;
    // Reads the X11 active window and asks for activation. The tests use it where the window
    // manager keeps focus on another window.
    X11ActiveWindowSource windowManager;
};

TEST(SystemSettingsTabsTest, TabsHaveTheirOrderNamesAndTitles) {
    using Tab = SystemSettingsTab;
    // The tabs come in a set order, and each one maps both ways between itself, its raw value and
    // its symbol name.
    EXPECT_EQ(SystemSettingsTabs::all(), (QList<Tab>{Tab::account, Tab::general, Tab::update, Tab::feedback}));
    const QStringList raw = {"account", "general", "update", "feedback"};
    const QStringList symbols = {"person.crop.circle", "gearshape", "arrow.up.circle", "ellipsis.message"};
    for (int i = 0; i < 4; ++i) {
        const Tab tab = SystemSettingsTabs::all()[i];
        EXPECT_EQ(SystemSettingsTabs::rawValue(tab), raw[i]);
        EXPECT_EQ(SystemSettingsTabs::fromRawValue(raw[i]), tab);
        EXPECT_EQ(SystemSettingsTabs::symbolName(tab), symbols[i]);
    }
    // fromRawValue matches case-sensitively, so "General" gives nullopt. The empty string also
    // gives nullopt.
    EXPECT_EQ(SystemSettingsTabs::fromRawValue(QStringLiteral("General")), std::nullopt);
    EXPECT_EQ(SystemSettingsTabs::fromRawValue(QString()), std::nullopt);

    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("s.json")));
    LocalizationManager localization(settings, [] { return QStringList{"en"}; });
    // In English the general tab's title is the window-wide "System Settings". After the switch to
    // simplified Chinese, the check compares with whatever the table holds for the key, so it does
    // not rest on the translated text itself.
    EXPECT_EQ(SystemSettingsTabs::title(Tab::general, localization), QStringLiteral("System Settings"));
    localization.setLanguage(AppLanguage::zhHans);
    EXPECT_EQ(SystemSettingsTabs::title(Tab::general, localization),
              localization.localized(QStringLiteral("settings.tab.general")));

    SystemSettingsStore store;
    EXPECT_EQ(store.selectedTab(), Tab::general);
    QSignalSpy changes(&store, &SystemSettingsStore::selectedTabChanged);
    // Two sets of the same tab emit selectedTabChanged once: a repeated value is not a change.
    store.setSelectedTab(Tab::update);
    store.setSelectedTab(Tab::update);
    EXPECT_EQ(changes.size(), 1);
}

// Each case checks the whole encoded query. The four keys always come in the order user_id,
// user_email, app_version, device, and an absent user or e-mail leaves that value empty. The
// base's own query (old=1) is replaced, not kept.
TEST(FeedbackFormTest, AddressCarriesFourEncodedValuesInOrder) {
    const QUrl base(QStringLiteral("https://forms.example.com/f/abc?old=1"));
    AuthenticatedUser plus{QStringLiteral("u-1")};
    plus.email = QStringLiteral("a+b@x.com");
    AuthenticatedUser chinese{QStringLiteral("用户 1")};
    AuthenticatedUser noEmail{QStringLiteral("u-2")};
    struct Case {
        const char* name;
        std::optional<AuthenticatedUser> user;
        QString device;
        QString query;
    };
    // Worked encodings: in the e-mail, '+' becomes %2B and '@' becomes %40. In the device, '/'
    // becomes %2F and each space %20. Non-ASCII characters go out as UTF-8 percent escapes.
    const Case cases[] = {
        {"signed out", std::nullopt, QStringLiteral("PC / Debian"),
         QStringLiteral("user_id=&user_email=&app_version=1.2.9&device=PC%20%2F%20Debian")},
        {"plus and at", plus, QStringLiteral("PC"),
         QStringLiteral("user_id=u-1&user_email=a%2Bb%40x.com&app_version=1.2.9&device=PC")},
        {"Chinese and blanks", chinese, QStringLiteral("联想 / Debian GNU/Linux 12"),
         QStringLiteral("user_id=%E7%94%A8%E6%88%B7%201&user_email=&app_version=1.2.9&device=%E8%81%94%E6%83%B3%20%2F%"
                        "20Debian%20GNU%2FLinux%2012")},
        {"no e-mail", noEmail, QStringLiteral("PC"),
         QStringLiteral("user_id=u-2&user_email=&app_version=1.2.9&device=PC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QUrl> url = FeedbackForm::formURL(base, c.user, QStringLiteral("1.2.9"), c.device);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->query(QUrl::FullyEncoded), c.query);
        EXPECT_EQ(url->toString(QUrl::RemoveQuery), QStringLiteral("https://forms.example.com/f/abc"));
        // Decoding the same query must give back the device string exactly, so the encoding loses
        // nothing. In every case items[3] is the device.
        const QList<std::pair<QString, QString>> items = QUrlQuery(*url).queryItems(QUrl::FullyDecoded);
        ASSERT_EQ(items.size(), 4);
        EXPECT_EQ(items[0].first, QStringLiteral("user_id"));
        EXPECT_EQ(items[3].first, QStringLiteral("device"));
        EXPECT_EQ(items[3].second, c.device);
    }
    // An http base yields no URL at all, so formURL builds only on https. The built-in base is
    // checked against that same rule.
    EXPECT_FALSE(FeedbackForm::formURL(QUrl(QStringLiteral("http://forms.example.com/")), std::nullopt, {}, {}));
    EXPECT_EQ(FeedbackForm::baseURL().scheme(), QStringLiteral("https"));
}

TEST(FeedbackFormTest, HardwareModelComesOnlyFromTheProductName) {
    QTemporaryDir dir;
    // Truncate empties the file on each rewrite, so a short content never keeps the tail of a
    // longer one from an earlier case.
    auto write = [&](const QByteArray& bytes) {
        QFile file(dir.filePath(QStringLiteral("product_name")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return file.fileName();
    };
    struct Case {
        QByteArray content;
        QString model;
    };
    // The model is trimmed of surrounding whitespace and the newline, and blank or empty content
    // falls back to "PC". The control characters (ESC and BEL here) are dropped while the
    // printable rest stays. 100 characters are cut to 64.
    const Case cases[] = {
        {"ThinkPad X1 Carbon Gen 9\n", QStringLiteral("ThinkPad X1 Carbon Gen 9")},
        {"  \n", QStringLiteral("PC")},
        {"", QStringLiteral("PC")},
        {"Evil\x1b[31mBox\x07\n", QStringLiteral("Evil[31mBox")},
        {QByteArray(100, 'M'), QString(64, QLatin1Char('M'))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FeedbackForm::currentHardwareModel(write(c.content)), c.model) << c.content.constData();
    const QString missing = dir.filePath(QStringLiteral("absent"));
    // A file that does not exist also gives "PC". deviceDescription joins the model and the OS
    // pretty name with " / ", the same shape as the device values in the form-URL cases.
    EXPECT_EQ(FeedbackForm::currentHardwareModel(missing), QStringLiteral("PC"));
    EXPECT_EQ(FeedbackForm::deviceDescription(missing), QStringLiteral("PC / ") + QSysInfo::prettyProductName());
}

TEST_F(SystemSettingsTest, AccountPaneSaysASignInWithoutAKeyringIsNotRemembered) {
    AbsentSecretService noKeyring;
    LibsecretSecretStore keyring(2000);
    // Points the fixture's secret store at a libsecret store built while the absent service is up.
    // The session saved by the interactive sign-in below then cannot be kept, and the pane has to
    // show the auth store's keyring message.
    authSecrets = &keyring;
    SystemSettingsAccountPane pane(auth(), *localization);
    pane.resize(540, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    auth().signInWithGoogle();
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn);
    // The notice label may be created only after the phase change, so the wait checks that the
    // label exists before it asks whether it is visible.
    ASSERT_TRUE(waitUntil([&] { return pane.sessionNoticeLabel() && pane.sessionNoticeLabel()->isVisible(); }));
    EXPECT_EQ(pane.sessionNoticeLabel()->text(), AuthStore::keyringUnavailableSaveMessage);
    writeSettingsScreenshots(&pane, kFolder, QStringLiteral("system-account-not-remembered"));
}

TEST_F(SystemSettingsTest, FeedbackPaneOpensTheFormForTheSignedInUser) {
    SystemSettingsFeedbackPane pane(updateStore(), auth(), *localization);
    QList<QUrl> opened;
    // The opener records each address and reports success in place of a browser launch, so the
    // test sees every URL the send button builds.
    pane.setUrlOpener([&](const QUrl& url) {
        opened.append(url);
        return true;
    });
    pane.resize(560, 400);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_EQ(pane.title(), QStringLiteral("Feedback"));
    EXPECT_EQ(pane.sendButton()->text(), QStringLiteral("Send feedback"));
    // The first click comes before any sign-in, while the phase is still launching. The form
    // therefore goes out with empty user_id and user_email.
    QTest::mouseClick(pane.sendButton(), Qt::LeftButton);  // still launching: no user
    signInAs(QStringLiteral("u-7"), QStringLiteral("Ada"), QStringLiteral("a+b@x.com"));
    QTest::mouseClick(pane.sendButton(), Qt::LeftButton);
    // Exactly two URLs: one per click, and none from the sign-in itself.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0]
                    .query(QUrl::FullyEncoded)
                    .startsWith(QStringLiteral("user_id=&user_email=&app_version=1.2.9&device=")));
    EXPECT_TRUE(
        opened[1].query(QUrl::FullyEncoded).startsWith(QStringLiteral("user_id=u-7&user_email=a%2Bb%40x.com&")));
    EXPECT_EQ(opened[1].scheme(), QStringLiteral("https"));
}

TEST_F(SystemSettingsTest, AccountPaneShowsTheUserAndSignsOut) {
    struct NameCase {
        std::optional<QString> nickname;
        std::optional<QString> email;
        QString shown;
    };
    // displayName picks the nickname when it is non-empty, then a non-empty e-mail, then the user
    // id. An empty string counts as absent, just like nullopt.
    const NameCase names[] = {
        {QStringLiteral("Ada"), QStringLiteral("ada@x.com"), QStringLiteral("Ada")},
        {QString(), QStringLiteral("ada@x.com"), QStringLiteral("ada@x.com")},
        {std::nullopt, std::nullopt, QStringLiteral("u-1")},
        {QString(), QString(), QStringLiteral("u-1")},
    };
    for (const NameCase& c : names) {
        AuthenticatedUser user{QStringLiteral("u-1")};
        user.nickname = c.nickname;
        user.email = c.email;
        EXPECT_EQ(SystemSettingsAccountPane::displayName(user), c.shown);
    }

    SystemSettingsAccountPane pane(auth(), *localization);
    pane.resize(540, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // Launching reads as signed out.
    ASSERT_NE(pane.notSignedInLabel(), nullptr);
    EXPECT_EQ(pane.notSignedInLabel()->text(), QStringLiteral("Not signed in"));
    EXPECT_EQ(pane.signOutRow(), nullptr);

    // The id is 5 + 120 + 4 = 129 characters, far wider than a 540-wide pane, so the id field has
    // to elide. The nickname is empty, so the name label falls back to the e-mail.
    const QString longId = QStringLiteral("user-") + QString(120, QLatin1Char('7')) + QStringLiteral("-end");
    signInAs(longId, QString(), QStringLiteral("ada@x.com"));
    ASSERT_TRUE(waitUntil([&] { return pane.nameLabel() != nullptr; }, 10000));
    EXPECT_EQ(pane.nameLabel()->text(), QStringLiteral("ada@x.com"));
    ASSERT_NE(pane.emailLabel(), nullptr);
    EXPECT_EQ(pane.emailLabel()->text(), QStringLiteral("ada@x.com"));
    MiddleElidedText* id = pane.userIdText();
    ASSERT_NE(id, nullptr);
    ASSERT_TRUE(waitUntil([&] { return id->isVisible() && id->width() > 0; }, 10000));
    const QString shown = id->displayedText();
    // Middle elision keeps both ends: the "user-" prefix and the "-end" suffix stay, and an
    // ellipsis replaces the run of 7s between them.
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("user-")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("-end")));
    EXPECT_LE(id->height(), id->fontMetrics().height() + 1);  // one line
    // A click selects the id and Ctrl+C copies it. The clipboard must receive the whole id, not
    // the elided text on screen.
    QTest::mouseClick(id, Qt::LeftButton);
    EXPECT_TRUE(id->isSelected());
    QTest::keyClick(id, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), longId);
    EXPECT_EQ(pane.signOutRow()->tint(), SystemSettingsColors::destructive(ColorScheme::light));
    writeSettingsScreenshots(&pane, kFolder, QStringLiteral("system-account"));

    // Sign out must reach the backend logout exactly once and turn the pane back into its
    // signed-out form, which has no sign-out row.
    QTest::mouseClick(pane.signOutRow(), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return (int(auth().phase().kind())) == (int(AuthStore::Phase::Kind::signedOut)); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return pane.notSignedInLabel() != nullptr; }, 10000));
    EXPECT_EQ(pane.signOutRow(), nullptr);
    EXPECT_EQ(backend.requests(QStringLiteral("api/auth/logout")).size(), 1);
}

TEST_F(SystemSettingsTest, UpdatePaneFollowsTheAvailability) {
    struct Expect {
        std::optional<QString> status;
        bool busy;
        QString button;
        bool newSection;
    };
    // The status label and the divider exist exactly when there is a status text. The spinner
    // shows, and the button is disabled, exactly while a check is busy.
    auto check = [](SystemSettingsUpdatePane& pane, const Expect& e) {
        EXPECT_EQ(pane.statusText(), e.status);
        EXPECT_EQ(pane.statusLabel() != nullptr, e.status.has_value());
        EXPECT_EQ(pane.statusDivider() != nullptr, e.status.has_value());
        if (pane.statusLabel()) {
            EXPECT_EQ(pane.statusLabel()->text(), *e.status);
        }
        EXPECT_EQ(pane.checkButton()->isBusy(), e.busy);
        EXPECT_EQ(pane.checkButton()->spinner()->isVisibleTo(pane.checkButton()), e.busy);
        EXPECT_EQ(pane.checkButton()->isEnabled(), !e.busy);
        EXPECT_EQ(pane.checkButton()->text(), e.button);
        EXPECT_EQ(pane.newVersionSection() != nullptr, e.newSection);
    };
    QDialog host;
    // The pane sits in a margin-free layout, so the screenshots of the 560 × 620 dialog show the
    // pane alone. The layout owns the pane, and the dialog deletes it.
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new SystemSettingsUpdatePane(updateStore(), *localization);
    layout->addWidget(pane);
    host.resize(560, 620);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(pane->versionLabel()->text(), QStringLiteral("Version 1.2.9 (Build 42)"));

    // Unknown: no divider and no status line.
    check(*pane, {std::nullopt, false, QStringLiteral("Check for updates"), false});

    // Failed: the store's message, and the button works again.
    releases.serve(QStringLiteral("/latest.json"), UpdateReleaseServer::Script{500, "oops"});
    // The feed answers 500, so the check ends in failed. The expected status is whatever failure
    // text the store set.
    QTest::mouseClick(pane->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return (int(updateStore().availability().kind)) == (int(AppUpdateAvailability::Kind::failed)); }, 10000));
    check(*pane, {updateStore().availability().failureText, false, QStringLiteral("Check for updates"), false});

    // Up to date.
    serveFeed(QStringLiteral("42"), QStringLiteral("1.2.9"));
    // Feed build 42 equals the configured build, so the store reports that it is up to date.
    QTest::mouseClick(pane->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return (int(updateStore().availability().kind)) == (int(AppUpdateAvailability::Kind::upToDate)); },
        10000));
    check(*pane, {QStringLiteral("You're on the latest version"), false, QStringLiteral("Check for updates"), false});

    // Available with a release: title, notes and the install button.
    serveFeed(QStringLiteral("50"), QStringLiteral("1.3.0"));
    // Build 50 is newer than 42, so the state becomes available, with the feed's two default notes
    // as two labels.
    QTest::mouseClick(pane->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return (int(updateStore().availability().kind)) == (int(AppUpdateAvailability::Kind::available)); },
        10000));
    check(*pane, {QStringLiteral("New version available 1.3.0"), false, QStringLiteral("Check for updates"), true});
    EXPECT_EQ(pane->newVersionSection()->title(), QStringLiteral("New version 1.3.0"));
    ASSERT_EQ(pane->noteLabels().size(), 2);
    EXPECT_EQ(pane->noteLabels()[0]->text(), QStringLiteral("修复问题"));
    ASSERT_NE(pane->installButton(), nullptr);
    // The install button's fill is read from its current look: red 0.99, green 0.76, blue 0.
    EXPECT_EQ(pane->installButton()->currentLook().fill, QColor::fromRgbF(0.99f, 0.76f, 0.f));
    writeSettingsScreenshots(&host, kFolder, QStringLiteral("system-update-available"));

    // A release without notes has only the install button; a cached newer release shows at once.
    serveFeed(QStringLiteral("51"), QStringLiteral("1.3.1"), QString());
    // The notes are empty, so no note labels show. The wait is on the section title because the
    // status stays "available" across the change from 1.3.0 to 1.3.1.
    QTest::mouseClick(pane->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] {
            return (pane->newVersionSection() ? pane->newVersionSection()->title() : QString()) ==
                   (QStringLiteral("New version 1.3.1"));
        },
        10000));
    EXPECT_TRUE(pane->noteLabels().isEmpty());
    EXPECT_NE(pane->installButton(), nullptr);
    // A second store over the same settings and configuration has run no check, yet it already
    // reports 1.3.1. The last release found is kept in settings and read back when a store is
    // constructed.
    AppUpdateStore cached(*settings, updateStore().configuration());
    SystemSettingsUpdatePane fresh(cached, *localization);
    EXPECT_EQ(fresh.statusText(), QStringLiteral("New version available 1.3.1"));
    EXPECT_NE(fresh.newVersionSection(), nullptr);

    // Checking: a feed that does not finish.
    releases.serveOnce(QStringLiteral("/latest.json"),
                       UpdateReleaseServer::Script{200, QByteArray(200, ' '), true, false, true});
    // serveOnce answers only this request: a 200 whose body, per the case's comment, never
    // finishes. The check stays in progress, so the pane's busy state can be read and pictured.
    QTest::mouseClick(pane->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return pane->checkButton()->isBusy(); }, 10000));
    check(*pane, {QStringLiteral("Checking for the latest version…"), true, QStringLiteral("Checking…"), false});
    writeSettingsScreenshots(&host, kFolder, QStringLiteral("system-update-checking"));
    // The stalled check is left running; the store's owner outlives it safely.
}

TEST_F(SystemSettingsTest, GeneralPaneDrivesAppearanceLanguageAndTheAutostartEntry) {
    QTemporaryDir config;
    XdgAutostartLoginItem loginItem(config.filePath(QStringLiteral("autostart")), QStringLiteral("/usr/bin/zumvel"));
    SettingsStore switches(config.filePath(QStringLiteral("switches.json")));
    OperationSettingsStore operationStore(switches, loginItem);
    SystemSettingsGeneralPane pane(*appearance, operationStore, *localization);
    pane.resize(600, 760);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));

    // Segments: system, light, dark; a click sets the mode.
    const auto segments = pane.segments();
    // Three segments, in the order System, Light, Dark. Light starts selected because SetUp set
    // the light mode.
    ASSERT_EQ(segments.size(), 3);
    const QStringList titles = {"System", "Light", "Dark"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(segments[i]->titleLabel()->text(), titles[i]);
    EXPECT_TRUE(segments[1]->isSelectedRow());
    // A click sets the manager's mode directly, moves the selection and bolds the chosen title.
    // The click on segment 1 afterwards puts light back for the rest of the test.
    QTest::mouseClick(segments[2], Qt::LeftButton);
    EXPECT_EQ(appearance->mode(), AppearanceMode::dark);
    EXPECT_TRUE(segments[2]->isSelectedRow());
    EXPECT_FALSE(segments[1]->isSelectedRow());
    EXPECT_EQ(segments[2]->titleLabel()->font().weight(), QFont::DemiBold);
    QTest::mouseClick(segments[1], Qt::LeftButton);

    // Language: order, fixed names, the check mark on the current one.
    EXPECT_EQ(pane.languageButton()->text(), QStringLiteral("Auto-detect"));
    // The menu is rebuilt before it is read. A check mark is read as an action that carries an
    // icon.
    pane.rebuildLanguageMenu();
    QStringList names;
    QList<bool> checked;
    for (QAction* action : pane.languageMenu()->actions()) {
        names << action->text();
        checked << !action->icon().isNull();
    }
    EXPECT_EQ(names, (QStringList{"Auto-detect", "English", "中文", "日本語"}));
    EXPECT_EQ(checked, (QList<bool>{true, false, false, false}));
    // Index 2 is the Chinese entry. Picking it changes the language, the button text and the pane
    // title without any further step.
    pane.languageMenu()->actions()[2]->trigger();
    EXPECT_EQ(localization->language(), AppLanguage::zhHans);
    EXPECT_EQ(pane.languageButton()->text(), QStringLiteral("中文"));
    EXPECT_EQ(pane.title(), localization->localized(QStringLiteral("settings.tab.general")));
    pane.rebuildLanguageMenu();
    // After the rebuild, Auto-detect is translated while each language name stays in its own
    // script, and the mark has moved to the Chinese entry.
    EXPECT_EQ(pane.languageMenu()->actions()[0]->text(),
              localization->localized(QStringLiteral("settings.language.auto")));
    EXPECT_EQ(pane.languageMenu()->actions()[3]->text(), QStringLiteral("日本語"));
    EXPECT_FALSE(pane.languageMenu()->actions()[2]->icon().isNull());
    writeSettingsScreenshots(&pane, kFolder, QStringLiteral("system-general"));

    // The switches drive the autostart entry: present while either is on. Silent launch is on
    // while never saved.
    const QString entry = loginItem.entryPath();
    // Silent launch is on from the start, so the entry exists. Then: silent off leaves both off
    // and removes the entry. Open on login on brings it back. Silent on followed by open on login
    // off keeps it, because silent launch alone is enough. Silent off leaves both off and removes
    // it.
    EXPECT_TRUE(pane.silentLaunchSwitch()->isChecked());
    EXPECT_TRUE(QFile::exists(entry));
    QTest::mouseClick(pane.silentLaunchSwitch(), Qt::LeftButton);
    EXPECT_FALSE(operationStore.silentLaunchEnabled());
    EXPECT_FALSE(QFile::exists(entry));
    QTest::mouseClick(pane.openOnLoginSwitch(), Qt::LeftButton);
    EXPECT_TRUE(operationStore.openOnLoginEnabled());
    EXPECT_TRUE(QFile::exists(entry));
    QTest::mouseClick(pane.silentLaunchSwitch(), Qt::LeftButton);
    QTest::mouseClick(pane.openOnLoginSwitch(), Qt::LeftButton);
    EXPECT_TRUE(QFile::exists(entry));
    QTest::mouseClick(pane.silentLaunchSwitch(), Qt::LeftButton);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(pane.silentLaunchSwitch()->isChecked());
    EXPECT_FALSE(pane.openOnLoginSwitch()->isChecked());
    EXPECT_FALSE(pane.loginItemErrorLabel()->isVisibleTo(&pane));

    // An autostart folder that cannot be made: the error shows and the switch stays off.
    QFile blocker(config.filePath(QStringLiteral("blocked")));
    // A plain file named blocked makes blocked/autostart impossible to create as a directory, so
    // enabling open on login fails inside the login item.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XdgAutostartLoginItem blockedItem(config.filePath(QStringLiteral("blocked/autostart")),
                                      QStringLiteral("/usr/bin/zumvel"));
    SettingsStore blockedSettings(config.filePath(QStringLiteral("blocked.json")));
    OperationSettingsStore blockedStore(blockedSettings, blockedItem);
    SystemSettingsGeneralPane blockedPane(*appearance, blockedStore, *localization);
    blockedPane.show();
    QTest::mouseClick(blockedPane.openOnLoginSwitch(), Qt::LeftButton);
    ASSERT_FALSE(blockedStore.loginItemError().isEmpty());
    EXPECT_TRUE(blockedPane.loginItemErrorLabel()->isVisibleTo(&blockedPane));
    EXPECT_EQ(blockedPane.loginItemErrorLabel()->text(), blockedStore.loginItemError());
    // The switch is compared with the store rather than with a literal, so the check follows
    // whatever the store kept after the failure.
    EXPECT_EQ(blockedPane.openOnLoginSwitch()->isChecked(), blockedStore.openOnLoginEnabled());
}

// What the settings file on disk holds under a key (read apart from any store).
QJsonValue storedSetting(const QString& filePath, const QString& key) {
    // Returns Undefined when the file cannot be opened or does not hold a JSON object. toString()
    // on that result gives an empty string, so the comparisons against it fail visibly.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonValue(QJsonValue::Undefined);
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object().value(key) : QJsonValue(QJsonValue::Undefined);
}

TEST_F(SystemSettingsTest, ASettingThatCannotBeWrittenIsShownKeptAndWrittenLater) {
    QTemporaryDir dir;
    // The test uses a SettingsStore of its own at a temporary path, so the file on disk can be
    // read apart from the fixture's settings.
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    auto store = std::make_unique<SettingsStore>(path);
    // Larger than the limit below, so that every rewrite of the file runs into it.
    ASSERT_TRUE(store->setValue(QStringLiteral("padding"), QString(8192, u'x')));
    LocalizationManager texts(*store, [] { return QStringList{"en-US"}; });
    AppearanceManager modes(*store, nullptr, [] { return false; });
    modes.setMode(AppearanceMode::light);
    // The controller is built over this store's localization and appearance, so the general pane's
    // writes go to the file under test.
    controller = std::make_unique<SystemSettingsWindowController>(
        SystemSettingsView::Stores{tabs, auth(), texts, modes, *operations, updateStore()});
    ASSERT_TRUE(showActive(*controller));
    // The controller opens on the general tab, so the view's pane is the general pane. The cast
    // fails if any other pane is shown.
    auto* pane = qobject_cast<SystemSettingsGeneralPane*>(controller->view()->pane());
    ASSERT_NE(pane, nullptr);
    QLabel* notice = pane->settingsWriteNotice();
    EXPECT_FALSE(notice->isVisibleTo(pane));
    auto clickSegment = [&](AppearanceMode mode) {
        for (AppearanceSegmentButton* segment : pane->segments()) {
            if (segment->mode() == mode)
                QTest::mouseClick(segment, Qt::LeftButton);
        }
    };

    // The disk refuses the write: Dark is in effect, the window says it is not saved, and the file
    // still holds the last good settings, whole.
    {
        // The limit is lifted inside the block right after the click. Only the write caused by
        // that click meets the 4096-byte cap, which the 8192-character padding alone already
        // exceeds. Later writes in the test run without the cap.
        FileSizeLimit full(4096);
        ASSERT_TRUE(full.applied());
        clickSegment(AppearanceMode::dark);
        full.lift();
    }
    EXPECT_EQ(modes.mode(), AppearanceMode::dark);
    EXPECT_EQ(modes.effectiveColorScheme(), ColorScheme::dark);
    ASSERT_TRUE(waitUntil([&] { return notice->isVisibleTo(pane); }));
    EXPECT_EQ(notice->text(), texts.localized(QStringLiteral("settings.writeFailed")));
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("Your settings could not be saved")));
    EXPECT_EQ(storedSetting(path, AppearanceManager::appearanceModeKey).toString(), QStringLiteral("light"));
    EXPECT_EQ(storedSetting(path, QStringLiteral("padding")).toString().size(), 8192);
    // The store's memory holds dark while the file still says light: the value that failed to
    // write is kept, not rolled back.
    EXPECT_EQ(store->value(AppearanceManager::appearanceModeKey).toString(), QStringLiteral("dark"));

    // The next change writes both, and the notice goes, in the language just chosen.
    pane->rebuildLanguageMenu();
    // Choosing Chinese causes a write with no limit in place. That write carries both the kept
    // dark mode and the new language, and its success hides the notice.
    pane->languageMenu()->actions()[2]->trigger();
    ASSERT_TRUE(waitUntil([&] { return !notice->isVisibleTo(pane); }));
    EXPECT_EQ(storedSetting(path, AppearanceManager::appearanceModeKey).toString(), QStringLiteral("dark"));
    EXPECT_EQ(storedSetting(path, LocalizationManager::languageKey).toString(), QStringLiteral("zh-Hans"));

    // Refused again, in Chinese; the store is written once more when it goes away, as at quit.
    {
        FileSizeLimit full(4096);
        ASSERT_TRUE(full.applied());
        clickSegment(AppearanceMode::light);
        full.lift();
    }
    ASSERT_TRUE(waitUntil([&] { return notice->isVisibleTo(pane); }));
    // The notice is compared with the Chinese built-in table, so the message follows the language
    // chosen before the failure.
    EXPECT_EQ(notice->text(),
              LocalizationManager::builtInTables().zhHans.value(QStringLiteral("settings.writeFailed")));
    EXPECT_EQ(storedSetting(path, AppearanceManager::appearanceModeKey).toString(), QStringLiteral("dark"));
    // The controller goes first: it is a fixture member, and its panes hold the local texts and
    // modes, which read and write store. Resetting store then writes the kept light mode, which
    // the reloaded store reads back.
    controller.reset();
    store.reset();
    SettingsStore reloaded(path);
    EXPECT_EQ(AppearanceManager(reloaded, nullptr, [] { return false; }).mode(), AppearanceMode::light);
    EXPECT_EQ(LocalizationManager(reloaded, [] { return QStringList{"en-US"}; }).language(), AppLanguage::zhHans);
}

// The general pane by keys alone: Tab reaches the scheme's segments, the language button and the
// switches in the order the eye reads them, each with the one focus mark in the window, in both
// schemes; Space picks a scheme and Return turns a switch.
TEST_F(SystemSettingsTest, GeneralPaneByKeysAloneWithOneVisibleMark) {
    XTestDriver xtest;
    // The keys go through the X server, so Tab follows the focus chain just as a key pressed on
    // the keyboard would.
    ASSERT_TRUE(xtest.isOpen());
    GeneralPaneAlone alone(*appearance, *localization);
    SystemSettingsGeneralPane& pane = alone.pane;
    ASSERT_TRUE(showAloneActive(pane));
    const QList<QWidget*> expected = {pane.segments()[0],    pane.segments()[1],        pane.segments()[2],
                                      pane.languageButton(), pane.silentLaunchSwitch(), pane.openOnLoginSwitch()};
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/") + kFolder;
    // Four runs: English and Japanese, each in the light and the dark scheme.
    for (const auto& [language, languageName] : {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}})
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            localization->setLanguage(language);
            ColorSchemeAware::apply(&pane, scheme);
            QPalette palette = pane.palette();
            // The pane's window colour is set to the pane background for the scheme, so the
            // contrast check below compares the mark with the colour it is drawn over.
            palette.setColor(QPalette::Window, SettingsPalette::paneBackground().resolve(scheme));
            pane.setPalette(palette);
            // The texts of the language laid out.
            ASSERT_TRUE(WindowFit::settle(&pane));
            // From the last control, so that the first Tab comes round to the first.
            pane.openOnLoginSwitch()->setFocus(Qt::TabFocusReason);

            QList<QWidget*> walked;
            // At most 12 presses to collect the 6 controls. A press that lands on any other widget
            // is skipped and not counted as a failure.
            for (int step = 0; step < 12 && walked.size() < expected.size(); ++step) {
                QWidget* before = QApplication::focusWidget();
                ASSERT_TRUE(xtest.key(QStringLiteral("Tab")));
                // Each press must move the focus before the new focus widget is read. Otherwise
                // the same widget would be read twice.
                ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; }));
                QWidget* focused = QApplication::focusWidget();
                if (!expected.contains(focused))
                    continue;
                walked << focused;
                const QImage image = pane.grab().toImage();
                const QColor mark = KeyboardFocus::markColor(focused);
                // The probe counts the pixels in the mark's colour and their bounding box. More
                // than 20 pixels means a mark was drawn.
                const FocusMarkProbe probe = probeFocusMark(image, mark);
                const QRect area = rectIn(focused, &pane);
                EXPECT_GT(probe.pixels, 20) << focused->accessibleName().toStdString();
                // On the control, or a ring just clear of it (a switch's).
                EXPECT_TRUE(area.adjusted(-2, -2, 2, 2).contains(probe.bounds))
                    << focused->accessibleName().toStdString() << " marks outside itself";
                // The mark has to reach at least 3:1 against the pane's window colour.
                EXPECT_GE(contrastRatio(mark, palette.color(QPalette::Window)), 3.0);
                // Only the step on the Dark segment is saved. English runs also save it under a
                // name without the language, for each scheme.
                if (focused == pane.segments()[2]) {
                    const QString schemeName = scheme == ColorScheme::dark ? "dark" : "light";
                    image.save(QStringLiteral("%1/system-general-focus-%2-%3.png")
                                   .arg(folder, QString::fromLatin1(languageName), schemeName));
                    if (language == AppLanguage::en)
                        image.save(QStringLiteral("%1/system-general-focus-%2.png").arg(folder, schemeName));
                }
            }
            EXPECT_EQ(walked, expected);
        }
    localization->setLanguage(AppLanguage::en);
    ColorSchemeAware::apply(&pane, ColorScheme::light);

    // Space on a segment picks its scheme; Return on a switch turns it.
    const auto focusOn = [&](QWidget* target) {
        // Presses Tab up to 16 times until the target has focus. Failed presses or waits are not
        // asserted here, because the caller asserts on the result.
        for (int step = 0; step < 16 && !target->hasFocus(); ++step) {
            QWidget* before = QApplication::focusWidget();
            xtest.key(QStringLiteral("Tab"));
            waitUntil([&] { return QApplication::focusWidget() != before; });
        }
        return target->hasFocus();
    };
    ASSERT_TRUE(focusOn(pane.segments()[2]));
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return appearance->mode() == AppearanceMode::dark; }));
    // The switch's state is recorded before Return, so the check holds whichever way the switch
    // started.
    const bool silent = pane.silentLaunchSwitch()->isChecked();
    ASSERT_TRUE(focusOn(pane.silentLaunchSwitch()));
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return pane.silentLaunchSwitch()->isChecked() != silent; }));
    EXPECT_EQ(alone.operationStore.silentLaunchEnabled(), !silent);
    // Restores the light mode that SetUp set, so later state matches the other tests.
    appearance->setMode(AppearanceMode::light);
}

// The keyboard's ring on the two launch-at-login switches stands out at least 3:1 from what it
// covers (those pixels while the switch has no focus), on and off, in both schemes: no one colour
// stands out from the window and from every colour of the track, so the ring has to lie clear of
// the track.
TEST_F(SystemSettingsTest, TheLaunchSwitchesRingStandsOutFromWhatItCovers) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    GeneralPaneAlone alone(*appearance, *localization);
    SystemSettingsGeneralPane& pane = alone.pane;
    ASSERT_TRUE(showAloneActive(pane));
    // The keys drive from here on: the mark shows wherever the focus goes.
    ASSERT_TRUE(FocusWalk::keysDrive(xtest, pane.segments()[0]));
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/") + kFolder;
    QDir().mkpath(folder);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        ColorSchemeAware::apply(&pane, scheme);
        QPalette palette = pane.palette();
        palette.setColor(QPalette::Window, SettingsPalette::paneBackground().resolve(scheme));
        pane.setPalette(palette);
        ASSERT_TRUE(WindowFit::settle(&pane));
        for (ToggleSwitch* toggle : {pane.silentLaunchSwitch(), pane.openOnLoginSwitch()}) {
            for (const bool on : {false, true}) {
                const std::string what = toggle->objectName().toStdString() + (on ? " on" : " off") +
                                         (scheme == ColorScheme::dark ? ", dark" : ", light");
                SCOPED_TRACE(what);
                // Each switch is checked off and on. The ring is drawn over whatever the track
                // looks like in that state.
                toggle->setChecked(on);
                // Around the switch, with the focus far from it and then on it.
                const QRect area = rectIn(toggle, &pane).adjusted(-4, -4, 4, 4);
                // Focus on the first segment, far from the switch, gives the picture of the same
                // area without a ring. The 50 ms wait lets the repaint land before the grab.
                pane.segments()[0]->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(waitUntil([&] { return pane.segments()[0]->hasFocus(); }));
                QTest::qWait(50);
                const QImage unfocused = pane.grab().toImage().copy(area);
                toggle->setFocus(Qt::TabFocusReason);
                const QColor mark = KeyboardFocus::markColor(toggle);
                QImage focused;
                ASSERT_TRUE(waitUntil([&] {
                    // Grabs again on each poll, so the image compared below is one in which the
                    // mark is already shown.
                    focused = pane.grab().toImage().copy(area);
                    return KeyboardFocus::markShown(toggle) && probeFocusMark(focused, mark).pixels > 20;
                })) << "no mark shows";
                // Every pixel of the ring's colour against the same pixel without the ring.
                double weakest = 21;
                QColor covered;
                for (int y = 0; y < focused.height(); ++y) {
                    for (int x = 0; x < focused.width(); ++x) {
                        const QColor ring = focused.pixelColor(x, y);
                        // A pixel counts as ring when a 1 × 1 probe of it finds the mark's colour.
                        // All other pixels are skipped.
                        if (probeFocusMark(focused.copy(x, y, 1, 1), mark).pixels == 0)
                            continue;
                        const QColor under = unfocused.pixelColor(x, y);
                        // Keeps the lowest ratio and the colour under that pixel for the failure
                        // message.
                        if (const double ratio = contrastRatio(ring, under); ratio < weakest) {
                            weakest = ratio;
                            covered = under;
                        }
                    }
                }
                EXPECT_GE(weakest, 3.0) << "the ring " << mark.name().toStdString() << " stands out only " << weakest
                                        << ":1 from " << covered.name().toStdString() << " under it";
                // And it rings the switch whole, nothing of it cut.
                const FocusMarkProbe probe = probeFocusMark(focused, mark);
                // The crop puts the switch at (4, 4). The ring's bounds must cover the switch's
                // box grown by 2 on every side, so no part of the ring is cut off.
                EXPECT_TRUE(probe.bounds.contains(QRect(QPoint(4, 4), toggle->size()).adjusted(-2, -2, 2, 2)))
                    << "the ring covers only " << probe.bounds.x() << "," << probe.bounds.y() << " "
                    << probe.bounds.width() << "x" << probe.bounds.height() << " of the switch's box at 4,4 "
                    << toggle->width() << "x" << toggle->height();
                focused.save(QStringLiteral("%1/launch-switch-focus-%2-%3-%4.png")
                                 .arg(folder, toggle->objectName(), on ? "on" : "off",
                                      scheme == ColorScheme::dark ? "dark" : "light"));
            }
        }
    }
    ColorSchemeAware::apply(&pane, ColorScheme::light);
}

// Every pane by keys alone: from the pane's navigation item Tab walks the window round to where it
// started, and every control it reaches shows the one mark of the window, in both schemes (a text
// field shows its caret instead).
TEST_F(SystemSettingsTest, EveryPaneByKeysAloneShowsOneMarkAtEachStep) {
    // Signed in, so the account pane has its signed-in controls to walk through.
    signInAs(QStringLiteral("u-1"), QStringLiteral("Ada"), std::nullopt);
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    SystemSettingsWindowController& c = makeController();
    ASSERT_TRUE(showActive(c));
    for (const auto& [language, languageName] : {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}})
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            localization->setLanguage(language);
            appearance->setMode(scheme == ColorScheme::dark ? AppearanceMode::dark : AppearanceMode::light);
            ApplicationPalette::apply(scheme);
            // For each tab the walk starts at the tab's row in the sidebar, with that tab's pane
            // shown.
            for (const SystemSettingsTab tab : SystemSettingsTabs::all()) {
                const std::string trace = SystemSettingsTabs::rawValue(tab).toStdString() + " " + languageName +
                                          (scheme == ColorScheme::dark ? " dark" : " light");
                SCOPED_TRACE(trace);
                tabs.setSelectedTab(tab);
                QWidget* start = c.view()->row(tab);
                // A key first, so that the mark follows the keyboard; then the pane's item focused
                // as Tab gives it, once the scheme's palette has reached it.
                ASSERT_TRUE(FocusWalk::keysDrive(xtest, start));
                // Keeps focusing the row until the mark shows and the row's palette matches the
                // scheme, because the new palette reaches the row only after the mode change.
                ASSERT_TRUE(waitUntil([&] {
                    if (!start->hasFocus())
                        start->setFocus(Qt::TabFocusReason);
                    return KeyboardFocus::markShown(start) &&
                           FocusWalk::paletteIsDark(start) == (scheme == ColorScheme::dark);
                }));
                QList<QWidget*> walked;
                QWidget* focused = start;
                // Stops when a widget comes round again, when focus is lost, or after 40 presses.
                // The walk passes only if the widget it comes back to is the start row.
                for (int step = 0; step < 40 && focused && !walked.contains(focused); ++step) {
                    walked << focused;
                    if (!qobject_cast<QLineEdit*>(focused) && !qobject_cast<QTextEdit*>(focused) &&
                        !qobject_cast<QPlainTextEdit*>(focused)) {
                        const QImage image = c.window()->grab().toImage();
                        const QString problem = FocusWalk::markProblem(image, c.window(), focused);
                        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
                        // Saves one picture per tab, language and scheme, taken on the first
                        // control after the row.
                        if (step == 1) {
                            EXPECT_TRUE(FocusWalk::saveScreenshot(
                                image, kFolder,
                                QStringLiteral("system-%1-walk-%2")
                                    .arg(SystemSettingsTabs::rawValue(tab), QString::fromLatin1(languageName)),
                                scheme == ColorScheme::dark));
                        }
                    }
                    focused = FocusWalk::step(xtest, QStringLiteral("Tab"));
                }
                EXPECT_EQ(focused, start) << "the walk ends on " << FocusWalk::describe(focused).toStdString();
                // At least two entries, so the walk reached a control beyond the row before it
                // came round.
                EXPECT_GE(walked.size(), 2);
            }
        }
    localization->setLanguage(AppLanguage::en);
    appearance->setMode(AppearanceMode::light);
    ApplicationPalette::apply(ColorScheme::light);
}

// In the settings window the general pane's controls are walked with Tab in the order they are
// shown, top to bottom: the scheme, the language, then the two launch switches as they stand.
TEST_F(SystemSettingsTest, TheGeneralPaneIsWalkedInTheOrderItShows) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    SystemSettingsWindowController& c = makeController();
    ASSERT_TRUE(showActive(c));
    // After a change of language and a visit to another pane.
    localization->setLanguage(AppLanguage::ja);
    tabs.setSelectedTab(SystemSettingsTab::account);
    tabs.setSelectedTab(SystemSettingsTab::general);
    localization->setLanguage(AppLanguage::en);
    auto* pane = qobject_cast<SystemSettingsGeneralPane*>(c.view()->pane());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(WindowFit::settle(c.window()));
    QList<QWidget*> controls;
    for (AppearanceSegmentButton* segment : pane->segments())
        controls << segment;
    controls << pane->languageButton() << pane->silentLaunchSwitch() << pane->openOnLoginSwitch();
    // As shown: by their place in the window.
    QList<QWidget*> shown = controls;
    // Sorted by (y, x): top to bottom, then leading to trailing within a line. stable_sort keeps
    // the list's order for controls at the same position.
    std::stable_sort(shown.begin(), shown.end(), [&](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(c.window(), QPoint()), pb = b->mapTo(c.window(), QPoint());
        return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
    });
    const auto names = [](const QList<QWidget*>& widgets) {
        QStringList list;
        for (QWidget* widget : widgets)
            list << widget->accessibleName();
        return list.join(u", ").toStdString();
    };
    ASSERT_TRUE(FocusWalk::keysDrive(xtest, shown.first()));
    shown.first()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> walked{shown.first()};
    // Up to 20 presses. Focus may pass through widgets outside the pane, and only first visits to
    // the pane's controls are recorded.
    for (int step = 0; step < 20 && walked.size() < controls.size(); ++step) {
        QWidget* focused = FocusWalk::step(xtest, QStringLiteral("Tab"));
        ASSERT_NE(focused, nullptr);
        if (controls.contains(focused) && !walked.contains(focused))
            walked << focused;
    }
    EXPECT_EQ(walked, shown) << "walked " << names(walked) << "; shown " << names(shown);
}

// The scheme segments read as radio buttons and the window's tabs as page tabs; the current one
// says so and the others do not, and that follows a click.
TEST_F(SystemSettingsTest, TheCurrentSchemeAndTabSaySoToAScreenReader) {
    using AccessibleReading::currentNames;
    appearance->setMode(AppearanceMode::light);
    SystemSettingsWindowController& c = makeController();
    ASSERT_TRUE(showActive(c));
    // The window reads as a dialog named in the interface language, and follows a change of it.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(c.window());
    EXPECT_EQ(window->role(), QAccessible::Dialog);
    // The window's accessible name is the localized settings title. The check that it differs from
    // the English text after the switch to Japanese shows that it follows the change.
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Settings"));
    const AppLanguage language = localization->language();
    localization->setLanguage(AppLanguage::ja);
    EXPECT_EQ(window->text(QAccessible::Name), localization->localized(QStringLiteral("settings.title")));
    EXPECT_NE(window->text(QAccessible::Name), QStringLiteral("Settings"));
    localization->setLanguage(language);
    SystemSettingsView& view = *c.view();
    QList<QWidget*> tabRows;
    for (SystemSettingsTab tab : SystemSettingsTabs::all())
        tabRows << view.row(tab);
    const auto name = [](QWidget* widget) { return widget->accessibleName(); };

    auto* general = qobject_cast<SystemSettingsGeneralPane*>(view.pane());
    ASSERT_NE(general, nullptr);
    QList<QWidget*> segments;
    for (AppearanceSegmentButton* segment : general->segments())
        segments << segment;
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(segments[0])->role(), QAccessible::RadioButton);
    // currentNames lists the widgets that report themselves current. At first that is only Light,
    // and after each click it is only the clicked segment.
    EXPECT_EQ(currentNames(segments), QStringList{name(segments[1])});
    for (int index : {2, 0}) {
        QTest::mouseClick(segments[index], Qt::LeftButton);
        EXPECT_EQ(currentNames(segments), QStringList{name(segments[index])});
    }
    // The clicks ended on System, so light is set again for the tab checks and later tests.
    appearance->setMode(AppearanceMode::light);

    EXPECT_EQ(QAccessible::queryAccessibleInterface(tabRows[0])->role(), QAccessible::PageTab);
    // Only the general row is current at first. Clicking feedback moves the current row, and the
    // last click goes back to general.
    EXPECT_EQ(currentNames(tabRows), QStringList{name(view.row(SystemSettingsTab::general))});
    QTest::mouseClick(view.row(SystemSettingsTab::feedback), Qt::LeftButton);
    EXPECT_EQ(currentNames(tabRows), QStringList{name(view.row(SystemSettingsTab::feedback))});
    QTest::mouseClick(view.row(SystemSettingsTab::general), Qt::LeftButton);
}

TEST_F(SystemSettingsTest, ViewShowsTheUserTheTabsAndClosesOnEscape) {
    int closes = 0;
    SystemSettingsView view(stores(), [&] { ++closes; });
    view.resize(760, 620);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The view's minimum size is 640 × 480, which is also the floor the controller places the
    // window at. The sidebar is 200 wide.
    EXPECT_EQ(view.minimumSize(), QSize(640, 480));
    EXPECT_EQ(view.sidebar()->width(), 200);
    EXPECT_EQ(view.sidebarHeader()->text(), QStringLiteral("quorvi"));
    EXPECT_TRUE(view.row(SystemSettingsTab::general)->isSelectedRow());
    EXPECT_NE(qobject_cast<SystemSettingsGeneralPane*>(view.pane()), nullptr);
    // ✕: 8 from the top, 12 from the right, in the 28-high band; its tooltip says Close.
    EXPECT_EQ(view.closeButton()->geometry(), QRect(760 - 12 - 24, 8, 24, 24));
    EXPECT_EQ(view.closeButton()->helpText(), QStringLiteral("Close"));

    QTest::mouseClick(view.row(SystemSettingsTab::feedback), Qt::LeftButton);
    EXPECT_EQ(tabs.selectedTab(), SystemSettingsTab::feedback);
    EXPECT_TRUE(view.row(SystemSettingsTab::feedback)->isSelectedRow());
    EXPECT_FALSE(view.row(SystemSettingsTab::general)->isSelectedRow());
    EXPECT_EQ(view.row(SystemSettingsTab::feedback)->titleLabel()->font().weight(), QFont::DemiBold);
    EXPECT_NE(qobject_cast<SystemSettingsFeedbackPane*>(view.pane()), nullptr);
    // The callback repaints the view in each scheme before the screenshot for that scheme is
    // taken.
    writeSettingsScreenshots(&view, kFolder, QStringLiteral("system-feedback"),
                             [&](ColorScheme scheme) { ColorSchemeAware::apply(&view, scheme); });

    // The dark scheme: window (0.12, 0.12, 0.12), cards white 0.04 over it; light: the light surface.
    for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
        ColorSchemeAware::apply(&view, scheme);
        const QImage picture = view.grab().toImage();
        const QColor background = SystemSettingsColors::windowBackground(scheme);
        auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
                   std::abs(a.blue() - b.blue()) <= 2;
        };
        // The sampled point is 100 in from the left, inside the 200-wide sidebar, and 20 up from
        // the bottom. near allows ±2 per channel for rounding.
        EXPECT_TRUE(near(picture.pixelColor(100, view.height() - 20), background));
        QWidget* card = view.pane()->findChild<QWidget*>(QStringLiteral("sectionCard"));
        ASSERT_NE(card, nullptr);
        // A point 12 in from the card's right edge and 6 down from its top.
        const QPoint inside = card->mapTo(&view, QPoint(card->width() - 12, 6));
        const QColor fill = SystemSettingsColors::sectionFill(scheme);
        const float a = fill.alphaF();
        // The expected pixel is the section fill composited over the window background, each
        // channel fill·a + background·(1 − a). With the dark values above: 1·0.04 + 0.12·0.96 =
        // 0.1552, about 40 of 255.
        const QColor expected = QColor::fromRgbF(fill.redF() * a + background.redF() * (1 - a),
                                                 fill.greenF() * a + background.greenF() * (1 - a),
                                                 fill.blueF() * a + background.blueF() * (1 - a));
        EXPECT_TRUE(near(picture.pixelColor(inside), expected)) << picture.pixelColor(inside).name().toStdString();
    }

    // Hovering a row that is not selected tints it; the selected one keeps its fill.
    QTest::mouseMove(view.row(SystemSettingsTab::update));
    ASSERT_TRUE(waitUntil([&] { return view.row(SystemSettingsTab::update)->isHovered(); }, 10000));
    // The hovered update row takes the light scheme's soft fill. The feedback row stays selected.
    EXPECT_EQ(view.row(SystemSettingsTab::update)->currentFill(), SystemSettingsColors::softFill(ColorScheme::light));

    // Header: "N's quorvi"; a long nickname wraps, never cut.
    signInAs(QStringLiteral("u-1"), QStringLiteral("Ada"), std::nullopt);
    EXPECT_EQ(view.sidebarHeader()->text(), QStringLiteral("Ada's quorvi"));
    const QString longName = QStringLiteral("Augusta Ada King Countess of Lovelace and Analyst");
    auth().logout();
    ASSERT_TRUE(
        waitUntil([&] { return (int(auth().phase().kind())) == (int(AuthStore::Phase::Kind::signedOut)); }, 10000));
    EXPECT_EQ(view.sidebarHeader()->text(), QStringLiteral("quorvi"));
    // The fake clock moves by a second and the auth store is dropped, so the next signInAs
    // bootstraps from the new snapshot, not from the signed-out store.
    fakeNow = fakeNow.addSecs(1);
    authStore.reset();
    signInAs(QStringLiteral("u-2"), longName, std::nullopt);
    // A second view, built after that sign-in with a close callback that does nothing, shows the
    // long-nickname header from the start.
    SystemSettingsView second(stores(), [] {});
    second.resize(760, 620);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    EXPECT_EQ(second.sidebarHeader()->text(), longName + QStringLiteral("'s quorvi"));
    // The header is taller than two lines of its font, so the long name wrapped instead of being
    // cut.
    EXPECT_GT(second.sidebarHeader()->height(), 2 * second.sidebarHeader()->fontMetrics().height());

    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(&view, Qt::Key_Escape);
    // Escape and the close button each call the close callback once, so the count goes 1, then 2.
    EXPECT_EQ(closes, 1);
    QTest::mouseClick(view.closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 2);
}

TEST_F(SystemSettingsTest, ControllerPlacesTheWindowFromTheMainWindow) {
    // No main window: 760 × 620 centred on the primary screen, no mask.
    makeController().show();
    QWidget* window = controller->window();
    ASSERT_NE(window, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPointF centre = QRectF(screen).center();
    // Half of 760 is 380 and half of 620 is 310, so the top-left corner is the available area's
    // centre minus those two amounts.
    EXPECT_EQ(window->geometry(), QRect(qRound(centre.x() - 380), qRound(centre.y() - 310), 760, 620));
    EXPECT_EQ(controller->mask(), nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("设置"));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    controller->close();

    struct Case {
        QRect main;
        QRect expected;
    };
    // The expected sizes are 62% of the main window's width and 82% of its height, floored at 640
    // × 480 and centred on it. 1200 × 800 gives 744 × 656 at (100 + 228, 100 + 72). 800 × 500
    // gives 496 × 410, which is raised to 640 × 480 at (200 + 80, 150 + 10).
    const Case cases[] = {
        {{100, 100, 1200, 800}, {328, 172, 744, 656}},
        {{200, 150, 800, 500}, {280, 160, 640, 480}},
    };
    for (const Case& c : cases) {
        // Each case builds a new main window and a new controller, which destroys the previous
        // ones.
        showMainWindow(c.main);
        makeController().show();
        QWidget* shown = controller->window();
        ASSERT_TRUE(waitUntil([&] { return (shown->geometry()) == (c.expected); }, 10000));
        ASSERT_NE(controller->mask(), nullptr);
        EXPECT_EQ(controller->mask()->parentWidget(), mainWindow.get());
        EXPECT_EQ(controller->mask()->geometry(), mainWindow->rect());
        EXPECT_TRUE(controller->mask()->isVisible());
        EXPECT_EQ(shown->parentWidget(), mainWindow.get());
        // A second show reuses both windows.
        SystemSettingsMaskOverlay* mask = controller->mask();
        controller->show();
        EXPECT_EQ(controller->window(), shown);
        EXPECT_EQ(controller->mask(), mask);
    }

    // The main window resized: the window and the mask follow.
    mainWindow->resize(1000, 700);
    // At 1000 × 700 the width 620 is raised to 640, the height is 700·0.82 = 574, and the mask
    // takes the full 1000 × 700.
    ASSERT_TRUE(waitUntil([&] { return (controller->window()->size()) == (QSize(640, 574)); }, 10000));
    EXPECT_EQ(controller->mask()->size(), QSize(1000, 700));
    // At the smallest width the general pane still fits: no card reaches past the window.
    QApplication::processEvents();
    auto* pane = qobject_cast<SystemSettingsPaneContainer*>(controller->view()->pane());
    ASSERT_NE(pane, nullptr);
    // At 640 wide, no section card's right edge may reach past the window's last column, width −
    // 1.
    for (QWidget* card : pane->findChildren<QWidget*>(QStringLiteral("sectionCard"))) {
        const QRect inWindow(card->mapTo(controller->window(), QPoint(0, 0)), card->size());
        EXPECT_LE(inWindow.right(), controller->window()->width() - 1);
    }
    mainWindow->resize(1200, 800);
    ASSERT_TRUE(waitUntil([&] { return controller->window()->size() == QSize(744, 656); }));
    // The picture of both windows as the user sees them: the dimmed main window with the settings
    // window over it.
    auto* label = new QLabel(QStringLiteral("quorvi — main window"), mainWindow.get());
    // lower() puts the label beneath its siblings, including the mask, so the picture shows
    // main-window content dimmed by the mask.
    label->move(40, 40);
    label->show();
    label->lower();
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/") + kFolder;
    QDir().mkpath(folder);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance->setMode(scheme == ColorScheme::dark ? AppearanceMode::dark : AppearanceMode::light);
        QPalette palette = mainWindow->palette();
        palette.setColor(QPalette::Window, SystemSettingsColors::windowBackground(scheme));
        palette.setColor(QPalette::WindowText, SystemSettingsColors::primaryText(scheme));
        mainWindow->setPalette(palette);
        QApplication::processEvents();
        // The grab of the main window includes its mask child. The settings window is grabbed
        // separately and painted at its offset from the main window.
        QImage picture = mainWindow->grab().toImage();
        QPainter painter(&picture);
        painter.drawPixmap(controller->window()->geometry().topLeft() - mainWindow->geometry().topLeft(),
                           controller->window()->grab());
        painter.end();
        picture.save(QStringLiteral("%1/settings-over-main-window-%2.png")
                         .arg(folder, scheme == ColorScheme::dark ? "dark" : "light"));
    }
}

// By keys: the window opens with the focus on the navigation item of the pane it shows and gives
// it back to the gear when Escape closes it.
TEST_F(SystemSettingsTest, TheKeyboardStartsOnTheShownPanesItemAndReturnsToTheGear) {
    signInAs(QStringLiteral("u-1"), QStringLiteral("Ada"), std::nullopt);
    showMainWindow({100, 100, 1200, 800});
    auto* gear = new HoverIconButton(mainWindow.get());
    gear->setSymbolName(QStringLiteral("gearshape"));
    gear->setHelpText(QStringLiteral("Settings"));
    gear->show();
    SystemSettingsWindowController& c = makeController();
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    // The main window is active as the window manager sees it: no activation of it is still on
    // its way to pull the keyboard back from the settings window.
    const auto mainWindowSettled = [&] {
        // Both Qt and the window manager have to agree that the main window is active before the
        // gear takes focus.
        const auto active = windowManager.activeWindow();
        return mainWindow->isActiveWindow() && active && active->windowId == mainWindow->winId();
    };
    ASSERT_TRUE(waitUntil([&] {
        if (!mainWindowSettled())
            windowManager.activateWindow(mainWindow->winId());
        QTest::qWait(20);
        return mainWindowSettled();
    }));
    gear->setFocus(Qt::TabFocusReason);
    // Two rounds, on update and then on general. Each round must start with focus on the gear and
    // end with focus back on it.
    for (const SystemSettingsTab tab : {SystemSettingsTab::update, SystemSettingsTab::general}) {
        tabs.setSelectedTab(tab);
        ASSERT_TRUE(gear->hasFocus());
        ASSERT_TRUE(showActive(c)) << "reopened within the close delay, the window stays";
        // The window opens with focus on the row of the tab selected before it was shown.
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == c.view()->row(tab); }));
        ASSERT_TRUE(xtest.key(QStringLiteral("Escape")));
        ASSERT_TRUE(waitUntil([&] { return !c.window()->isVisible(); }));
        // Focus returns to the gear only once the window manager has handed activation back to the
        // main window.
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == gear && mainWindowSettled(); }));
    }
}

TEST_F(SystemSettingsTest, ControllerClosesOnEscapeCloseMaskAndSignOut) {
    signInAs(QStringLiteral("u-1"), QStringLiteral("Ada"), std::nullopt);
    showMainWindow({100, 100, 1200, 800});
    // The phase current at creation never closes the window.
    SystemSettingsWindowController& c = makeController();
    EXPECT_EQ(tabs.selectedTab(), SystemSettingsTab::general);
    auto showAndWait = [&] { EXPECT_TRUE(showActive(c)); };
    // A real Escape from the keyboard, wherever the focus is in the window.
    showAndWait();
    XTestDriver xtest;
    ASSERT_TRUE(xtest.key(QStringLiteral("Escape")));
    ASSERT_TRUE(waitUntil([&] { return !c.window()->isVisible(); }));
    // The mask hides together with the window.
    EXPECT_FALSE(c.mask()->isVisible());

    showAndWait();
    QTest::mouseClick(c.view()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(c.window()->isVisible());

    // A reopen keeps the tab.
    showAndWait();
    QTest::mouseClick(c.view()->row(SystemSettingsTab::update), Qt::LeftButton);
    // A click at (20, 20) on the mask, outside the centred settings window, closes it. The update
    // tab chosen just before the click stays selected.
    QTest::mouseClick(c.mask(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(c.window()->isVisible());
    showAndWait();
    EXPECT_EQ(tabs.selectedTab(), SystemSettingsTab::update);
    EXPECT_NE(qobject_cast<SystemSettingsUpdatePane*>(c.view()->pane()), nullptr);

    // "Update now" closes the window before the dialog is presented.
    serveFeed(QStringLiteral("50"), QStringLiteral("1.3.0"));
    auto* pane = qobject_cast<SystemSettingsUpdatePane*>(c.view()->pane());
    QTest::mouseClick(pane->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return pane->installButton() != nullptr; }, 10000));
    std::optional<bool> visibleWhenPresented;
    // The window is the connection's context, so the lambda goes away with the window. The lambda
    // records visibility at the moment the store reports the dialog as presented.
    QObject::connect(&updateStore(), &AppUpdateStore::isDialogPresentedChanged, c.window(),
                     [&] { visibleWhenPresented = c.window()->isVisible(); });
    QTest::mouseClick(pane->installButton(), Qt::LeftButton);
    EXPECT_TRUE(updateStore().isDialogPresented());
    EXPECT_EQ(visibleWhenPresented, false);
    EXPECT_FALSE(c.mask()->isVisible());

    // Signing out closes it.
    showAndWait();
    auth().logout();
    // The timeout is longer than elsewhere because logout waits on the backend before the phase
    // changes.
    ASSERT_TRUE(waitUntil([&] { return !c.window()->isVisible(); }, 20000));
}

TEST_F(SystemSettingsTest, ControllerClosesWhenAnotherClientIsActivatedButNotDuringAResize) {
    showMainWindow({100, 100, 1200, 800});
    SystemSettingsWindowController& c = makeController();
    X11PeerClientProcess peer;
    // A separate X client whose window, once active, deactivates the settings window the way
    // another application would.
    ASSERT_TRUE(peer.start());
    X11ActiveWindowSource windows;
    // Through the window manager, until the peer is in front.
    auto activatePeer = [&] {
        return waitUntil(
            [&] {
                const auto front = windows.activeWindow();
                if (front && front->processId == peer.processId())
                    return true;
                windows.activateWindow(peer.windowId());
                QTest::qWait(50);
                const auto now = windows.activeWindow();
                return now && now->processId == peer.processId();
            },
            5000);
    };

    ASSERT_TRUE(showActive(c));
    // Not at once: 80 ms after the last deactivation.
    QElapsedTimer sinceDeactivation;
    std::optional<qint64> closedAfterMs;
    {
        // The taps exist only inside this block. Each deactivation restarts the timer, and the
        // hide reads how long after the last deactivation it came.
        TestSupport::EventTap deactivations(c.window(), QEvent::WindowDeactivate, [&] { sinceDeactivation.start(); });
        TestSupport::EventTap hides(c.window(), QEvent::Hide, [&] {
            if (sinceDeactivation.isValid())
                closedAfterMs = sinceDeactivation.elapsed();
        });
        ASSERT_TRUE(activatePeer());
        ASSERT_TRUE(waitUntil([&] { return !c.window()->isVisible(); }, 5000));
    }
    ASSERT_TRUE(closedAfterMs.has_value());
    // The hide must not come sooner than a timer of closeDelayMs can fire after the last
    // deactivation.
    EXPECT_GE(*closedAfterMs, TestSupport::shortestTimerWaitMs(SystemSettingsWindowController::closeDelayMs));
    EXPECT_FALSE(c.mask()->isVisible());

    // During a burst of main-window resizes the deactivation does not close it; at the burst's end
    // the window is active again.
    ASSERT_TRUE(showActive(c));
    QTimer burst;
    int step = 0;
    QObject::connect(&burst, &QTimer::timeout, [&] {
        // Every 20 ms the main window's width steps down by 4 from 1200 to 1124 and then wraps
        // back. The first step activates the peer, which deactivates the settings window in the
        // middle of the burst.
        mainWindow->resize(1200 - 4 * (step % 20), 800);
        if (++step == 1)
            windows.activateWindow(peer.windowId());
    });
    // The burst goes on for twenty steps after the deactivation has reached the window, well past
    // the close delay.
    std::optional<int> deactivatedAtStep;
    TestSupport::EventTap deactivation(c.window(), QEvent::WindowDeactivate, [&] {
        if (!deactivatedAtStep)
            deactivatedAtStep = step;
    });
    burst.start(20);
    // Twenty steps at 20 ms each is about 400 ms after the deactivation reached the window.
    ASSERT_TRUE(waitUntil([&] { return deactivatedAtStep && step >= *deactivatedAtStep + 20; }, 10000));
    burst.stop();
    EXPECT_TRUE(c.window()->isVisible());
    // A stall longer than the quiet time ends the resize early: the window is then made active.
    EXPECT_TRUE(
        waitUntil([&] { return c.isMainWindowLiveResizing() || QApplication::activeWindow() == c.window(); }, 5000));
    ASSERT_TRUE(waitUntil([&] { return !c.isMainWindowLiveResizing(); }, 5000));
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == c.window(); }, 5000));
    EXPECT_TRUE(c.window()->isVisible());
}

TEST_F(SystemSettingsTest, EveryPaneHoldsItsTextsInThreeLanguagesAtTheWindowsSizes) {
    signInAs(QStringLiteral("u-20240612-7f3a9c"), QStringLiteral("Ada Lovelace"),
             QStringLiteral("ada.lovelace@example.com"));
    serveFeed(QStringLiteral("50"), QStringLiteral("1.3.0"),
              QStringLiteral("- 修复问题\n- Conversations keep their place when the window is resized"));
    // Runs a check before the window opens, so the update pane is in its available state with
    // notes in both scripts.
    updateStore().checkForUpdates(false);
    ASSERT_TRUE(waitUntil([&] { return updateStore().hasAvailableUpdate(); }, 10000));
    // The window's first size comes from the main window at its smallest (980 × 640).
    showMainWindow({100, 100, 980, 640});
    SystemSettingsWindowController& c = makeController();
    ASSERT_TRUE(showActive(c));
    // 980·0.62 = 607.6 is raised to the 640 floor, and 640·0.82 = 524.8 rounds to 525.
    ASSERT_EQ(c.window()->size(), QSize(640, 525));

    QList<WindowFit::Case> cases;
    for (SystemSettingsTab tab : SystemSettingsTabs::all()) {
        WindowFit::Screen screen;
        screen.name = QStringLiteral("settings-window-") + SystemSettingsTabs::rawValue(tab);
        screen.folder = kFolder;
        screen.window = c.window();
        screen.sizes = {{QStringLiteral("smallest"), {640, 480}}, {QStringLiteral("first"), {640, 525}}};
        screen.localization = localization.get();
        screen.applyScheme = [&](ColorScheme scheme) {
            appearance->setMode(scheme == ColorScheme::dark ? AppearanceMode::dark : AppearanceMode::light);
        };
        // The tab is captured by value because the lambda is run after this iteration's variable
        // is gone.
        screen.prepare = [&, tab] {
            if (!c.window()->isVisible())
                c.show();
            tabs.setSelectedTab(tab);
        };
        // The user id is cut in the middle by design.
        screen.options.elided = {QStringLiteral("MiddleElidedText")};
        screen.pictureSize = QStringLiteral("first");
        screen.pictureChinese = true;
        cases += WindowFit::run(screen);
    }
    EXPECT_EQ(WindowFit::problemCount(cases), 0) << WindowFit::describe(cases).toStdString();
    // 4 tabs × 2 sizes, times 6 for three languages in two schemes, gives 48 cases.
    EXPECT_EQ(cases.size(), 4 * 2 * 3 * 2);
}

// A row is never narrower than the widest piece of its texts that a line may not split, and the
// line-break rules keep an opening bracket with the character after it and a closing one with
// the character before.
TEST(SystemSettingsRowTest, KeepsRoomForWhatALineMayNotSplit) {
    struct Case {
        QString text, unsplit;
    };
    // An opening corner bracket may not end a line, so it stays with the character after it, and
    // that pair is the piece that cannot split. In the English case the piece is the longest word.
    const Case cases[] = {
        {QStringLiteral("「添加」"), QStringLiteral("「添")},
        {QStringLiteral("Open the configuration"), QStringLiteral("configuration")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        auto* texts = new QWidget;
        auto* label = new QLabel(c.text, texts);
        label->setWordWrap(true);
        (new QVBoxLayout(texts))->addWidget(label);
        auto* control = new QWidget;
        // A 1 × 1 control leaves the minimum width to the texts alone.
        control->setFixedSize(1, 1);
        // 36 is the gap between texts and control, the same gap the side-by-side layout checks as
        // at least 36.
        SystemSettingsRow row(texts, control, 36, Qt::AlignTop);
        EXPECT_GE(row.minimumSizeHint().width(), QFontMetricsF(label->font()).horizontalAdvance(c.unsplit));
    }
}

// Texts that change while the row is hidden (a language switched with the window closed) are
// measured again when it shows, though the row keeps what it measured: a word too long to leave
// the control beside it puts the control under the texts, and the row grows to hold both.
TEST(SystemSettingsRowTest, ARowShownAgainMeasuresTheTextsThatChangedWhileHidden) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* texts = new QWidget;
    auto* label = new QLabel(QStringLiteral("Short"), texts);
    label->setWordWrap(true);
    (new QVBoxLayout(texts))->addWidget(label);
    auto* control = new QWidget;
    control->setFixedSize(120, 24);
    auto* row = new SystemSettingsRow(texts, control, 36, Qt::AlignTop);
    column->addWidget(row);
    column->addStretch(1);
    window.resize(400, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Waits until the row is laid out side by side, with the control's right edge at the row's
    // width − 1.
    ASSERT_TRUE(waitUntil([&] { return control->geometry().right() == row->width() - 1; }));
    EXPECT_FALSE(row->isStacked());

    window.hide();
    // The text changes while the window is hidden, and the new word is far too long to leave room
    // for a 120-wide control in a 400-wide window.
    label->setText(QStringLiteral("Autostartconfigurationdirectorywithoutanyroomtospare"));
    window.show();
    EXPECT_TRUE(waitUntil([&] {
        return row->isStacked() && control->geometry().top() > texts->geometry().bottom() &&
               row->height() >= control->geometry().bottom() + 1;
    })) << row->height()
        << " " << control->geometry().top() << " " << texts->geometry().bottom();
}

TEST_F(SystemSettingsTest, AControlThatLeavesItsTextsTooLittleRoomGoesUnderThem) {
    SystemSettingsView view(stores(), [] {});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    struct Case {
        QSize window;
        AppLanguage language;
        bool appearanceStacked;
    };
    // At the window's first size the appearance segments leave the English texts too little
    // room; a wide window keeps every control at the trailing edge.
    const Case cases[] = {
        {{640, 525}, AppLanguage::en, true},     {{640, 525}, AppLanguage::ja, true},
        {{640, 525}, AppLanguage::zhHans, true}, {{1000, 700}, AppLanguage::en, false},
        {{1000, 700}, AppLanguage::ja, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(AppLanguages::rawValue(c.language).toStdString() + " " + std::to_string(c.window.width()));
        localization->setLanguage(c.language);
        view.resize(c.window);
        ASSERT_TRUE(waitUntil([&] { return view.size() == c.window; }));
        ASSERT_TRUE(WindowFit::settle(&view));
        auto* pane = qobject_cast<SystemSettingsGeneralPane*>(view.pane());
        ASSERT_NE(pane, nullptr);
        const QList<SystemSettingsRow*> rows = pane->findChildren<SystemSettingsRow*>();
        // The general pane has four rows. rows[0] is the row whose stacking each case sets in
        // appearanceStacked.
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(rows[0]->isStacked(), c.appearanceStacked);
        for (SystemSettingsRow* row : rows) {
            const QRect texts = row->texts()->geometry();
            const QRect control = row->control()->geometry();
            if (row->isStacked()) {
                // Under the texts, at their leading edge; the texts take the whole width.
                EXPECT_EQ(control.left(), 0);
                // When stacked, stackedSpacing separates the bottom of the texts from the top of
                // the control.
                EXPECT_EQ(control.top(), texts.bottom() + 1 + SystemSettingsRow::stackedSpacing);
                EXPECT_EQ(texts.width(), row->width());
            } else {
                // At the trailing edge, at least 36 from texts that have the room they need.
                EXPECT_EQ(control.right(), row->width() - 1);
                EXPECT_GE(control.left() - texts.right() - 1, 36);
                // textRoomNeeded is the width the texts need, so side by side they are never
                // squeezed below it.
                EXPECT_GE(texts.width(), row->textRoomNeeded());
            }
            // The row is as high as what it holds.
            EXPECT_GE(row->height(), std::max(texts.bottom(), control.bottom()) + 1);
        }
        // Every card inside the pane, and the language menu above the fold.
        const QRect viewport = pane->scrollArea()->viewport()->rect();
        for (QWidget* card : pane->findChildren<QWidget*>(QStringLiteral("sectionCard"))) {
            // Cards are mapped into the scroll area's viewport. A right edge past the viewport
            // means the pane is wider than the window at that size.
            const QRect inViewport(card->mapTo(pane->scrollArea()->viewport(), QPoint(0, 0)), card->size());
            EXPECT_LE(inViewport.right(), viewport.right());
        }
        const QRect menu(pane->languageButton()->mapTo(pane->scrollArea()->viewport(), QPoint(0, 0)),
                         pane->languageButton()->size());
        EXPECT_TRUE(viewport.contains(menu));
    }
}

}  // namespace

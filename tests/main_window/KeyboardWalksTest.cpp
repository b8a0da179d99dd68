// The main window by keys alone, judged by its pixels: Tab walks the login card and the sidebar
// with its header, each step with exactly one control marked in a colour that stands out at
// least 3:1, in both schemes; Return and Space press what has the focus. Keys go through XTest.
#include "FocusWalk.h"
#include "MainViewFixture.h"
#include "config/AppLanguage.h"
#include "config/ApplicationPalette.h"
#include "main_window/AuthGateView.h"
#include "main_window/LoginBottomBar.h"
#include "main_window/LoginLinkButton.h"
#include "main_window/MainSidebarBrandButton.h"
#include "main_window/MainSidebarColumn.h"
#include "main_window/MainSidebarNavigationRow.h"
#include "main_window/MainSidebarSessionRow.h"
#include "main_window/MainWindowLinks.h"
#include "main_window/SignInButton.h"
#include "main_window/ZumvelLoginView.h"
#include "settings/model/ChatTopBar.h"
#include "settings/model/ChatTopBarCircleButton.h"
#include "settings/model/ChatTopBarIconButton.h"
#include "ui_kit/HoverIconButton.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>
#include <functional>

using ConversationTest::waitUntil;
using namespace MainWindowTest;

namespace {

const struct {
    AppLanguage language;
    const char* name;
} kLanguages[] = {{AppLanguage::en, "en"}, {AppLanguage::ja, "ja"}};

class KeyboardWalksTest : public MainViewFixture {
protected:
    void TearDown() override {
        gate.reset();
        ApplicationPalette::apply(ColorScheme::light);
        MainViewFixture::TearDown();
    }

    bool activate(QWidget* top) {
        top->activateWindow();
        return waitUntil([&] { return top->isActiveWindow(); });
    }

    // Walks with Tab from `start` (given the focus as Tab would) until the focus leaves `within`
    // or comes back to `start`; every step's grab of `window` must show one mark, on the focused
    // control. Returns the controls walked in order, `start` first.
    QList<QWidget*> walk(QWidget* window, ColorScheme scheme, QWidget* start,
                         const std::function<bool(QWidget*)>& within,
                         const std::function<void(QWidget*, const QImage&)>& atStep = {}) {
        // The scheme's palette has reached the controls (the mark's colour is chosen against it).
        EXPECT_TRUE(waitUntil([&] { return FocusWalk::paletteIsDark(start) == (scheme == ColorScheme::dark); }));
        // A key first, so that the mark follows the keyboard.
        EXPECT_TRUE(FocusWalk::keysDrive(xtest, start));
        // The focus on `start` as Tab gives it, and kept there once the events waiting (a request
        // of the composer for the focus, say) have run.
        EXPECT_TRUE(waitUntil([&] {
            if (!start->hasFocus())
                start->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            return start->hasFocus() && KeyboardFocus::markShown(start);
        })) << FocusWalk::describe(start).toStdString();
        QList<QWidget*> walked;
        QWidget* focused = start;
        for (int step = 0; step < 40 && focused && within(focused); ++step) {
            if (walked.contains(focused))
                break;
            walked << focused;
            const QImage image = window->grab().toImage();
            const QString problem = FocusWalk::markProblem(image, window, focused);
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            if (atStep)
                atStep(focused, image);
            focused = FocusWalk::step(xtest, QStringLiteral("Tab"));
        }
        walkEnd = focused;
        return walked;
    }

    static QList<QWidget*> only(const QList<QWidget*>& walked, const QList<QWidget*>& wanted) {
        QList<QWidget*> kept;
        for (QWidget* widget : walked)
            if (wanted.contains(widget))
                kept << widget;
        return kept;
    }

    static QStringList names(const QList<QWidget*>& widgets) {
        QStringList out;
        for (QWidget* widget : widgets)
            out << FocusWalk::describe(widget);
        return out;
    }

    AuthGateView& showGate() {
        gate = std::make_unique<AuthGateView>(AuthGateView::Services{auth(), AuthGateView::makeMainAppView(services()),
                                                                     [](const QUrl&) {}, [](QWidget*) {}});
        EXPECT_TRUE(showWindow(*gate, {980, 640}));
        return *gate;
    }

    ZumvelLoginView* login() const { return gate ? qobject_cast<ZumvelLoginView*>(gate->currentScreen()) : nullptr; }

    XTestDriver xtest;
    std::unique_ptr<AuthGateView> gate;
    QWidget* walkEnd = nullptr;  // where the last walk left the focus
};

// The login card: Tab walks the two sign-in buttons, the agreement's two links and the legal
// bar's two links in reading order and back to the first; Return and Space press them; a busy
// sign-in's Cancel is reached and pressed the same way.
TEST_F(KeyboardWalksTest, TheLoginCardByKeysAloneWithOneVisibleMark) {
    ASSERT_TRUE(xtest.isOpen());
    showGate();
    ASSERT_TRUE(waitUntil([&] { return login() != nullptr; }, 20000));
    ZumvelLoginView& view = *login();
    ASSERT_TRUE(activate(gate.get()));
    const QList<QWidget*> expected = {view.googleButton(),
                                      view.appleButton(),
                                      view.termsLink(),
                                      view.privacyLink(),
                                      view.bottomBar()->privacyLink(),
                                      view.bottomBar()->termsLink()};
    for (const auto& language : kLanguages) {
        localization->setLanguage(language.language);
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            SCOPED_TRACE(std::string(language.name) + (scheme == ColorScheme::dark ? " dark" : " light"));
            ApplicationPalette::apply(scheme);
            gate->setColorScheme(scheme);
            const QList<QWidget*> walked = walk(
                gate.get(), scheme, view.googleButton(), [&](QWidget* w) { return view.isAncestorOf(w); },
                [&](QWidget* focused, const QImage& image) {
                    if (focused == view.appleButton()) {
                        EXPECT_TRUE(FocusWalk::saveScreenshot(
                            image, QStringLiteral("main_window"),
                            QStringLiteral("login-focus-apple-") + QLatin1String(language.name),
                            scheme == ColorScheme::dark));
                    }
                });
            EXPECT_EQ(names(walked), names(expected));
        }
    }
    localization->setLanguage(AppLanguage::zhHans);
    ApplicationPalette::apply(ColorScheme::light);
    gate->setColorScheme(ColorScheme::light);

    // Return and Space open the links.
    LinkRecorder links;
    const auto focusOn = [&](QWidget* target) {
        for (int step = 0; step < 12 && !target->hasFocus(); ++step)
            FocusWalk::step(xtest, QStringLiteral("Tab"));
        return target->hasFocus();
    };
    ASSERT_TRUE(focusOn(view.termsLink()));
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return links.opened.size() == 1; }));
    ASSERT_TRUE(focusOn(view.bottomBar()->privacyLink()));
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return links.opened.size() == 2; }));
    EXPECT_EQ(links.opened, (QList<QUrl>{MainWindowLinks::termsOfServiceURL(), MainWindowLinks::privacyPolicyURL()}));

    // Return on Google starts a sign-in that waits for the browser; the keyboard goes to its
    // Cancel, the way out (not on to the agreement's link, which a second Return would open),
    // marked, and pressed with Space; then back to Google.
    browser.follow = false;
    ASSERT_TRUE(focusOn(view.googleButton()));
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return auth().isBusy() && view.cancelButton()->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return view.cancelButton()->hasFocus(); }))
        << "the keyboard is on " << FocusWalk::describe(QApplication::focusWidget()).toStdString();
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        ApplicationPalette::apply(scheme);
        gate->setColorScheme(scheme);
        ASSERT_TRUE(focusOn(view.cancelButton()));
        ASSERT_TRUE(
            waitUntil([&] { return FocusWalk::paletteIsDark(view.cancelButton()) == (scheme == ColorScheme::dark); }));
        const QString problem = FocusWalk::markProblem(gate->grab().toImage(), gate.get(), view.cancelButton());
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return !auth().isBusy(); }));
    EXPECT_TRUE(view.googleButton()->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return view.googleButton()->hasFocus(); }));
}

// The sidebar and the header: from the brand Tab walks the navigation, the session list (one
// stop), the gear and Feedback, then the header's collapse, new chat and pop-out, each with the
// one mark; Return and Space press them.
TEST_F(KeyboardWalksTest, TheSidebarAndHeaderByKeysAloneWithOneVisibleMark) {
    ASSERT_TRUE(xtest.isOpen());
    MainAppView& main = makeView();
    // The newer first: its row is made first, so the rows' widgets are not in list order.
    const QUuid newer = addSession(QStringLiteral("Quarterly plan"), 5);
    const QUuid older = addSession(QStringLiteral("Release notes"), 20);
    MainSidebarColumn* sidebar = main.sidebar();
    ASSERT_TRUE(waitUntil([&] { return sidebar->sessionRow(older) && sidebar->sessionRow(newer); }));
    ASSERT_TRUE(activate(window.get()));
    ASSERT_TRUE(waitUntil([&] {
        const QWidget* focused = QApplication::focusWidget();
        return focused && focused->objectName() == QStringLiteral("composerTextEditor");
    }));

    QList<QWidget*> expected;
    for (MainSidebarItem item : MainSidebarItems::all())
        expected << sidebar->navigationRow(item);
    expected << sidebar->sessionRow(newer) << sidebar->settingsButton()
             << sidebar->feedbackButton() << main.sidebarToggleButton() << main.newChatButton() << main.detachButton();
    // Everything in the sidebar and the header, up to the conversation.
    const auto inChrome = [&](QWidget* w) {
        return sidebar->isAncestorOf(w) || main.topBar()->isAncestorOf(w) || main.sidebarToggleButton() == w ||
               main.newChatButton() == w || main.detachButton() == w;
    };
    for (const auto& language : kLanguages) {
        localization->setLanguage(language.language);
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            SCOPED_TRACE(std::string(language.name) + (scheme == ColorScheme::dark ? " dark" : " light"));
            setScheme(scheme);
            const QList<QWidget*> walked = walk(
                window.get(), scheme, sidebar->brandButton(), inChrome, [&](QWidget* focused, const QImage& image) {
                    if (focused == sidebar->settingsButton()) {
                        EXPECT_TRUE(FocusWalk::saveScreenshot(
                            image, QStringLiteral("main_window"),
                            QStringLiteral("main-sidebar-focus-gear-") + QLatin1String(language.name),
                            scheme == ColorScheme::dark));
                    }
                });
            EXPECT_EQ(names(only(walked, expected)), names(expected))
                << names(walked).join(", ").toStdString() << " then " << FocusWalk::describe(walkEnd).toStdString();
        }
    }
    localization->setLanguage(AppLanguage::zhHans);
    setScheme(ColorScheme::light);

    // Shift+Tab from the gear goes back into the list, on the row the keys were on, then out of it.
    FocusWalk::keysDrive(xtest, sidebar->settingsButton());
    sidebar->settingsButton()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(FocusWalk::step(xtest, QStringLiteral("shift+Tab")), sidebar->sessionRow(newer));
    EXPECT_EQ(FocusWalk::step(xtest, QStringLiteral("shift+Tab")),
              sidebar->navigationRow(MainSidebarItems::all().last()));

    // Return and Space press what has the focus.
    const auto focusOn = [&](QWidget* target) {
        FocusWalk::keysDrive(xtest, sidebar->brandButton());
        sidebar->brandButton()->setFocus(Qt::TabFocusReason);
        for (int step = 0; step < 20 && !target->hasFocus(); ++step)
            FocusWalk::step(xtest, QStringLiteral("Tab"));
        return target->hasFocus();
    };
    ASSERT_TRUE(focusOn(sidebar->navigationRow(MainSidebarItem::operation)));
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return main.selectionID() == QStringLiteral("operation"); }));
    ASSERT_TRUE(focusOn(sidebar->sessionRow(newer)));
    ASSERT_EQ(FocusWalk::step(xtest, QStringLiteral("Down")), sidebar->sessionRow(older));
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() == older; }));
    ASSERT_TRUE(focusOn(sidebar->settingsButton()));
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return settingsShown == 1; }));
    ASSERT_TRUE(focusOn(sidebar->feedbackButton()));
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return feedbackOpened.size() == 1; }));
}

// The session history is one stop of the window's Tab chain, as a list box is: Tab lands on the
// open session's row, or on the row the keys were on last, and goes on out of the list from there;
// Up, Down, Home and End move between the rows (each with the one mark), Left and Right nowhere.
TEST_F(KeyboardWalksTest, TheHistoryIsOneTabStopWithTheArrowsWithin) {
    ASSERT_TRUE(xtest.isOpen());
    MainAppView& main = makeView();
    QList<QUuid> ids;  // newest first, as the list shows them
    for (const char* title : {"Quarterly plan", "Release notes", "旅行计划", "Team lunch"})
        ids.append(addSession(QString::fromUtf8(title), 5 + 10 * int(ids.size())));
    MainSidebarColumn* sidebar = main.sidebar();
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(ids.cbegin(), ids.cend(), [&](const QUuid& id) { return sidebar->sessionRow(id); });
    }));
    ASSERT_EQ(sidebar->sessionList()->keyAt(0), ids[0]) << "the rows are not newest first";
    main.setSelectionID(QStringLiteral("session:") + ids[1].toString(QUuid::WithoutBraces));
    ASSERT_TRUE(waitUntil([&] { return state->activeSessionID() == ids[1]; }));
    ASSERT_TRUE(activate(window.get()));
    QWidget* lastPage = sidebar->navigationRow(MainSidebarItems::all().last());
    ASSERT_TRUE(FocusWalk::keysDrive(xtest, lastPage));
    lastPage->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return lastPage->hasFocus(); }));

    const auto row = [&](int index) -> QWidget* { return sidebar->sessionRow(ids[index]); };
    const struct {
        const char* key;
        std::function<QWidget*()> lands;
    } steps[] = {
        {"Tab", [&] { return row(1); }},  // the open session
        {"Tab", [&] { return sidebar->settingsButton(); }},
        {"shift+Tab", [&] { return row(1); }},
        {"Down", [&] { return row(2); }},
        {"Down", [&] { return row(3); }},
        {"Down", [&] { return row(3); }},  // the last: nothing moves
        {"Right", [&] { return row(3); }},
        {"Home", [&] { return row(0); }},
        {"Up", [&] { return row(0); }},  // the first: nothing moves
        {"Left", [&] { return row(0); }},
        {"End", [&] { return row(3); }},
        {"Up", [&] { return row(2); }},
        {"shift+Tab", [&] { return lastPage; }},
        {"Tab", [&] { return row(2); }},  // where the keys were
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        QWidget* expected = step.lands();
        ASSERT_NE(expected, nullptr);
        ASSERT_TRUE(xtest.key(QString::fromUtf8(step.key)));
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == expected; }))
            << "the focus is on " << FocusWalk::describe(QApplication::focusWidget()).toStdString() << ", not "
            << FocusWalk::describe(expected).toStdString();
        QString problem;
        EXPECT_TRUE(waitUntil([&] {
            problem = FocusWalk::markProblem(window->grab().toImage(), window.get(), QApplication::focusWidget());
            return problem.isEmpty();
        })) << problem.toStdString();
    }
    // Nothing opened another session: only Return or Space does.
    EXPECT_EQ(state->activeSessionID(), ids[1]);
}

// The model and operation pages, round the whole window with Tab from the brand: every control
// that takes the focus shows the one mark of the window, in both schemes (a text field shows its
// caret instead), and the walk comes back to the brand. The home page's controls have walks of
// their own (the sidebar's above, the composer's and the conversation's with their views).
TEST_F(KeyboardWalksTest, EveryPageOfTheMainWindowShowsOneMarkAtEachStep) {
    ASSERT_TRUE(xtest.isOpen());
    MainAppView& main = makeView();
    addSession(QStringLiteral("Release notes"), 20);
    ASSERT_TRUE(activate(window.get()));
    QWidget* brand = main.sidebar()->brandButton();
    // The step of each page whose picture is kept.
    const QHash<QString, QString> pictures = {
        {QStringLiteral("providerCard.openai"), QStringLiteral("main-model-focus-card")},
        {QStringLiteral("controlCommandZCard"), QStringLiteral("main-operation-focus-hotkey")}};
    for (const char* page : {"model", "operation"}) {
        main.setSelectionID(QString::fromLatin1(page));
        for (const auto& language : kLanguages)
            for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                SCOPED_TRACE(std::string(page) + " " + language.name +
                             (scheme == ColorScheme::dark ? " dark" : " light"));
                localization->setLanguage(language.language);
                setScheme(scheme);
                ASSERT_TRUE(FocusWalk::keysDrive(xtest, brand));
                ASSERT_TRUE(waitUntil([&] {
                    if (!brand->hasFocus())
                        brand->setFocus(Qt::TabFocusReason);
                    QCoreApplication::processEvents();
                    return brand->hasFocus() && KeyboardFocus::markShown(brand) &&
                           FocusWalk::paletteIsDark(brand) == (scheme == ColorScheme::dark);
                }));
                QList<QWidget*> walked;
                QWidget* focused = brand;
                for (int step = 0; step < 80 && focused && !walked.contains(focused); ++step) {
                    walked << focused;
                    const bool textField = qobject_cast<QPlainTextEdit*>(focused) ||
                                           qobject_cast<QTextEdit*>(focused) || qobject_cast<QLineEdit*>(focused);
                    if (!textField) {
                        const QImage image = window->grab().toImage();
                        const QString problem = FocusWalk::markProblem(image, window.get(), focused);
                        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
                        if (pictures.contains(focused->objectName())) {
                            EXPECT_TRUE(FocusWalk::saveScreenshot(
                                image, QStringLiteral("main_window"),
                                pictures.value(focused->objectName()) + u'-' + QLatin1String(language.name),
                                scheme == ColorScheme::dark));
                        }
                    }
                    focused = FocusWalk::step(xtest, qobject_cast<QPlainTextEdit*>(focused) ? QStringLiteral("ctrl+Tab")
                                                                                            : QStringLiteral("Tab"));
                }
                EXPECT_EQ(focused, brand) << "the walk ends on " << FocusWalk::describe(focused).toStdString()
                                          << " after " << names(walked).join(", ").toStdString();
            }
    }
    localization->setLanguage(AppLanguage::zhHans);
    setScheme(ColorScheme::light);
}

}  // namespace

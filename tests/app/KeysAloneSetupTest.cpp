// The journeys of setting up by keys alone, through the main window as the application builds it
// (the sign-in gate whose signed-in screen is the main view, over the real stores, the sign-in
// stand-ins and the real local backend): sign in, configure a provider, attach a file and pick a
// chat target. Every key is a real key event through XTest; the test only watches where the
// focus goes and what the stores hold, and waits for it.
#include "FocusMarkProbe.h"
#include "MainViewFixture.h"
#include "WidgetTestSupport.h"
#include "XTestDriver.h"
#include "app/FloatingPanelWindow.h"
#include "config/LocalizationManager.h"
#include "conversation_view/AttachmentChip.h"
#include "floating_panel/ComposerControlButton.h"
#include "floating_panel/ComposerTargetMenu.h"
#include "floating_panel/FloatingPanelComposerView.h"
#include "main_window/AuthGateView.h"
#include "main_window/MainAppView.h"
#include "main_window/MainSidebarColumn.h"
#include "main_window/MainSidebarNavigationRow.h"
#include "main_window/SignInButton.h"
#include "main_window/ZumvelLoginView.h"
#include "settings/model/FieldLineEdit.h"
#include "settings/model/ModelConfigSheet.h"
#include "settings/model/ModelSettingsView.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/ToggleSwitch.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>

#include <algorithm>
#include <functional>
#include <string>

using ConversationTest::spin;
using ConversationTest::waitUntil;
using TestSupport::describe;
using TestSupport::openFileDialog;

namespace {

class KeysAloneSetupTest : public MainViewFixture {
protected:
    void TearDown() override {
        if (QFileDialog* dialog = openFileDialog())
            dialog->reject();
        gate.reset();
        MainViewFixture::TearDown();
    }

    // The main window as the application makes it, shown and active.
    AuthGateView& showMainWindow() {
        gate = std::make_unique<AuthGateView>(AuthGateView::Services{auth(), AuthGateView::makeMainAppView(services()),
                                                                     [](const QUrl&) {}, [](QWidget*) {}});
        EXPECT_TRUE(MainWindowTest::showWindow(*gate, {1180, 760}));
        // As a start from the desktop does: the window manager here activates a new window only
        // when asked.
        gate->activateWindow();
        EXPECT_TRUE(waitUntil([&] { return gate->isActiveWindow(); }));
        return *gate;
    }
    MainAppView* mainView() const { return gate ? qobject_cast<MainAppView*>(gate->currentScreen()) : nullptr; }

    // Signed in as an earlier run left it: the main view, with the keyboard in its composer.
    MainAppView* signedIn() {
        storeSession(kUser, 3600, true, QStringLiteral("refresh-1"));
        showMainWindow();
        EXPECT_TRUE(waitUntil([&] { return mainView() != nullptr; }));
        EXPECT_TRUE(waitUntil([&] { return inComposer(); })) << describe(QApplication::focusWidget());
        return mainView();
    }

    // The keyboard is in the main view's composer.
    bool inComposer() const {
        const QWidget* focused = QApplication::focusWidget();
        return focused && mainView() && focused->objectName() == QStringLiteral("composerTextEditor") &&
               mainView()->isAncestorOf(focused) && focused->isActiveWindow();
    }

    // Moves the focus one step (forward or back) with the keys a user has for it: Tab and
    // Shift+Tab, with Ctrl in the composer, where Tab types. Waits until the focus moved.
    ::testing::AssertionResult step(bool forward) {
        QWidget* before = QApplication::focusWidget();
        const bool inEditor = before && before->objectName() == QStringLiteral("composerTextEditor");
        const QString key = QString(inEditor ? "ctrl+" : "") + (forward ? "Tab" : "shift+Tab");
        if (!xtest.key(key))
            return ::testing::AssertionFailure() << "no key " << key.toStdString();
        if (!waitUntil([&] { return QApplication::focusWidget() != before; }))
            return ::testing::AssertionFailure()
                   << key.toStdString() << " left the focus on " << describe(QApplication::focusWidget());
        return ::testing::AssertionSuccess();
    }
    // Steps until the focus is where `reached` says, at most `limit` steps.
    ::testing::AssertionResult walkTo(bool forward, const std::function<bool(QWidget*)>& reached, int limit = 80) {
        std::string walked;
        for (int i = 0; i < limit; ++i) {
            if (QWidget* focused = QApplication::focusWidget(); focused && reached(focused))
                return ::testing::AssertionSuccess();
            walked += describe(QApplication::focusWidget()) + ", ";
            if (::testing::AssertionResult moved = step(forward); !moved)
                return moved;
        }
        return ::testing::AssertionFailure() << "never reached, walked: " << walked;
    }
    static std::function<bool(QWidget*)> named(const QString& name) {
        return [name](QWidget* widget) { return widget->objectName() == name; };
    }
    ::testing::AssertionResult press(const QString& key) {
        return xtest.key(key) ? ::testing::AssertionSuccess()
                              : ::testing::AssertionFailure() << "no key " << key.toStdString();
    }
    // Types plain text key by key, waiting until the focused field shows each character.
    ::testing::AssertionResult type(const QString& text, const std::function<QString()>& shown) {
        for (QChar c : text) {
            QString key;
            if (c.isLower() || c.isDigit())
                key = c;
            else if (c.isUpper())
                key = QStringLiteral("shift+") + c.toLower();
            else if (c == u'-')
                key = QStringLiteral("minus");
            else if (c == u'_')
                key = QStringLiteral("shift+underscore");
            else if (c == u'.')
                key = QStringLiteral("period");
            else if (c == u'/')
                key = QStringLiteral("slash");
            else
                return ::testing::AssertionFailure() << "no key for " << QString(c).toStdString();
            const qsizetype before = shown().size();
            if (!xtest.key(key) || !waitUntil([&] { return shown().size() > before; }))
                return ::testing::AssertionFailure() << "the field never showed " << QString(c).toStdString()
                                                     << ", it shows \"" << shown().toStdString() << "\"";
        }
        return ::testing::AssertionSuccess();
    }

    // Attaches the file through the composer's "+" and Qt's file dialog, by keys alone, and
    // waits until its chip shows.
    ::testing::AssertionResult attachByKeys(MainAppView* view, const QString& path,
                                            const std::function<void(QFileDialog*)>& opened = {}) {
        const qsizetype before = state->attachments().size();
        if (::testing::AssertionResult reached = walkTo(true, named(QStringLiteral("composerImportButton")), 20);
            !reached)
            return reached;
        if (!press(QStringLiteral("Return")))
            return ::testing::AssertionFailure() << "no Return";
        QFileDialog* dialog = nullptr;
        if (!waitUntil([&] { return (dialog = openFileDialog()) && dialog->isActiveWindow(); }, 10000))
            return ::testing::AssertionFailure() << "no file dialog opened";
        if (opened)
            opened(dialog);
        auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!fileName || !waitUntil([&] { return fileName->hasFocus(); }))
            return ::testing::AssertionFailure() << "the name field has no focus";
        if (::testing::AssertionResult typed = type(path, [&] { return fileName->text(); }); !typed)
            return typed;
        // The name completes in a list under the field first: Escape closes the list, Return then
        // takes the file.
        if (!waitUntil([] { return QApplication::activePopupWidget() != nullptr; }))
            return ::testing::AssertionFailure() << "no completion";
        press(QStringLiteral("Escape"));
        if (!waitUntil([] { return QApplication::activePopupWidget() == nullptr; }))
            return ::testing::AssertionFailure() << "the completion stayed";
        press(QStringLiteral("Return"));
        if (!waitUntil([] { return openFileDialog() == nullptr; }))
            return ::testing::AssertionFailure() << "Return did not take the file";
        if (!waitUntil([&] { return state->attachments().size() == before + 1; }) ||
            !waitUntil([&] { return visibleChips(view).size() == before + 1; }))
            return ::testing::AssertionFailure() << "no chip in the composer";
        return ::testing::AssertionSuccess();
    }
    static QList<AttachmentChip*> visibleChips(MainAppView* view) {
        QList<AttachmentChip*> chips = view->findChildren<AttachmentChip*>();
        chips.removeIf([](AttachmentChip* chip) { return !chip->isVisible(); });
        return chips;
    }
    // The window shows the keyboard's mark, on the focused control and nowhere else.
    ::testing::AssertionResult markOnFocus() {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || !gate || !gate->isAncestorOf(focused))
            return ::testing::AssertionFailure() << "the focus is on " << describe(focused);
        const FocusMarkProbe mark = probeFocusMark(gate->grab().toImage(), KeyboardFocus::markColor(focused));
        const QRect area(focused->mapTo(gate.get(), QPoint(0, 0)), focused->size());
        if (mark.pixels < 20 || !area.adjusted(-3, -3, 3, 3).contains(mark.bounds))
            return ::testing::AssertionFailure() << mark.pixels << " marked pixels, not on " << describe(focused);
        return ::testing::AssertionSuccess();
    }

    XTestDriver xtest;
    std::unique_ptr<AuthGateView> gate;
};

// From the login card with Tab and Return only: the Apple button starts a sign-in, which ends
// signed in with the keyboard in the composer, where the next keys type the question.
TEST_F(KeysAloneSetupTest, SignInByKeysEndsWithTheKeyboardInTheComposer) {
    ASSERT_TRUE(xtest.isOpen());
    browser.follow = true;
    showMainWindow();
    ASSERT_TRUE(waitSettled());
    ZumvelLoginView* login = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (login = qobject_cast<ZumvelLoginView*>(gate->currentScreen())) != nullptr; }));
    ASSERT_TRUE(walkTo(
        true, [&](QWidget* widget) { return widget == login->appleButton(); }, 10));
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return mainView() != nullptr; }, 20000)) << "the sign-in never ended";
    EXPECT_EQ(auth().phase().kind(), AuthStore::Phase::Kind::signedIn);
    ASSERT_TRUE(waitUntil([&] { return inComposer(); })) << describe(QApplication::focusWidget());
    ASSERT_TRUE(type(QStringLiteral("hello"), [&] { return state->questionInput(); }));
    EXPECT_EQ(state->questionInput(), QStringLiteral("hello"));
}

// From the composer to the model page through the sidebar, a provider's card, its key typed in
// the sheet, a model turned on with Space and Return on that switch, which saves: the provider
// is configured with the key in the keyring and that model, and the keyboard is back on the
// provider's card.
TEST_F(KeysAloneSetupTest, ConfigureAProviderByKeysAndComeBackToItsCard) {
    ASSERT_TRUE(xtest.isOpen());
    MainAppView* view = signedIn();
    ASSERT_TRUE(view);
    const QString providerID = QStringLiteral("deepseek");
    ASSERT_FALSE(config->isProviderConfigured(providerID));

    QWidget* modelRow = view->sidebar()->navigationRow(MainSidebarItem::model);
    ASSERT_TRUE(walkTo(false, [&](QWidget* widget) { return widget == modelRow; }));
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return view->selectionID() == QStringLiteral("model"); }));
    const QString cardName = QStringLiteral("providerCard.") + providerID;
    ASSERT_TRUE(walkTo(true, named(cardName)));
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ModelConfigSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = view->findChild<ModelConfigSheet*>();
        return sheet && sheet->isActiveWindow();
    })) << "the provider's sheet did not open";
    QLineEdit* keyField = sheet->apiKeyField()->edit();
    ASSERT_TRUE(walkTo(
        true, [&](QWidget* widget) { return widget == keyField; }, 40));
    const QString key = QStringLiteral("sk-keys-4711");
    ASSERT_TRUE(type(key, [&] { return keyField->text(); }));
    // A provider not yet configured starts with no model on: the first one is turned on.
    const ModelProvider provider = *config->provider(providerID);
    ASSERT_FALSE(provider.presets().isEmpty());
    const QString added = provider.presets().first().id;
    QWidget* row = sheet->row(added);
    ToggleSwitch* toggle = row ? row->findChild<ToggleSwitch*>() : nullptr;
    ASSERT_TRUE(toggle);
    ASSERT_FALSE(toggle->isChecked());
    ASSERT_TRUE(walkTo(
        true, [&](QWidget* widget) { return widget == toggle; }, 40));
    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return toggle->isChecked(); }));
    // Return on a switch is the dialog's: it saves.
    QPointer<ModelConfigSheet> open = sheet;
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return open.isNull() || !open->isVisible(); })) << "Return did not save";

    EXPECT_TRUE(waitUntil([&] { return config->isProviderConfigured(providerID); }));
    EXPECT_EQ(config->runtimeConfig(provider).enabledModelIDs, QStringList{added});
    const auto stored = secrets.read(config->apiKeyAccount(providerID));
    ASSERT_TRUE(stored.hasValue());
    EXPECT_EQ(stored.value().value_or(QString()), key);
    EXPECT_TRUE(waitUntil([&] {
        QWidget* focused = QApplication::focusWidget();
        return focused && focused->objectName() == cardName && view->isAncestorOf(focused) && focused->isActiveWindow();
    })) << "the focus is on "
        << describe(QApplication::focusWidget());
}

// With no model configured, "Configure AI" in the composer leads to the model page with the
// keyboard on the first card, by keys (marked there) or by a click; Return on the card opens its
// sheet with the focus on the sheet's body, one Tab before the key field.
TEST_F(KeysAloneSetupTest, ConfigureAILeadsToTheFirstCardAndItsSheetOpensOnItsBody) {
    ASSERT_TRUE(xtest.isOpen());
    ProviderRuntimeConfig openai = config->runtimeConfig(*config->provider(QStringLiteral("openai")));
    openai.isEnabled = false;
    openai.enabledModelIDs.clear();
    config->saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-test-key"), openai);
    ASSERT_TRUE(config->availableChatTargets().isEmpty());
    MainAppView* view = signedIn();
    ASSERT_TRUE(view);
    const auto onFirstCard = [&]() -> QWidget* {
        // (The page of an earlier visit may still be on its way out.)
        ModelSettingsView* page = nullptr;
        for (ModelSettingsView* shown : view->findChildren<ModelSettingsView*>())
            if (shown->isVisible())
                page = shown;
        QWidget* focused = QApplication::focusWidget();
        if (!page || !focused || !gate->isActiveWindow())
            return nullptr;
        // The first card of the page: the top-left one.
        QWidget* first = nullptr;
        for (QWidget* card : page->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^providerCard\\."))))
            if (card->isVisible() && (!first || std::pair(card->y(), card->x()) < std::pair(first->y(), first->x())))
                first = card;
        return focused == first ? first : nullptr;
    };
    for (const bool byKeys : {false, true}) {
        SCOPED_TRACE(byKeys ? "by keys" : "by a click");
        // From the composer of the home page, where a new chat puts the keyboard.
        view->setSelectionID(QStringLiteral("home"));
        state->requestComposerFocus();
        ASSERT_TRUE(waitUntil([&] { return inComposer(); })) << describe(QApplication::focusWidget());
        auto* configure = view->findChild<QWidget*>(QStringLiteral("configureAIButton"));
        ASSERT_TRUE(configure && configure->isVisible());
        if (byKeys) {
            ASSERT_TRUE(walkTo(true, named(QStringLiteral("configureAIButton")), 10));
            ASSERT_TRUE(press(QStringLiteral("Return")));
        } else {
            xtest.click(configure->mapToGlobal(configure->rect().center()));
        }
        ASSERT_TRUE(waitUntil([&] { return view->selectionID() == QStringLiteral("model"); }));
        ASSERT_TRUE(waitUntil([&] { return onFirstCard() != nullptr; }))
            << "the focus is on " << describe(QApplication::focusWidget());
        if (!byKeys) {
            EXPECT_FALSE(waitUntil([&] { return markOnFocus(); }, 300)) << "a mark after a click";
            continue;
        }
        EXPECT_TRUE(waitUntil([&] { return markOnFocus(); })) << markOnFocus().message();
        ASSERT_TRUE(press(QStringLiteral("Return")));
        ModelConfigSheet* sheet = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            sheet = view->findChild<ModelConfigSheet*>();
            return sheet && sheet->isActiveWindow();
        })) << "the card's sheet did not open";
        // No field holds the keyboard as the sheet opens; the key field is one Tab away.
        ASSERT_TRUE(waitUntil([&] {
            return QApplication::focusWidget() == static_cast<QWidget*>(sheet->scrollArea());
        })) << describe(QApplication::focusWidget());
        ASSERT_TRUE(step(true));
        EXPECT_EQ(QApplication::focusWidget(), sheet->apiKeyField()->edit()) << describe(QApplication::focusWidget());
        ASSERT_TRUE(press(QStringLiteral("Escape")));
        ASSERT_TRUE(waitUntil([&] { return view->findChild<ModelConfigSheet*>() == nullptr || !sheet->isVisible(); }));
    }
}

// From the composer to "+" and Qt's file dialog, the file's path typed and taken with Return:
// the file shows in the composer as a chip, and the keyboard goes on in the composer's editor.
TEST_F(KeysAloneSetupTest, AttachAFileByKeysThroughTheFileDialog) {
    ASSERT_TRUE(xtest.isOpen());
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    TestSupport::writeFile(notes, "attached notes 4711\n");
    MainAppView* view = signedIn();
    ASSERT_TRUE(view);
    // The floating panel open beside the main window. A window manager may hand the focus of
    // the closed dialog to it rather than to the window the dialog was opened from (as it did
    // under a user's session); here it is handed over as the dialog closes.
    FloatingPanelWindow panel([](QWidget* parent) { return new QWidget(parent); });
    panel.setFrame(QRect(760, 40, 420, 300));
    panel.show();
    ASSERT_TRUE(waitUntil([&] { return panel.isVisible() && inComposer(); })) << describe(QApplication::focusWidget());
    bool handedToPanel = false;
    ASSERT_TRUE(attachByKeys(view, notes, [&](QFileDialog* dialog) {
        QObject::connect(dialog, &QDialog::finished, &panel, [&] {
            panel.activateWindow();
            handedToPanel = true;
        });
    }));
    ASSERT_TRUE(handedToPanel);
    EXPECT_EQ(state->attachments().first().fileName, QStringLiteral("notes.txt"));
    // The keyboard goes on in the composer of the window the dialog was opened from, now
    // active again, and the next keys move on from there.
    ASSERT_TRUE(waitUntil([&] { return inComposer() && gate->isActiveWindow(); }))
        << "the focus is on " << describe(QApplication::focusWidget());
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(step(true));
    EXPECT_TRUE(view->isAncestorOf(QApplication::focusWidget())) << describe(QApplication::focusWidget());
    ASSERT_TRUE(step(false));
    EXPECT_EQ(QApplication::focusWidget(), editor) << describe(QApplication::focusWidget());
}

// With files attached, the keys reach each chip's remove button (the row of chips is no stop of
// its own) right before the editor, in the order the chips are shown, each named by its file; Return and Space press
// it, and the focus goes on to the next chip's remove button, then back to the composer once the last one is gone; the
// mark shows where the focus is.
TEST_F(KeysAloneSetupTest, RemoveAttachmentsByKeys) {
    ASSERT_TRUE(xtest.isOpen());
    const QString first = dir.filePath(QStringLiteral("first.txt"));
    TestSupport::writeFile(first, "first\n");
    MainAppView* view = signedIn();
    ASSERT_TRUE(view);
    ASSERT_TRUE(attachByKeys(view, first));
    // A second one as a drop adds it: the same file under another name.
    ChatAttachment other = state->attachments().first();
    other.id = QUuid::createUuid();
    other.fileName = QStringLiteral("second.txt");
    state->setAttachments(state->attachments() + QList<ChatAttachment>{other});
    ASSERT_TRUE(waitUntil([&] { return visibleChips(view).size() == 2; }));
    const QList<AttachmentChip*> chips = visibleChips(view);
    ASSERT_EQ(chips.size(), 2);
    const QString removeNamed = LocalizationManager::shared().localized(QStringLiteral("attachment.removeNamed"));
    const auto isRemove = [](QWidget* widget) { return widget->objectName() == QStringLiteral("removeButton"); };
    ASSERT_TRUE(waitUntil([&] { return inComposer(); })) << describe(QApplication::focusWidget());

    // On from the editor through the composer's buttons: every stop is named, and the chips' remove
    // buttons are not after Send, the last of them.
    QStringList walked;
    for (int i = 0; i < 12 && view->findChild<FloatingPanelComposerView*>()->isAncestorOf(QApplication::focusWidget());
         ++i) {
        ASSERT_TRUE(step(true)) << walked.join(u", ").toStdString();
        QWidget* focused = QApplication::focusWidget();
        EXPECT_FALSE(focused->accessibleName().isEmpty()) << describe(focused) << " has no name";
        EXPECT_FALSE(isRemove(focused)) << "a chip's remove button after " << walked.join(u", ").toStdString();
        walked << focused->accessibleName();
    }
    EXPECT_FALSE(view->findChild<FloatingPanelComposerView*>()->isAncestorOf(QApplication::focusWidget()))
        << walked.join(u", ").toStdString();

    // Back from the editor (Ctrl+Shift+Tab, as Tab types there): the chips' remove buttons come
    // right before it in the order they are shown, each naming its file.
    state->requestComposerFocus();
    ASSERT_TRUE(waitUntil([&] { return inComposer(); })) << describe(QApplication::focusWidget());
    ASSERT_TRUE(step(false));
    ASSERT_EQ(QApplication::focusWidget(), chips.last()->removeButton()) << describe(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), removeNamed.arg(QStringLiteral("second.txt")));
    ASSERT_TRUE(step(false));
    ASSERT_EQ(QApplication::focusWidget(), chips.first()->removeButton()) << describe(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), removeNamed.arg(QStringLiteral("first.txt")));
    EXPECT_TRUE(waitUntil([&] { return markOnFocus(); })) << markOnFocus().message();
    // And forward again, the same way.
    ASSERT_TRUE(step(true));
    ASSERT_EQ(QApplication::focusWidget(), chips.last()->removeButton()) << describe(QApplication::focusWidget());
    ASSERT_TRUE(step(true));
    ASSERT_TRUE(inComposer()) << describe(QApplication::focusWidget());
    ASSERT_TRUE(step(false));
    ASSERT_TRUE(step(false));
    ASSERT_EQ(QApplication::focusWidget(), chips.first()->removeButton()) << describe(QApplication::focusWidget());

    // Return removes the first; the focus is on the remove button of the one left, marked.
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == 1; }));
    EXPECT_EQ(state->attachments().first().fileName, QStringLiteral("second.txt"));
    AttachmentChip* left = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const QList<AttachmentChip*> shown = visibleChips(view);
        left = shown.size() == 1 ? shown.first() : nullptr;
        return left && QApplication::focusWidget() == left->removeButton();
    })) << describe(QApplication::focusWidget());
    EXPECT_TRUE(waitUntil([&] { return markOnFocus(); })) << markOnFocus().message();

    // Space removes the last; the keyboard is back in the composer.
    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return state->attachments().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return inComposer() && visibleChips(view).isEmpty(); }))
        << describe(QApplication::focusWidget());
}

// The composer's target picker by keys: opened from its button, the arrows move between the
// targets, Return takes one, and the keyboard is back in the composer, which sends to it.
TEST_F(KeysAloneSetupTest, PickAChatTargetByKeysAndTypeOnInTheComposer) {
    ASSERT_TRUE(xtest.isOpen());
    ProviderRuntimeConfig providerConfig = config->runtimeConfig(*config->provider(QStringLiteral("openai")));
    providerConfig.enabledModelIDs = {QStringLiteral("gpt-5-mini"), QStringLiteral("o3"), QStringLiteral("o4-mini")};
    config->saveProviderConfig(QStringLiteral("openai"), QStringLiteral("sk-test-key"), providerConfig);
    config->selectModelTarget(kTarget);
    MainAppView* view = signedIn();
    ASSERT_TRUE(view);

    ASSERT_TRUE(walkTo(true, named(QStringLiteral("composerTargetTrigger")), 10));
    ASSERT_TRUE(press(QStringLiteral("space")));
    ComposerTargetMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = view->findChild<ComposerTargetMenu*>();
        return menu && menu->isVisible();
    })) << "the picker did not open";
    const QList<ComposerControlButton*> rows = menu->rows();
    const qsizetype selected = rows.indexOf(menu->row(kTarget));
    ASSERT_GE(selected, 0);
    ASSERT_GE(rows.size(), 3);  // so that back is not on to the next one round the list
    const auto focusedRow = [&]() -> qsizetype {
        return rows.indexOf(qobject_cast<ComposerControlButton*>(QApplication::focusWidget()));
    };
    // The keyboard starts on the current target.
    ASSERT_TRUE(waitUntil([&] { return focusedRow() == selected; })) << describe(QApplication::focusWidget());
    // Down and Up move to the neighbour on their side and back.
    const bool down = selected + 1 < rows.size();
    const qsizetype next = down ? selected + 1 : selected - 1;
    const QString toNext = down ? QStringLiteral("Down") : QStringLiteral("Up");
    const QString back = down ? QStringLiteral("Up") : QStringLiteral("Down");
    for (const auto& [key, row] : {std::pair{toNext, next}, std::pair{back, selected}, std::pair{toNext, next}}) {
        ASSERT_TRUE(press(key));
        ASSERT_TRUE(waitUntil([&] { return focusedRow() == row; }))
            << key.toStdString() << ": " << describe(QApplication::focusWidget());
    }
    const QString chosen = menu->inputs().items.value(int(next)).id;
    ASSERT_NE(chosen, kTarget);
    ASSERT_TRUE(press(QStringLiteral("Return")));

    ASSERT_TRUE(waitUntil([&] { return config->selectedChatTargetID() == chosen; })) << chosen.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !menu->isVisible(); }));
    auto* trigger = view->findChild<ComposerControlButton*>(QStringLiteral("composerTargetTrigger"));
    EXPECT_TRUE(waitUntil([&] { return trigger->label() == config->chatTargetTitle(chosen); }))
        << trigger->label().toStdString();
    ASSERT_TRUE(waitUntil([&] { return inComposer(); })) << describe(QApplication::focusWidget());
    ASSERT_TRUE(type(QStringLiteral("which"), [&] { return state->questionInput(); }));
    EXPECT_EQ(state->questionInput(), QStringLiteral("which"));
}

}  // namespace

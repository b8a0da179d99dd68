/*
 * Tests FloatingPanelComposerView against the shared panel state, provider, config and settings
 * that SurfaceFixture supplies. The first two groups call its static metric functions directly.
 * The others place a composer at the bottom of a shown window and drive it through state setters,
 * QTest events or real key and mouse events sent by XTestDriver. They then check the state, the
 * send button, the placeholder and pixels from grabbed images, and save screenshots per color
 * scheme. ComposerReaderTest turns on the accessibility bridge before the same setup and records
 * text events.
 */
#include "AccessibleEvents.h"
#include "FileSizeLimit.h"
#include "FocusMarkProbe.h"
#include "InkContrast.h"
#include "SurfaceTestSupport.h"
#include "XTestDriver.h"
#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "config/ApplicationPalette.h"
#include "floating_panel/ComposerControlButton.h"
#include "floating_panel/ComposerSendButton.h"
#include "floating_panel/ComposerTextEditor.h"
#include "ui_kit/FocusMarkOverlay.h"
#include "ui_kit/KeyboardFocus.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using ConversationTest::waitUntil;

namespace {

// Each test gets a fresh 700-pixel-wide window whose only content is the composer at its bottom,
// set up in the light scheme with the drop-target flag off.
class ComposerViewTest : public SurfaceFixture {
protected:
    void SetUp() override {
        SurfaceFixture::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(700, 400);
        composer = composerAtBottomOf(*window);
        composer->setInputs({640, 30, ChatSurfacePresentationRole::detachedFloating, false, ColorScheme::light});
        window->resize(700, 320);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // The window owns the composer, so both are destroyed before SurfaceFixture::TearDown
        // releases what the fixture set up.
        window.reset();
        SurfaceFixture::TearDown();
    }
    // Found by object name; a renamed child yields null and the test fails on use.
    ComposerSendButton* sendButton() {
        return composer->findChild<ComposerSendButton*>(QStringLiteral("composerSendButton"));
    }
    QLabel* placeholder() { return composer->findChild<QLabel*>(QStringLiteral("composerPlaceholder")); }

    std::unique_ptr<QWidget> window;
    FloatingPanelComposerView* composer = nullptr;
};

TEST(ComposerMetricsTest, EditorSizesFollowTheFontSize) {
    struct Case {
        double fs, min, max, inset;
    };
    // For example, a font size of 16 gives a minimum of 36, a maximum of 192 and a vertical inset
    // of 9.
    for (const Case& c : {Case{14, 36, 180, 10}, Case{16, 36, 192, 9}, Case{24, 38, 242, 7}}) {
        const auto m = FloatingPanelComposerView::editorMetrics(c.fs);
        EXPECT_EQ(m.minEditorHeight, c.min) << c.fs;
        EXPECT_EQ(m.maxEditorHeight, c.max) << c.fs;
        EXPECT_EQ(m.editorInsetY, c.inset) << c.fs;
    }
}

TEST(ComposerMetricsTest, TextHeightRules) {
    for (double fs : {14.0, 16.0, 24.0}) {
        const double one = FloatingPanelComposerView::measureComposerTextHeight(QStringLiteral("abc\ndef"), 400, fs);
        const double two = FloatingPanelComposerView::measureComposerTextHeight(QStringLiteral("abc\ndef\n"), 400, fs);
        const double empty = FloatingPanelComposerView::measureComposerTextHeight(QString(), 400, fs);
        // Empty text measures the same as one space, so an empty editor is one line tall, never
        // zero.
        EXPECT_EQ(empty, FloatingPanelComposerView::measureComposerTextHeight(QStringLiteral(" "), 400, fs));
        // The floor is fs + 10, so at 14 an empty editor measures at least 24.
        EXPECT_GE(empty, fs + 10);
        // A trailing line break counts its empty line.
        EXPECT_GT(two, one);
        const double line = two - one;
        // The extra height from the trailing break matches the font's line spacing within 2
        // pixels.
        EXPECT_NEAR(line,
                    QFontMetricsF([&] {
                        QFont f = QApplication::font();
                        f.setPixelSize(int(fs));
                        return f;
                    }())
                        .lineSpacing(),
                    2.0);
    }
}

TEST_F(ComposerViewTest, EmptyEditorHeightAndPlaceholder) {
    for (double fs : {16.0, 24.0}) {
        state->setUIFontSize(fs);
        const QFont font = AppFont::systemFont(fs);
        const auto m = FloatingPanelComposerView::editorMetrics(fs);
        // When one line measures at most fs + 8 the floor fs + 10 applies: 44 at 16, 48 at 24.
        const double oneLine = std::ceil(QFontMetricsF(font).lineSpacing());
        const double expected = oneLine <= fs + 8 ? (fs + 10) + 2 * m.editorInsetY
                                                  : std::max(oneLine + 2 + 2 * m.editorInsetY, m.minEditorHeight);
        EXPECT_EQ(composer->editorHeight(), expected) << fs;
        // The widget's own height is the rounded fractional height.
        EXPECT_EQ(composer->editor()->height(), qRound(expected)) << fs;
        if (oneLine <= fs + 8) {
            EXPECT_EQ(expected, fs == 16 ? 44 : 48);
        }
        EXPECT_TRUE(placeholder()->isVisible());
        EXPECT_EQ(placeholder()->text(), QStringLiteral("发消息给 quorvi"));
        // The placeholder sits at the top inset, for example y 9 at size 16.
        EXPECT_EQ(placeholder()->y(), qRound(m.editorInsetY));
    }
}

TEST_F(ComposerViewTest, GrowsToTheLargestHeightThenScrolls) {
    state->setUIFontSize(16);
    QString text;
    int lines = 0;
    // Adds one five-character "line\n" at a time until the editor starts scrolling, capped at 50
    // lines so a composer that never scrolls fails instead of looping.
    while (!composer->editorScrolls() && lines < 50) {
        text += QStringLiteral("line\n");
        ++lines;
        state->setQuestionInput(text);
        if (!composer->editorScrolls()) {
            EXPECT_LE(composer->editorHeight(), 192);
        }
        // The scroll bar is shown as needed only once the editor scrolls; before that it is always
        // off.
        EXPECT_EQ(composer->editor()->verticalScrollBarPolicy(),
                  composer->editorScrolls() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }
    ASSERT_TRUE(composer->editorScrolls());
    EXPECT_EQ(composer->editorHeight(), 192);
    // One line less is within the limit plus half a point.
    state->setQuestionInput(text.chopped(5));
    EXPECT_FALSE(composer->editorScrolls());
}

TEST_F(ComposerViewTest, PendingReplyShowsStopAndStopsTheRealReply) {
    provider.setScript(FakeProvider::paced(100, 150, 80));
    state->setQuestionInput(QStringLiteral("给我讲个长故事"));
    // The click sends: the question is cleared and the button turns into stop while it stays
    // enabled at full opacity.
    QTest::mouseClick(sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !state->pendingReplyIDs().isEmpty(); }));
    EXPECT_EQ(sendButton()->symbolName(), QStringLiteral("stop.fill"));
    EXPECT_TRUE(sendButton()->isEnabled());
    EXPECT_EQ(sendButton()->drawOpacity(), 1.0);
    EXPECT_TRUE(state->questionInput().isEmpty());
    // Wait for the stream to start, then stop it from the button.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto streaming = state->activeStreamingAssistantMessage();
            return streaming && !streaming->text.isEmpty();
        },
        30000));
    // The same button now stops the streaming reply, and then it shows the send arrow again.
    QTest::mouseClick(sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }));
    EXPECT_EQ(sendButton()->symbolName(), QStringLiteral("arrow.up"));
    const ChatMessage reply = state->messages().last();
    EXPECT_TRUE(reply.displayStopped);
    // The stopped reply holds fewer than 80 occurrences of "tok".
    EXPECT_LT(reply.text.count(QStringLiteral("tok")), 80);
}

TEST_F(ComposerViewTest, UnconfiguredTargetDisablesSending) {
    state->setQuestionInput(QStringLiteral("hello"));
    EXPECT_TRUE(composer->canSubmit());
    EXPECT_TRUE(sendButton()->isEnabled());
    EXPECT_TRUE(sendButton()->toolTip().isEmpty());
    // The local agent without a gateway is no available target: not configured.
    config->setSelectedChatTargetID(QStringLiteral("openclaw_local"));
    EXPECT_FALSE(composer->hasConfiguredTarget());
    EXPECT_FALSE(sendButton()->isEnabled());
    EXPECT_EQ(sendButton()->drawOpacity(), 0.8);
    EXPECT_EQ(sendButton()->toolTip(), localization->localized(QStringLiteral("composer.pendingConfig")));
    // Return does nothing either.
    QTest::keyClick(composer->editor(), Qt::Key_Return);
    // No message is created and the question is kept for later.
    EXPECT_TRUE(state->messages().isEmpty());
    EXPECT_EQ(state->questionInput(), QStringLiteral("hello"));
}

TEST_F(ComposerViewTest, ReturnSendsTheTypedQuestion) {
    composer->editor()->setFocus();
    QTest::keyClicks(composer->editor(), QStringLiteral("ping"));
    // Each typed key reaches the question text at once.
    EXPECT_EQ(state->questionInput(), QStringLiteral("ping"));
    QTest::keyClick(composer->editor(), Qt::Key_Return);
    ASSERT_FALSE(state->messages().isEmpty());
    EXPECT_EQ(state->messages().first().text, QStringLiteral("ping"));
    EXPECT_TRUE(composer->editor()->text().isEmpty());
    // Waits for the reply to finish so that it does not run on into teardown.
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
}

TEST_F(ComposerViewTest, ImportButtonAttachesEveryReadableChosenFileInOrder) {
    const QString a = dir.filePath(QStringLiteral("a.txt"));
    const QString b = dir.filePath(QStringLiteral("b.md"));
    TestSupport::writeFile(a, "first");
    TestSupport::writeFile(b, "second");
    // The chosen list holds b, a missing file, then a; the expected result is b then a, with the
    // missing one skipped.
    const QList<QUrl> chosen = {QUrl::fromLocalFile(b), QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.txt"))),
                                QUrl::fromLocalFile(a)};
    int shown = 0;
    // The picker stands in for the dialog and calls done synchronously, so `shown` counts how
    // often it was opened.
    composer->setFilePicker([&](QWidget*, std::function<void(const QList<QUrl>&)> done) {
        ++shown;
        done(chosen);
    });
    QWidget* button = composer->findChild<QWidget*>(QStringLiteral("composerImportButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(shown, 1);
    // Polled, because the chosen files become attachments after they are read, not within the
    // click.
    ASSERT_TRUE(waitUntil([&] { return state->attachments().size() == 2; }));
    EXPECT_EQ(state->attachments()[0].fileName, QStringLiteral("b.md"));
    EXPECT_EQ(state->attachments()[1].fileName, QStringLiteral("a.txt"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("添加文件或图片"));
}

// Return right after files are chosen in the dialog, while they are still being read (a user who
// knows the dialog types on at once): the question goes with them, and no chip is left over for
// the next question.
TEST_F(ComposerViewTest, AQuestionSentRightAfterAChoiceGoesWithTheChosenFiles) {
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    TestSupport::writeFile(notes, "attached notes");
    composer->setFilePicker(
        [&](QWidget*, std::function<void(const QList<QUrl>&)> done) { done({QUrl::fromLocalFile(notes)}); });
    state->setQuestionInput(QStringLiteral("what is in it"));
    QTest::mouseClick(composer->findChild<QWidget*>(QStringLiteral("composerImportButton")), Qt::LeftButton);
    // Return comes straight after the click, while notes.txt may still be in the middle of being
    // read.
    QTest::keyClick(composer->editor(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !state->messages().isEmpty(); })) << "the question never went";
    EXPECT_EQ(state->messages().first().text, QStringLiteral("what is in it"));
    ASSERT_EQ(state->messages().first().attachments.size(), 1) << "the question went without the file";
    EXPECT_EQ(state->messages().first().attachments.first().fileName, QStringLiteral("notes.txt"));
    EXPECT_TRUE(state->attachments().isEmpty()) << "a chip stayed for the next question";
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }, 30000));
}

TEST_F(ComposerViewTest, CtrlVAttachesClipboardImagesAndPastesText) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QApplication::clipboard()->setImage(image);
    // Waits until the clipboard reports the image before pressing Ctrl+V.
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->mimeData()->hasImage(); }));
    QTest::keyClick(composer->editor(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(state->attachments().size(), 1);
    EXPECT_EQ(state->attachments().first().fileName, QStringLiteral("Pasted Image.png"));
    // An image paste adds an attachment and types nothing.
    EXPECT_TRUE(composer->editor()->text().isEmpty());

    QApplication::clipboard()->setText(QStringLiteral("粘贴的文字"));
    ASSERT_TRUE(waitUntil([] { return !QApplication::clipboard()->mimeData()->hasImage(); }));
    QTest::keyClick(composer->editor(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(state->questionInput(), QStringLiteral("粘贴的文字"));
    // A text paste goes into the question and leaves the one image attachment in place.
    EXPECT_EQ(state->attachments().size(), 1);
}

TEST_F(ComposerViewTest, PlaceholderFollowsTypingAndCompositions) {
    QTest::keyClick(composer->editor(), Qt::Key_Return);  // Return alone does not hide it
    EXPECT_TRUE(placeholder()->isVisible());
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QApplication::sendEvent(composer->editor(), &composing);
    EXPECT_FALSE(placeholder()->isVisible());
    // The composition ends without text: the first refresh runs at once, well within 80 ms.
    QInputMethodEvent cancelled;
    QApplication::sendEvent(composer->editor(), &cancelled);
    EXPECT_TRUE(placeholder()->isVisible());
    // The first key hides it before the question text changes.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    bool hiddenBeforeText = false;
    ComposerTextEditor::Hooks hooks;
    // Reads the placeholder's visibility at the moment the question text changes, which shows its
    // order against the key.
    QObject::connect(state.get(), &PanelState::questionInputChanged, composer,
                     [&] { hiddenBeforeText = !placeholder()->isVisible(); });
    QApplication::sendEvent(composer->editor(), &press);
    EXPECT_TRUE(hiddenBeforeText);
    // Sending clears the text and the placeholder comes back.
    state->setQuestionInput(QString());
    EXPECT_TRUE(placeholder()->isVisible());
}

}  // namespace

namespace {

// Red above 200, green between 140 and 215, blue below 90: for example 240, 180, 40 counts, while
// 255, 255, 0 does not because its green is too high.
bool isAmber(const QColor& c) {
    return c.red() > 200 && c.green() > 140 && c.green() < 215 && c.blue() < 90;
}

TEST_F(ComposerViewTest, DropTargetedCardHasADashedAmberBorderAndTheHint) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        composer->setInputs({640, 30, ChatSurfacePresentationRole::detachedFloating, false, scheme});
        QWidget* card = composer->findChild<QWidget*>(QStringLiteral("composerCard"));
        ASSERT_NE(card, nullptr);
        // Scans pixel row 1 of the card, leaving 30 pixels out at each end, and counts amber
        // pixels against all other pixels.
        auto amberAlongTop = [&] {
            const QImage image = card->grab().toImage();
            int amber = 0;
            int other = 0;
            for (int x = 30; x < image.width() - 30; ++x) {
                if (isAmber(image.pixelColor(x, 1)))
                    ++amber;
                else
                    ++other;
            }
            return std::pair{amber, other};
        };
        EXPECT_EQ(amberAlongTop().first, 0);
        // Paints the window background in the scheme so the screenshot shows the card on its real
        // backdrop.
        window->setPalette(QPalette(AppPalette::windowBackground().resolve(scheme)));
        window->grab().save(SurfaceTest::screenshotPath(QStringLiteral("composer-empty"), scheme));

        // The fourth input turns the drop-target look on.
        composer->setInputs({640, 30, ChatSurfacePresentationRole::detachedFloating, true, scheme});
        const auto [amber, gaps] = amberAlongTop();
        // Both counts are needed: many amber pixels show the border is drawn, and many others show
        // it is broken into dashes.
        EXPECT_GT(amber, 100);  // drawn …
        EXPECT_GT(gaps, 50);    // … in dashes
        // Two pixels wide: rows 0 to 2 carry it, row 4 is inside the card.
        const QImage image = card->grab().toImage();
        int thick = 0;
        for (int y = 0; y < 5; ++y)
            thick += isAmber(image.pixelColor(card->width() / 2 + 3, y)) ? 1 : 0;
        EXPECT_LE(thick, 3);
        QLabel* hint = composer->findChild<QLabel*>(QStringLiteral("composerDropHint"));
        ASSERT_TRUE(hint && hint->isVisible());
        EXPECT_EQ(hint->text(), QStringLiteral("松开即可上传图片或文件"));
        EXPECT_NEAR(hint->geometry().center().x(), card->width() / 2, 1);
        window->grab().save(SurfaceTest::screenshotPath(QStringLiteral("composer-drop"), scheme));
        // Turning the flag back off hides the hint again.
        composer->setInputs({640, 30, ChatSurfacePresentationRole::detachedFloating, false, scheme});
        EXPECT_FALSE(hint->isVisible());
    }
}

// A keyboard user leaves the editor with Ctrl+Tab, walks the composer's buttons left to right
// with the mark on the one that has the focus, sends with Return and stops with Space; real key
// events through XTest. A click leaves the focus in the editor and shows no mark.
TEST_F(ComposerViewTest, KeysAloneWalkTheButtonsWithAVisibleMarkAndPressThem) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    provider.setScript(FakeProvider::paced(100, 150, 80));
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    // Focus given as if by a click, which starts the walk from the editor without a mark on it.
    composer->editor()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return composer->editor()->hasFocus(); }));
    // A question typed, so that send is enabled (a disabled button is passed over).
    for (const char* key : {"p", "i", "n", "g"})
        ASSERT_TRUE(xtest.key(QString::fromLatin1(key)));
    ASSERT_TRUE(waitUntil([&] { return state->questionInput() == QStringLiteral("ping"); }));

    // The screenshots in the interface language of the fixture and in English and Japanese.
    for (const auto& [language, suffix] :
         {std::pair{AppLanguage::zhHans, ""}, std::pair{AppLanguage::en, "-en"}, std::pair{AppLanguage::ja, "-ja"}})
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            localization->setLanguage(language);
            ApplicationPalette::apply(scheme);
            composer->setInputs({640, 30, ChatSurfacePresentationRole::detachedFloating, false, scheme});
            QList<QWidget*> walked;
            QWidget* focused = composer->editor();
            // At most 8 steps, so a focus chain that never returns to the editor fails instead of
            // looping.
            for (int step = 0; step < 8; ++step) {
                QWidget* before = focused;
                // Tab types a tab in the editor: Ctrl+Tab leaves it; Tab walks the buttons.
                ASSERT_TRUE(
                    xtest.key(focused == composer->editor() ? QStringLiteral("ctrl+Tab") : QStringLiteral("Tab")));
                // Real key events arrive through the event loop, so the walk waits for the focus
                // to move before it reads it.
                ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; }));
                focused = QApplication::focusWidget();
                if (focused == composer->editor())
                    break;
                ASSERT_TRUE(qobject_cast<QAbstractButton*>(focused)) << focused->metaObject()->className();
                EXPECT_FALSE(focused->accessibleName().isEmpty());
                walked << focused;
                const QImage image = window->grab().toImage();
                const FocusMarkProbe mark = probeFocusMark(image, KeyboardFocus::markColor(focused));
                const QRect area = rectIn(focused, window.get());
                // More than 40 pixels in the focus color must lie within the focused control's
                // rectangle.
                EXPECT_GT(mark.pixels, 40) << focused->accessibleName().toStdString();
                EXPECT_TRUE(area.contains(mark.bounds)) << focused->accessibleName().toStdString();
                // The ring stands out from what is right outside the control.
                const QColor outside = image.pixelColor(area.right() + 2, area.center().y());
                EXPECT_GE(contrastRatio(KeyboardFocus::markColor(focused), outside), 3.0);
                if (focused == sendButton())
                    image.save(SurfaceTest::screenshotPath(
                        QStringLiteral("composer-focus-send") + QString::fromLatin1(suffix), scheme));
            }
            ASSERT_EQ(focused, composer->editor()) << "the walk comes back to the editor";
            ASSERT_GE(walked.size(), 2);
            EXPECT_EQ(walked.first()->objectName(), QStringLiteral("composerImportButton"));
            EXPECT_EQ(walked.last(), sendButton());
            // Each button reached lies further right than the one before it.
            for (int i = 1; i < walked.size(); ++i)
                EXPECT_LT(rectIn(walked[i - 1], window.get()).left(), rectIn(walked[i], window.get()).left());
            // Back in the editor by Tab, only its box is marked.
            const QRect box = rectIn(composer->editor()->parentWidget(), window.get());
            // Polled, because the mark follows the focus by a repaint.
            EXPECT_TRUE(waitUntil([&] {
                const FocusMarkProbe back =
                    probeFocusMark(window->grab().toImage(), KeyboardFocus::markColor(composer->editor()));
                return back.pixels > 40 && box.contains(back.bounds);
            }));
        }

    // Walk to send, press Return: the question goes.
    const auto focusSend = [&] {
        for (int step = 0; step < 8 && !sendButton()->hasFocus(); ++step) {
            QWidget* before = QApplication::focusWidget();
            xtest.key(before == composer->editor() ? QStringLiteral("ctrl+Tab") : QStringLiteral("Tab"));
            waitUntil([&] { return QApplication::focusWidget() != before; });
        }
        return sendButton()->hasFocus();
    };
    ASSERT_TRUE(focusSend());
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return !state->pendingReplyIDs().isEmpty(); }));
    EXPECT_EQ(state->messages().first().text, QStringLiteral("ping"));
    // The reply streams; Space on the stop button stops it.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto streaming = state->activeStreamingAssistantMessage();
            return streaming && !streaming->text.isEmpty();
        },
        30000));
    ASSERT_TRUE(focusSend());
    EXPECT_EQ(sendButton()->symbolName(), QStringLiteral("stop.fill"));
    // With the reply streaming the button is stop, and Space presses it.
    ASSERT_TRUE(xtest.key(QStringLiteral("space")));
    ASSERT_TRUE(waitUntil([&] { return state->pendingReplyIDs().isEmpty(); }));
    EXPECT_TRUE(state->messages().last().displayStopped);

    // A click on a button takes the focus nowhere and hides the mark.
    composer->editor()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(waitUntil([&] { return composer->editor()->hasFocus(); }));
    auto* import = composer->findChild<ComposerControlButton*>(QStringLiteral("composerImportButton"));
    ASSERT_NE(import, nullptr);
    // A picker that never calls done, so the click opens nothing and adds no files.
    composer->setFilePicker([](QWidget*, std::function<void(const QList<QUrl>&)>) {});
    xtest.click(import->mapToGlobal(import->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == composer->editor(); }));
    EXPECT_TRUE(waitUntil(
        [&] { return probeFocusMark(window->grab().toImage(), KeyboardFocus::markColor(window.get())).pixels == 0; }));
    // The palette and language are application-wide; both are reset so later tests start from
    // light and the fixture language.
    ApplicationPalette::apply(ColorScheme::light);
    localization->setLanguage(AppLanguage::zhHans);
}

// The editor reached by keys shows the mark around its box, in both schemes, and moves nothing;
// given the focus by the composer itself or by a click, it shows none, typing or not.
TEST_F(ComposerViewTest, TheEditorReachedByKeysIsMarkedAroundItsBox) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    ComposerTextEditor* editor = composer->editor();
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    const auto markOf = [&] { return probeFocusMark(window->grab().toImage(), KeyboardFocus::markColor(editor)); };
    // As at opening: the focus handed to the editor, then typing.
    editor->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    ASSERT_TRUE(xtest.key(QStringLiteral("p")));
    ASSERT_TRUE(waitUntil([&] { return state->questionInput() == QStringLiteral("p"); }));
    EXPECT_EQ(markOf().pixels, 0);

    auto* import = composer->findChild<ComposerControlButton*>(QStringLiteral("composerImportButton"));
    ASSERT_NE(import, nullptr);
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        ApplicationPalette::apply(scheme);
        composer->setInputs({640, 30, ChatSurfacePresentationRole::detachedFloating, false, scheme});
        // Waits until the editor's palette has turned to the scheme, so the grabs below show the
        // right colors.
        ASSERT_TRUE(waitUntil([&] {
            return (editor->palette().color(QPalette::Window).lightnessF() < 0.5) == (scheme == ColorScheme::dark);
        }));
        const QRect editorRect = rectIn(editor, window.get());
        const QRect box = rectIn(editor->parentWidget(), window.get());
        // Grabbed before any mark so that the contrast checks compare against the unmarked box.
        const QImage unmarked = window->grab().toImage();
        // Out to the import button and back with Shift+Tab, so the editor is reached by keys.
        ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+Tab")));
        ASSERT_TRUE(waitUntil([&] { return import->hasFocus(); }));
        ASSERT_TRUE(xtest.key(QStringLiteral("shift+Tab")));
        ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
        QImage image;
        FocusMarkProbe mark;
        EXPECT_TRUE(waitUntil([&] {
            image = window->grab().toImage();
            mark = probeFocusMark(image, KeyboardFocus::markColor(editor));
            // More pixels than the box's perimeter 2 × (width + height), so the mark runs round
            // the whole box and not only along one side.
            return mark.pixels > 2 * (box.width() + box.height());
        })) << mark.pixels
            << " marked pixels";
        // One mark, round the whole box and nothing else, drawn by the shared overlay.
        const QList<FocusMarkOverlay*> overlays = composer->findChildren<FocusMarkOverlay*>();
        ASSERT_EQ(overlays.size(), 1);
        EXPECT_TRUE(overlays.first()->isVisible() && overlays.first()->target() == editor);
        EXPECT_TRUE(box.contains(mark.bounds));
        EXPECT_LE(mark.bounds.left(), editorRect.left());
        EXPECT_GE(mark.bounds.right(), editorRect.right());
        EXPECT_LE(mark.bounds.top(), editorRect.top() + 2);
        EXPECT_GE(mark.bounds.bottom(), editorRect.bottom() - 2);
        // The mark must contrast at least 3:1 with the pixel just inside the box and with the
        // pixel 2 pixels outside it.
        EXPECT_GE(
            contrastRatio(KeyboardFocus::markColor(editor), unmarked.pixelColor(box.left() + 1, box.center().y())),
            3.0);
        EXPECT_GE(
            contrastRatio(KeyboardFocus::markColor(editor), unmarked.pixelColor(box.left() - 2, box.center().y())),
            3.0);
        // Nothing moved.
        EXPECT_EQ(rectIn(editor, window.get()), editorRect);
        EXPECT_EQ(rectIn(editor->parentWidget(), window.get()), box);
        image.save(SurfaceTest::screenshotPath(QStringLiteral("composer-focus-editor"), scheme));

        // A click in the editor takes the mark away, and typing brings it not back.
        // Apart from the last one, which would make a double click selecting the text.
        xtest.click(editor->mapToGlobal(editor->rect().center() + QPoint(scheme == ColorScheme::dark ? 80 : 0, 0)));
        EXPECT_TRUE(waitUntil([&] { return markOf().pixels == 0; }));
        // The expected text is the current question plus x, since earlier loops have already typed
        // into it.
        const QString typed = state->questionInput() + u'x';
        ASSERT_TRUE(xtest.key(QStringLiteral("x")));
        ASSERT_TRUE(waitUntil([&] { return state->questionInput() == typed; })) << state->questionInput().toStdString();
        EXPECT_EQ(markOf().pixels, 0);
    }
    ApplicationPalette::apply(ColorScheme::light);
}

// A text size changed here while the settings file cannot be written stays in effect, and the
// composer says it is not on disk until it has been written.
TEST_F(ComposerViewTest, ATextSizeThatCannotBeWrittenIsShownUntilItIsWritten) {
    // Larger than the limit below, so that every rewrite of the file runs into it.
    ASSERT_TRUE(settings->setValue(QStringLiteral("padding"), QString(8192, u'x')));
    auto* pill = composer->findChild<QLabel*>(QStringLiteral("composerBannerPill"));
    ASSERT_NE(pill, nullptr);
    EXPECT_FALSE(pill->isVisibleTo(window.get()));
    const double before = state->uiFontSize();
    {
        // While `full` is in scope, file writes are capped at 4096 bytes, so saving the new size
        // fails and the size change stays in memory only.
        FileSizeLimit full(4096);
        ASSERT_TRUE(full.applied());
        state->setUIFontSize(before + 1);
        // Lifted before leaving the scope; the file is written only by the flush below.
        full.lift();
    }
    EXPECT_EQ(state->uiFontSize(), before + 1);
    ASSERT_TRUE(waitUntil([&] {
        return pill->isVisibleTo(window.get()) &&
               pill->text() == localization->localized(QStringLiteral("settings.writeFailed"));
    }));
    // With the limit gone the flush succeeds and the pill hides.
    EXPECT_TRUE(settings->flush());
    ASSERT_TRUE(waitUntil([&] { return !pill->isVisibleTo(window.get()); }));
    // A fresh store on the same path shows the new size really reached the file.
    SettingsStore reread(settings->filePath());
    EXPECT_EQ(reread.value(PanelState::uiFontSizeKey).toDouble(), before + 1);
}

}  // namespace

namespace {

// With the desktop's accessibility bridge on, as a screen reader turns it on.
class ComposerReaderTest : public ComposerViewTest {
protected:
    void SetUp() override {
        // prepare runs before ComposerViewTest::SetUp builds the window and composer.
        AccessibleEvents::prepare();
        ComposerViewTest::SetUp();
    }
};

}  // namespace

// The question is typed into one composer while another (the other presentation) shows the same
// question: each key tells a screen reader one insertion of that character in each editor, never
// the whole question again.
TEST_F(ComposerReaderTest, EachTypedKeyTellsOneInsertionOfItsCharacter) {
    ASSERT_TRUE(AccessibleEvents::activate());
    QWidget other;
    other.resize(700, 320);
    // A second composer on the same state, in the embedded role, mirrors each edit of the
    // question.
    FloatingPanelComposerView* mirror = composerAtBottomOf(other);
    mirror->setInputs({640, 30, ChatSurfacePresentationRole::embeddedHome, false, ColorScheme::light});
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    window->activateWindow();
    composer->editor()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return composer->editor()->hasFocus(); }));
    // "ab" is typed before the recorder starts, so only the events for "c" and "d" are recorded.
    QTest::keyClicks(composer->editor(), QStringLiteral("ab"));
    ASSERT_EQ(state->questionInput(), QStringLiteral("ab"));

    AccessibleEvents::Recorder recorder;
    const QString typed = QStringLiteral("cd");
    // One keyClicks call per character, so each key is a separate edit.
    for (const QChar key : typed)
        QTest::keyClicks(composer->editor(), QString(key));
    ASSERT_EQ(state->questionInput(), QStringLiteral("abcd"));
    ASSERT_EQ(mirror->editor()->text(), QStringLiteral("abcd"));
    for (QWidget* editor : {static_cast<QWidget*>(composer->editor()), static_cast<QWidget*>(mirror->editor())}) {
        QStringList told;
        for (const AccessibleEvents::Event& event : recorder.eventsOf(editor)) {
            // Only text insert, remove and update events are kept, each written as type, position,
            // removed text and inserted text.
            if (event.type == QAccessible::TextInserted || event.type == QAccessible::TextRemoved ||
                event.type == QAccessible::TextUpdated)
                told << QStringLiteral("%1 at %2: -\"%3\" +\"%4\"")
                            .arg(int(event.type))
                            .arg(event.position)
                            .arg(event.removed, event.inserted);
        }
        // Exactly two insertions at positions 2 and 3, with nothing removed; an event that resends
        // the whole question would make the lists differ.
        const QStringList expected = {
            QStringLiteral("%1 at 2: -\"\" +\"c\"").arg(int(QAccessible::TextInserted)),
            QStringLiteral("%1 at 3: -\"\" +\"d\"").arg(int(QAccessible::TextInserted)),
        };
        EXPECT_EQ(told, expected) << (editor == composer->editor() ? "the typed-into editor" : "the other editor");
    }
}

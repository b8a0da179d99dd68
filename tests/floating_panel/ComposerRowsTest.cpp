// The composer's quote card, attachment chips and focus hand-off over a real PanelState.
#include "SurfaceTestSupport.h"
#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "conversation_view/AttachmentChip.h"
#include "conversation_view/FloatingPanelRemoveButton.h"
#include "floating_panel/ComposerSendButton.h"
#include "floating_panel/ComposerTextEditor.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

using ConversationTest::waitUntil;

namespace {

// Tests of the composer's quote card, attachment chips, banner pill and focus hand-off, each
// driving the composer through the fixture's state and operations and then checking widgets found
// by object name. build makes a window of the scheme's background with the composer at its bottom,
// given a width of 560 inside the 600-wide window, and showWindow shows it and waits until it is
// exposed. A test may set state before build or after it, and the view must show it either way.
// attachment makes a distinct ChatAttachment on each call, and chips lists the chips in sight from
// left to right.
class ComposerRowsTest : public SurfaceFixture {
protected:
    void build(ColorScheme scheme = ColorScheme::light) {
        window = std::make_unique<QWidget>();
        // The window's palette takes the scheme's resolved background, so the screenshots show the
        // composer on the colour it sits on in that scheme.
        window->setPalette(QPalette(AppPalette::windowBackground().resolve(scheme)));
        composer = composerAtBottomOf(*window);
        composer->setInputs({560, 20, ChatSurfacePresentationRole::detachedFloating, false, scheme});
        window->resize(600, 420);
    }
    void showWindow() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        // The window, and with it the composer, goes before the fixture's own teardown runs.
        window.reset();
        SurfaceFixture::TearDown();
    }
    static ChatAttachment attachment(const QString& name, bool image) {
        ChatAttachment a;
        // A fresh id on every call, so two attachments of the same name stay distinct, and the
        // removal tests tell them apart by id alone.
        a.id = QUuid::createUuid();
        a.fileName = name;
        if (image) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(QColor(70, 140, 220));
            // The PNG bytes are written into the attachment's data through the buffer, while
            // previewImage keeps the same 64×48 picture; the preview test expects that size back.
            QBuffer buffer(&a.data);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            a.kind = ChatAttachment::Kind::image;
            a.mimeType = QStringLiteral("image/png");
            a.typeDescription = QStringLiteral("PNG 图像");
            a.previewImage = picture;
        } else {
            a.kind = ChatAttachment::Kind::file;
            a.mimeType = QStringLiteral("application/pdf");
            a.typeDescription = QStringLiteral("PDF 文档");
            // The file case carries only a PDF header as its data; the tests look at chips and
            // ids, not at the file's content.
            a.data = "%PDF-1.4";
        }
        return a;
    }
    QList<AttachmentChip*> chips() {
        QList<AttachmentChip*> visible;
        // Hidden chips are left out, so the count matches what the row shows after it is rebuilt.
        for (AttachmentChip* chip : composer->findChildren<AttachmentChip*>())
            if (!chip->isHidden())
                visible.append(chip);
        // Sorted by x, so first() and last() are the row's left and right ends, the oldest and the
        // newest file.
        std::sort(visible.begin(), visible.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        return visible;
    }
    QLabel* quoteText() { return composer->findChild<QLabel*>(QStringLiteral("composerQuoteText")); }

    std::unique_ptr<QWidget> window;
    FloatingPanelComposerView* composer = nullptr;
};

TEST_F(ComposerRowsTest, QuoteCardRules) {
    build();
    showWindow();
    struct Case {
        bool autoQuote;
        std::optional<QString> selection;
        bool shown;
    };
    // Auto-quote off hides even a real selection; a selection of only spaces and line breaks, or
    // none at all, shows no card; text with blank lines around it is shown.
    const Case cases[] = {
        {false, QStringLiteral("copied words"), false},
        {true, QStringLiteral(" \n\t \n"), false},
        {true, std::nullopt, false},
        {true, QStringLiteral("\n  选中的一段文字\n"), true},
    };
    for (const Case& c : cases) {
        operations->setAutoQuoteSelectionEnabled(c.autoQuote);
        state->setCurrentSelection(c.selection, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(composer->isQuoteShown(), c.shown);
        EXPECT_EQ(composer->findChild<QWidget*>(QStringLiteral("composerQuoteCard"))->isVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(quoteText()->text(), *c.selection);  // not trimmed
        }
    }
    // Long selections stop at four lines.
    QStringList lines;
    for (int i = 0; i < 12; ++i)
        lines << QStringLiteral("第 %1 行").arg(i);
    state->setCurrentSelection(lines.join(u'\n'), QDateTime::currentDateTimeUtc());
    // The bounds are three to four line spacings of the UI font, floored and ceiled to allow for
    // rounding; the wait lets the label lay out the twelve lines first.
    const double lineHeight = QFontMetricsF(AppFont::systemFont(state->uiFontSize())).lineSpacing();
    EXPECT_TRUE(waitUntil([&] { return quoteText()->height() >= std::floor(lineHeight * 3); }, 10000))
        << quoteText()->height();
    EXPECT_LE(quoteText()->height(), std::ceil(lineHeight * 4));
}

TEST(ComposerQuotePreviewTest, ShowsTheStartUpToFourLinesOrTheCharacterBound) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character of 8 units
    struct Case {
        const char* name;
        QString selection;
        QString preview;
    };
    // A preview stops after four lines or 4096 UTF-16 units, whichever comes first, and then ends
    // with an ellipsis. Six lines keep "1" to "4", and 5000 a's keep 4096 of them. In the last
    // case 4093 a's plus the 8-unit family would reach 4101, so the whole character is dropped
    // rather than split, leaving 4093 a's.
    const Case cases[] = {
        {"short, as captured", QStringLiteral("\n  two\nlines  \n"), QStringLiteral("\n  two\nlines  \n")},
        {"four lines", QStringLiteral("1\n2\n3\n4"), QStringLiteral("1\n2\n3\n4")},
        {"six lines", QStringLiteral("1\n2\n3\n4\n5\n6"), QStringLiteral("1\n2\n3\n4…")},
        {"one long line", QString(5000, u'a'), QString(4096, u'a') + u'…'},
        {"a character across the bound", QString(4093, u'a') + family + QString(100, u'b'), QString(4093, u'a') + u'…'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FloatingPanelComposerView::quotePreview(c.selection), c.preview);
    }
}

// A copy of a megabyte: the card lays out, and tells a screen reader, only its start; the whole
// of it is what the model is asked with.
TEST_F(ComposerRowsTest, ALargeQuoteShowsItsStartAndIsSentWhole) {
    // Enabled and selected before build, so the composer meets the quote when it is made.
    operations->setAutoQuoteSelectionEnabled(true);
    QString quote;
    // Lines are added until the text reaches at least 1024 × 1024 UTF-16 units.
    for (int i = 0; quote.size() < 1024 * 1024; ++i)
        quote += QStringLiteral("line %1 of a long log copied in another application\n").arg(i);
    quote += QStringLiteral("the last line of the log");
    state->setCurrentSelection(quote, QDateTime::currentDateTimeUtc());
    build();
    showWindow();
    ASSERT_TRUE(composer->isQuoteShown());
    const QString shown = quoteText()->text();
    // 4097 is the 4096-unit bound plus the ellipsis.
    EXPECT_LE(shown.size(), 4097);
    EXPECT_TRUE(shown.endsWith(u'…'));
    // Without its ellipsis, the shown text must be the quote's own start.
    EXPECT_TRUE(quote.startsWith(shown.chopped(1)));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(quoteText());
    ASSERT_TRUE(accessible);
    EXPECT_LE(accessible->text(QAccessible::Name).size(), 4097);

    auto* send = composer->findChild<ComposerSendButton*>(QStringLiteral("composerSendButton"));
    ASSERT_TRUE(send && send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton, {}, send->rect().center());
    const auto askedWithWholeQuote = [&] {
        // Requests are looked up by the log's last line, which lies far past the preview, and the
        // quote counts as sent only if a message contains it whole.
        for (const QJsonObject& request : providerRequestsContaining(QStringLiteral("the last line of the log")))
            for (const QJsonValue& message : request.value(QStringLiteral("messages")).toArray())
                if (message.toObject().value(QStringLiteral("content")).toString().contains(quote))
                    return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(askedWithWholeQuote, 60000));
}

TEST_F(ComposerRowsTest, RemovingTheQuoteClearsTextAndTime) {
    operations->setAutoQuoteSelectionEnabled(true);
    state->setCurrentSelection(QStringLiteral("quoted"), QDateTime::currentDateTimeUtc());
    build();
    showWindow();
    auto* remove = composer->findChild<FloatingPanelRemoveButton*>(QStringLiteral("composerQuoteRemove"));
    ASSERT_TRUE(remove && remove->isVisible());
    EXPECT_EQ(remove->inputs().helpText, QStringLiteral("移除引用"));
    QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
    // Removing the quote clears both the selection and the time it was captured.
    EXPECT_EQ(state->currentSelection(), std::nullopt);
    EXPECT_EQ(state->selectionCapturedAt(), std::nullopt);
    EXPECT_FALSE(composer->isQuoteShown());
}

TEST_F(ComposerRowsTest, AChipRemovesItsOwnAttachment) {
    const QList<ChatAttachment> three = {attachment(QStringLiteral("a.png"), true),
                                         attachment(QStringLiteral("b.pdf"), false),
                                         attachment(QStringLiteral("c.pdf"), false)};
    state->setAttachments(three);
    build();
    showWindow();
    ASSERT_EQ(chips().size(), 3);
    // Each chip holds its own remove button, found under the chip.
    auto removeButton = [](AttachmentChip* chip) { return chip->findChild<FloatingPanelRemoveButton*>(); };
    AttachmentChip* first = chips()[0];
    FloatingPanelRemoveButton* firstRemove = removeButton(first);
    ASSERT_NE(firstRemove, nullptr);
    // Removing a.png leaves b.pdf and c.pdf, so b.pdf is now first.
    QTest::mouseClick(firstRemove, Qt::LeftButton, {}, firstRemove->rect().center());
    ASSERT_EQ(state->attachments().size(), 2);
    EXPECT_EQ(state->attachments()[0].id, three[1].id);
    // The same chip again (its row has been rebuilt meanwhile): its attachment is gone, nothing
    // else is removed.
    QTest::mouseClick(firstRemove, Qt::LeftButton, {}, firstRemove->rect().center());
    EXPECT_EQ(state->attachments().size(), 2);
    // Lets the rebuilt row take effect before chips() is read again.
    QCoreApplication::processEvents();
    ASSERT_EQ(chips().size(), 2);
    // The right-hand chip is c.pdf; removing it leaves b.pdf alone.
    FloatingPanelRemoveButton* last = removeButton(chips()[1]);
    QTest::mouseClick(last, Qt::LeftButton, {}, last->rect().center());
    ASSERT_EQ(state->attachments().size(), 1);
    EXPECT_EQ(state->attachments()[0].id, three[1].id);
}

// Files added past the row's width: the one just added is in sight, and the mouse's wheel (the
// row shows no bar) moves the row, up back to the first chip and down again to the newest.
TEST_F(ComposerRowsTest, AFullRowShowsTheNewestChipAndTheWheelMovesIt) {
    build();
    showWindow();
    auto* scroll = composer->findChild<QScrollArea*>(QStringLiteral("composerAttachmentsScroll"));
    ASSERT_NE(scroll, nullptr);
    QWidget* viewport = scroll->viewport();
    const auto inSight = [&](AttachmentChip* chip) {
        return viewport->rect().contains(QRect(chip->mapTo(viewport, QPoint(0, 0)), chip->size()));
    };
    QList<ChatAttachment> files;
    for (const char* name : {"第一份报告.pdf", "second-report.pdf", "三番目の資料.pdf", "fourth.pdf"}) {
        files << attachment(QString::fromUtf8(name), false);
        state->setAttachments(files);
        // After each addition the row must show the newest chip entirely inside the viewport
        // before the next file comes.
        ASSERT_TRUE(waitUntil([&] { return chips().size() == files.size() && inSight(chips().last()); }))
            << name << " added out of sight";
    }
    // Four files overflow the row, so the first chip has moved out of sight.
    EXPECT_FALSE(inSight(chips().first()));
    // The composer has made room for the row above its editor.
    ASSERT_TRUE(waitUntil([&] {
        // The bottom of the chip row is at or above the top of the editor.
        return scroll->mapTo(window.get(), QPoint(0, scroll->height())).y() <=
               composer->editor()->mapTo(window.get(), QPoint(0, 0)).y();
    }));
    window->grab().save(SurfaceTest::screenshotPath(QStringLiteral("composer-chips-newest"), ColorScheme::light));

    // Notches of a mouse's wheel (vertical only) over the middle of the row, where a turn that the
    // chips under the pointer leave arrives.
    const auto turnUntil = [&](int angle, AttachmentChip* chip) {
        const QPointF middle = QRectF(viewport->rect()).center();
        // At most 30 notches, and the turn gives up as soon as a notch leaves the bar where it
        // was, so a row that does not move fails at once.
        for (int notch = 0; notch < 30 && !inSight(chip); ++notch) {
            const int before = scroll->horizontalScrollBar()->value();
            // The angle goes only into the vertical delta, as from a plain mouse wheel; +120 is
            // one notch up and moves the row back toward its first chip, −120 moves it on.
            QWheelEvent wheel(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, angle), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
            if (scroll->horizontalScrollBar()->value() == before)
                return false;
        }
        return inSight(chip);
    };
    EXPECT_TRUE(turnUntil(120, chips().first())) << "the wheel did not move the row back";
    EXPECT_FALSE(inSight(chips().last()));
    window->grab().save(SurfaceTest::screenshotPath(QStringLiteral("composer-chips-wheeled"), ColorScheme::light));
    EXPECT_TRUE(turnUntil(-120, chips().last())) << "the wheel did not move the row on";
}

// A chip removed by its cross from the middle of a long row that was moved along: the row stays
// where it was (the chips after the removed one close up under the pointer); removed near the
// row's end, the row stops at its new end. It never jumps back to its start.
TEST_F(ComposerRowsTest, RemovingAChipKeepsTheRowWhereItWas) {
    QList<ChatAttachment> files;
    for (int i = 1; i <= 7; ++i)
        files << attachment(QStringLiteral("资料-%1.pdf").arg(i), false);
    state->setAttachments(files);
    build();
    showWindow();
    auto* scroll = composer->findChild<QScrollArea*>(QStringLiteral("composerAttachmentsScroll"));
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->horizontalScrollBar();
    QWidget* viewport = scroll->viewport();
    // Waits for all seven chips and for a bar range of more than 3 × 228, so the row has room to
    // be moved along and back.
    ASSERT_TRUE(waitUntil([&] { return chips().size() == 7 && bar->maximum() > 3 * 228; }));
    const auto turn = [&](int angle) {
        const QPointF middle = QRectF(viewport->rect()).center();
        QWheelEvent wheel(middle, viewport->mapToGlobal(middle), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    };
    // The chip whose cross lies in sight nearest the row's middle.
    const auto middleChip = [&]() -> AttachmentChip* {
        AttachmentChip* best = nullptr;
        for (AttachmentChip* chip : chips()) {
            // Among the chips whose cross centre lies in the viewport, the one nearest the
            // viewport's horizontal middle is kept.
            const QPoint cross = chip->removeButton()->mapTo(viewport, chip->removeButton()->rect().center());
            if (viewport->rect().contains(cross) &&
                (!best || std::abs(cross.x() - viewport->width() / 2) <
                              std::abs(best->removeButton()->mapTo(viewport, QPoint()).x() - viewport->width() / 2)))
                best = chip;
        }
        return best;
    };
    struct Case {
        const char* where;
        int wheelFromEnd;  // notches back from the row's end (the newest chip is in sight)
    };
    // "middle" moves the row eight notches back from its end before a chip is removed; "end"
    // removes a chip with the row still at its end.
    const Case cases[] = {{"middle", 8}, {"end", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Each case starts from the row's end, whatever the case before it left behind.
        bar->setValue(bar->maximum());
        for (int notch = 0; notch < c.wheelFromEnd; ++notch)
            turn(120);
        const int before = bar->value();
        ASSERT_GT(before, 0);
        if (c.wheelFromEnd > 0) {
            // In the middle case the row must lie strictly between its ends, so a jump in either
            // direction would show.
            ASSERT_LT(before, bar->maximum());
        }
        AttachmentChip* chip = middleChip();
        ASSERT_NE(chip, nullptr);
        const qsizetype count = state->attachments().size();
        const int rowWidth = scroll->widget()->width();
        QAbstractButton* cross = chip->removeButton();
        QTest::mouseClick(cross, Qt::LeftButton, {}, cross->rect().center());
        ASSERT_EQ(state->attachments().size(), count - 1);
        // The row has been laid out anew, narrower by a chip, and a turn has passed.
        ASSERT_TRUE(waitUntil([&] { return chips().size() == count - 1 && scroll->widget()->width() < rowWidth; }));
        bool turned = false;
        // A zero-time timer runs only after the events already queued, so the wait ends after at
        // least one full turn of the event loop that follows the relayout.
        QTimer::singleShot(0, scroll, [&] { turned = true; });
        ASSERT_TRUE(waitUntil([&] { return turned; }));
        // The row keeps its old position unless that now lies past the end: with 900 before and a
        // new maximum of 700, the bar must read 700.
        EXPECT_EQ(bar->value(), std::min(before, bar->maximum()))
            << "before " << before << ", new end " << bar->maximum();
        // In neither case may the row go back to its start.
        EXPECT_GT(bar->value(), 0);
        window->grab().save(SurfaceTest::screenshotPath(
            QStringLiteral("composer-chips-removed-%1").arg(QLatin1String(c.where)), ColorScheme::light));
    }
}

TEST_F(ComposerRowsTest, ImageChipOpensAFreshPreviewEachTime) {
    state->setAttachments({attachment(QStringLiteral("a.png"), true)});
    build();
    showWindow();
    QSignalSpy previews(composer, &FloatingPanelComposerView::imagePreviewRequested);
    AttachmentChip* chip = chips().first();
    ASSERT_TRUE(chip->showsThumbnail());
    // A point four pixels below the chip's centre, inside the thumbnail; the click goes to the
    // child there or, if there is none, to the chip itself.
    const QPoint inThumbnail(chip->width() / 2, chip->height() / 2 + 4);
    QTest::mouseClick(chip->childAt(inThumbnail) ? chip->childAt(inThumbnail) : chip, Qt::LeftButton);
    QTest::mouseClick(chip->childAt(inThumbnail) ? chip->childAt(inThumbnail) : chip, Qt::LeftButton);
    ASSERT_EQ(previews.count(), 2);
    const auto a = previews[0][0].value<ImagePreviewItem>();
    const auto b = previews[1][0].value<ImagePreviewItem>();
    // Each click sends its own preview item, with a new id, even though the image is the same.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.image.size(), QSize(64, 48));
}

TEST_F(ComposerRowsTest, FocusAskedBeforeTheWindowShowsArrivesOnALaterTry) {
    build();
    // Focus is asked for while the window is still hidden, so the first tries cannot land.
    state->requestComposerFocus();
    // The window appears about a tenth of a second later, within the 0.24 s of retries.
    QTimer::singleShot(100, window.get(), [this] { window->show(); });
    EXPECT_TRUE(waitUntil([&] { return composer->editor()->hasFocus(); }, 10000));
    EXPECT_TRUE(composer->isComposerFocused());
    EXPECT_TRUE(window->isActiveWindow());
}

TEST_F(ComposerRowsTest, FullComposerScreenshots) {
    operations->setAutoQuoteSelectionEnabled(true);
    state->setCurrentSelection(
        QStringLiteral("量子纠缠是指两个粒子的状态无论相隔多远都相互关联，\n测量其中一个会立刻影响另一个。"),
        QDateTime::currentDateTimeUtc());
    state->setAttachments(
        {attachment(QStringLiteral("截图.png"), true), attachment(QStringLiteral("论文草稿.pdf"), false)});
    state->setQuestionInput(QStringLiteral("请用简单的话解释这段内容"));
    // A short notice, so the pill is in the screenshots beside the quote, the chips and the typed
    // question.
    state->showTransientBanner(QStringLiteral("已复制到剪贴板"), 3'000'000'000);
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        build(scheme);
        showWindow();
        EXPECT_TRUE(composer->isQuoteShown());
        EXPECT_EQ(chips().size(), 2);
        auto* pill = composer->findChild<QLabel*>(QStringLiteral("composerBannerPill"));
        ASSERT_TRUE(pill && pill->isVisible());
        EXPECT_EQ(pill->text(), QStringLiteral("已复制到剪贴板"));
        // Plain text, so the banner's text is never read as markup.
        EXPECT_EQ(pill->textFormat(), Qt::PlainText);
        // Waits until the quote card has wrapped to more than one and a half lines.
        EXPECT_TRUE(waitUntil([&] { return quoteText()->height() > 1.5 * quoteText()->fontMetrics().lineSpacing(); }));
        ConversationTest::spin(50);
        window->grab().save(SurfaceTest::screenshotPath(QStringLiteral("composer-full"), scheme));
        // The window of this scheme goes before the next scheme builds its own.
        window.reset();
    }
}

}  // namespace

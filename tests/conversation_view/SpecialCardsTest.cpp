/*
 * Tests the assistant's special block card in its code and copy-body styles, and the session
 * loading placeholder. They check layout geometry, fill and outline colours, which buttons show,
 * how long the copy confirmation lasts and that clicks pass through the placeholder, then save
 * screenshots in both colour schemes. Two helpers build the card inputs: codeInputs gives a titled
 * code card with both actions, and copyInputs gives an untitled copy-body card with only the copy
 * action. Geometry and rendering checks run only after the window is exposed, so layout has
 * settled.
 */
#include "ViewTestSupport.h"

#include "config/AppFont.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/AssistantSpecialBlockCard.h"
#include "conversation_view/CopyConfirmation.h"
#include "conversation_view/SessionLoadingPlaceholder.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "ui_kit/SmallSpinner.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace ViewTestSupport;
using Style = AssistantSpecialBlockCard::Style;

namespace {

// The same fontSize goes to both the text builder and inputs.fontSize, so the title size the tests
// derive from it matches the body text; the code mixes CJK identifiers with ASCII.
AssistantSpecialBlockCard::Inputs codeInputs(qreal fontSize = 16, ColorScheme scheme = ColorScheme::light) {
    AssistantSpecialBlockCard::Inputs inputs;
    inputs.attributedText = ConversationAttributedTextBuilder::codeText(
        QStringLiteral("let 问候 = \"你好，世界\"\nprint(问候)"), false, fontSize);
    inputs.headerTitle = QStringLiteral("swift");
    inputs.style = Style::code;
    inputs.fontSize = fontSize;
    inputs.selectionID = QStringLiteral("m.assistant.block.1");
    inputs.selectionOrder = 4110;
    inputs.showsBackfillActions = true;
    inputs.showsCopyAction = true;
    inputs.colorScheme = scheme;
    return inputs;
}

// No headerTitle and no backfill flag are set, and later tests rely on that to find the title and
// backfill button hidden.
AssistantSpecialBlockCard::Inputs copyInputs(ColorScheme scheme = ColorScheme::light) {
    AssistantSpecialBlockCard::Inputs inputs;
    inputs.attributedText = ConversationAttributedTextBuilder::plainText(
        QStringLiteral("尊敬的客户：您的订单已发货，预计三天内送达。如有疑问请随时联系我们。"), 16);
    inputs.style = Style::copyBody;
    inputs.fontSize = 16;
    inputs.showsCopyAction = true;
    inputs.colorScheme = scheme;
    return inputs;
}

TEST(AssistantSpecialBlockCard, TitleIsUpperCasedAtItsSizeAndButtonsSitTrailing) {
    // Each pair maps the body font size to the expected title size before AppFont scaling: 14
    // gives 11 and 24 gives 21, three points smaller in both cases.
    for (const auto& [fontSize, title] : {std::pair{14.0, 11.0}, std::pair{24.0, 21.0}}) {
        AssistantSpecialBlockCard card(codeInputs(fontSize));
        EXPECT_EQ(card.titleLabel()->text(), QStringLiteral("SWIFT"));
        EXPECT_DOUBLE_EQ(card.titleLabel()->font().pointSizeF(), AppFont::pointSizeFor(title));
        EXPECT_EQ(card.titleLabel()->font().weight(), QFont::DemiBold);
        EXPECT_EQ(card.titleLabel()->textFormat(), Qt::PlainText);
    }
    Window window(ColorScheme::light, {500, 300});
    auto* layout = new QVBoxLayout(&window);
    auto* card = new AssistantSpecialBlockCard(copyInputs());
    layout->addWidget(card);
    // The stretch absorbs the spare height, so the card keeps its natural height and the
    // bottom-padding check on its height holds.
    layout->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(card->titleLabel()->isHidden());
    EXPECT_TRUE(card->backfillButton()->isHidden());
    // Without a title the copy button still sits at the trailing edge, inside the 12 padding.
    const QRect copy(card->copyButton()->mapTo(card, QPoint(0, 0)), card->copyButton()->size());
    // QRect::right() is inclusive, hence the extra 1 subtracted before the 12 of padding.
    EXPECT_EQ(copy.right(), card->width() - 1 - 12);
    EXPECT_EQ(copy.top(), 10);
    // The body spans the padded width, 8 below the header.
    const QRect body(card->body()->mapTo(card, QPoint(0, 0)), card->body()->size());
    EXPECT_EQ(body.left(), 12);
    EXPECT_EQ(body.width(), card->width() - 24);
    // bottom() is also inclusive, so +1 gives the first row below the button, and the body starts
    // 8 rows after it.
    EXPECT_EQ(body.top(), copy.bottom() + 1 + 8);
    EXPECT_EQ(card->height(), body.bottom() + 1 + 10);
    // copyInputs sets no selectionID, so the body must carry an empty one.
    EXPECT_EQ(card->body()->selectionID(), QString());
}

TEST(AssistantSpecialBlockCard, FillsAndBordersPerStyleAndScheme) {
    const struct {
        Style style;
        ColorScheme scheme;
        QColor fill;
        QColor border;
    } cases[] = {
        {Style::code, ColorScheme::dark, QColor::fromRgbF(1, 1, 1, 0.07f), QColor::fromRgbF(1, 1, 1, 0.10f)},
        {Style::code, ColorScheme::light, QColor::fromRgbF(0, 0, 0, 0.035f), QColor::fromRgbF(0, 0, 0, 0.08f)},
        {Style::copyBody, ColorScheme::dark, QColor::fromRgbF(1, 1, 1, 0.04f), QColor::fromRgbF(1, 1, 1, 0.08f)},
        {Style::copyBody, ColorScheme::light, QColor::fromRgbF(1, 1, 1, 1), QColor::fromRgbF(0, 0, 0, 0.08f)},
    };
    for (const auto& c : cases) {
        AssistantSpecialBlockCard::Inputs inputs =
            c.style == Style::code ? codeInputs(16, c.scheme) : copyInputs(c.scheme);
        AssistantSpecialBlockCard card(inputs);
        card.resize(400, card.sizeHint().height());
        EXPECT_EQ(card.fill(), c.fill);
        EXPECT_EQ(card.border(), c.border);
        const QColor base = windowColor(c.scheme);
        const QImage image = renderOver(card, base);
        // x = 6 at mid-height lies inside the outline, so it shows only the fill composited over
        // the window colour.
        EXPECT_TRUE(near(image.pixelColor(6, card.height() / 2), blend(c.fill, base)));
        // The outline on the left edge, over the fill.
        EXPECT_TRUE(near(image.pixelColor(0, card.height() / 2), blend(c.border, blend(c.fill, base)), 3));
    }
}

TEST(AssistantSpecialBlockCard, CopyShowsTheCheckMarkUntil1200msAfterTheLastCopy) {
    Window window(ColorScheme::light, {500, 300});
    auto* card = new AssistantSpecialBlockCard(codeInputs(), &window);
    card->resize(480, card->sizeHint().height());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy copies(card, &AssistantSpecialBlockCard::copyRequested);
    QSignalSpy backfills(card, &AssistantSpecialBlockCard::backfillRequested);
    AssistantActionButton* copy = card->copyButton();
    EXPECT_EQ(copy->symbolName(), QStringLiteral("square.on.square"));
    EXPECT_TRUE(copy->isMirrored());
    EXPECT_EQ(copy->helpText(), QStringLiteral("复制"));
    EXPECT_EQ(card->backfillButton()->symbolName(), QStringLiteral("text.insert"));
    EXPECT_EQ(card->backfillButton()->helpText(), QStringLiteral("插入"));

    // Started before the first click, so the total elapsed time covers both the 1 s wait and the
    // reset after the second copy.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(copies.count(), 1);
    EXPECT_EQ(copy->symbolName(), QStringLiteral("checkmark"));
    EXPECT_FALSE(copy->isMirrored());
    // The second copy 1 s after the first, from a timer: timers fire in the order they are due,
    // so it comes before the first copy's reset however late a loaded machine runs them.
    QElapsedTimer sinceSecond;
    std::optional<bool> shownAtSecond;
    int remainingAfterSecond = 0;
    // PreciseTimer keeps the 1000 ms delay from being coarsened. The lambda reads didCopy before
    // clicking, which proves the check mark was still showing 1 s after the first copy.
    QTimer::singleShot(1000, Qt::PreciseTimer, card, [&] {
        shownAtSecond = card->didCopy();
        sinceSecond.start();
        QTest::mouseClick(copy, Qt::LeftButton);
        // Read right after the second click, a value above 1100 shows the reset restarted at about
        // 1200 ms rather than keeping the roughly 200 ms the first copy had left.
        remainingAfterSecond = card->copyConfirmation().remainingResetMs();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownAtSecond.has_value(); }, 10000));
    ASSERT_TRUE(*shownAtSecond);
    EXPECT_EQ(copies.count(), 2);
    EXPECT_GT(remainingAfterSecond, 1100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->didCopy(); }, 5000));
    // 1140 leaves 60 ms of slack under 1200, and 2140 is the 1000 ms wait plus that same bound.
    EXPECT_GE(sinceSecond.elapsed(), 1140);
    EXPECT_GE(clock.elapsed(), 2140);
    EXPECT_EQ(copy->symbolName(), QStringLiteral("square.on.square"));
    EXPECT_TRUE(copy->isMirrored());

    // Backfill has its own signal; the copy spy is not checked again here.
    QTest::mouseClick(card->backfillButton(), Qt::LeftButton);
    EXPECT_EQ(backfills.count(), 1);

    // Hidden right after a copy, the card still returns to the copy symbol.
    QTest::mouseClick(copy, Qt::LeftButton);
    // The reset still runs while the card is hidden, so showing it again finds the copy symbol,
    // not a stale check mark.
    card->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->didCopy(); }, 5000));
    card->show();
    EXPECT_EQ(copy->symbolName(), QStringLiteral("square.on.square"));
}

TEST(AssistantSpecialBlockCard, ButtonsFollowTheFlagsAndEqualInputsChangeNothing) {
    AssistantSpecialBlockCard::Inputs inputs = codeInputs();
    inputs.showsBackfillActions = false;
    inputs.showsCopyAction = false;
    AssistantSpecialBlockCard card(inputs);
    EXPECT_TRUE(card.copyButton()->isHidden());
    EXPECT_TRUE(card.backfillButton()->isHidden());
    EXPECT_FALSE(card.titleLabel()->isHidden());
    const QString before = card.body()->string();
    // Equal inputs must leave the body text unchanged.
    card.setInputs(inputs);
    EXPECT_EQ(card.body()->string(), before);
    // Clearing the optional title is enough to hide the title label.
    inputs.headerTitle.reset();
    card.setInputs(inputs);
    EXPECT_TRUE(card.titleLabel()->isHidden());
}

TEST(SessionLoadingPlaceholder, BarsFollowTheColumnWidthAndClicksPassThrough) {
    // At 500 the widths are 48%, 72%, 58% and 36% of the column. At 160 all four become 120, which
    // is at or above every one of those fractions (76.8 to 115.2).
    EXPECT_EQ(SessionLoadingPlaceholder::barWidths(500), (QList<qreal>{240, 360, 290, 180}));
    EXPECT_EQ(SessionLoadingPlaceholder::barWidths(160), (QList<qreal>{120, 120, 120, 120}));

    Window window(ColorScheme::light, {640, 480});
    auto* beneath = new QPushButton(QStringLiteral("下面"), &window);
    beneath->setGeometry(0, 0, 640, 480);
    auto* placeholder = new SessionLoadingPlaceholder({500, 20, ColorScheme::light}, &window);
    placeholder->setGeometry(0, 0, 640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(placeholder->statusText(), QStringLiteral("正在加载对话…"));
    EXPECT_EQ(placeholder->accessibleName(), QStringLiteral("正在加载对话"));
    EXPECT_DOUBLE_EQ(placeholder->statusFont().pointSizeF(), AppFont::pointSizeFor(13));
    EXPECT_TRUE(placeholder->isSpinning());
    // The spinner is 16 by 16 at x 30; its top is only bounded below, at 82.
    EXPECT_EQ(placeholder->spinnerRect(), QRectF(30, placeholder->spinnerRect().top(), 16, 16));
    EXPECT_GE(placeholder->spinnerRect().top(), 82);
    // The status text starts after the spinner's 16 plus an 8 gap: 30 + 16 + 8 = 54.
    EXPECT_EQ(placeholder->statusRect().left(), 30 + 16 + 8);
    // No child objects at all, so the spinner, text and bars are painted by the placeholder
    // itself.
    EXPECT_TRUE(placeholder->children().isEmpty());
    const QList<QRectF> bars = placeholder->barRects();
    ASSERT_EQ(bars.size(), 4);
    // Trailing, leading, leading, trailing, inside the inset + 10 on both sides, 18 apart.
    EXPECT_DOUBLE_EQ(bars[0].right(), 640 - 30);
    EXPECT_DOUBLE_EQ(bars[1].left(), 30);
    EXPECT_DOUBLE_EQ(bars[2].left(), 30);
    EXPECT_DOUBLE_EQ(bars[3].right(), 640 - 30);
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(bars[i].height(), 18);
    // QRectF::bottom() is top plus height, so the difference is the true 18 gap between the first
    // two bars.
    EXPECT_DOUBLE_EQ(bars[1].top() - bars[0].bottom(), 18);
    EXPECT_DOUBLE_EQ(bars[0].width(), 240);

    QSignalSpy clicked(beneath, &QPushButton::clicked);
    // childAt skipping the placeholder shows it is transparent to the mouse, and the real click
    // below must then reach the button.
    EXPECT_EQ(window.childAt(bars[1].center().toPoint()), beneath);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, bars[1].center().toPoint());
    EXPECT_EQ(clicked.count(), 1);

    // Switched off, it stays shown but draws nothing, stops turning and has no name.
    placeholder->setInputs({500, 20, ColorScheme::light, false});
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_FALSE(placeholder->isSpinning());
    EXPECT_TRUE(placeholder->accessibleName().isEmpty());
    // Grabbed over the window's plain background: one colour when it draws nothing.
    const auto colours = [&] {
        const QImage image = placeholder->grab().toImage();
        QSet<QRgb> seen;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                seen.insert(image.pixel(x, y));
        return seen.size();
    };
    EXPECT_EQ(colours(), 1);
    // Switching back on must restart the spinner and draw again.
    placeholder->setInputs({500, 20, ColorScheme::light, true});
    EXPECT_TRUE(placeholder->isSpinning());
    EXPECT_GT(colours(), 1);
}

TEST(SpecialCards, Screenshots) {
    // Each scheme gets its own windows, so the screenshots show both colour schemes.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Window window(scheme, {520, 360});
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        layout->addWidget(new AssistantSpecialBlockCard(codeInputs(16, scheme)));
        layout->addWidget(new AssistantSpecialBlockCard(copyInputs(scheme)));
        layout->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(saveScreenshot(window, QStringLiteral("special-cards"), scheme));

        Window list(scheme, {560, 420});
        auto* placeholder = new SessionLoadingPlaceholder({500, 20, scheme}, &list);
        // Fills the whole list window, as in the pass-through test.
        placeholder->setGeometry(list.rect());
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        EXPECT_TRUE(saveScreenshot(list, QStringLiteral("loading-placeholder"), scheme));
    }
}

}  // namespace

/*
 * Builds real styling-kit widgets and settings cards, shows them, and checks what they paint, how
 * they lay out, which callbacks fire and what state they report. Colour checks grab the host into
 * an image and compare its pixels with palette colours resolved for each scheme, using closeTo and
 * over from the view support header. Card tests share the CardTest fixture, whose
 * SettingsModelFixture supplies the provider store and the localization the cards translate
 * through. ProviderAvatarView's logo lookup is a static hook, so both tests that set it put back
 * an empty-image lookup before they end, leaving later avatars with their fallback symbols.
 */
#include "SettingsModelTestSupport.h"
#include "ViewTestSupport.h"

#include "settings/model/BetaBadge.h"
#include "settings/model/ChatTopBar.h"
#include "settings/model/ChatTopBarCapsuleButtonBar.h"
#include "settings/model/ChatTopBarCircleButton.h"
#include "settings/model/ChatTopBarIconButton.h"
#include "settings/model/FieldBackground.h"
#include "settings/model/MainDetailBackground.h"
#include "settings/model/ModelProviderCard.h"
#include "settings/model/OllamaProviderCard.h"
#include "settings/model/OneClickAssociateCTA.h"
#include "settings/model/OpenClawAgentAvatarView.h"
#include "settings/model/OpenClawAgentCard.h"
#include "settings/model/OperationSubsectionHeader.h"
#include "settings/model/ProviderAvatarView.h"
#include "settings/model/SettingsPalette.h"
#include "settings/model/StatusBadge.h"
#include "settings/model/SurfaceCard.h"

#include "ui_kit/ToggleSwitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A plain widget pinned at w by h, so the bar's layout cannot stretch it and the measured heights
// and gaps come out as exact sums.
QWidget* fixedBox(int w, int h) {
    auto* box = new QWidget;
    box->setFixedSize(w, h);
    return box;
}

TEST(StylingKitTest, CardAndFieldColoursInBothSchemes) {
    auto* card = new SurfaceCard;
    card->setFixedSize(200, 80);
    auto* selected = new SurfaceCard;
    selected->setSelected(true);
    selected->setFixedSize(200, 80);
    auto* field = new FieldBackground;
    field->setFixedSize(200, 40);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(card);
    layout->addWidget(selected);
    layout->addWidget(field);
    MainDetailBackground host(column);
    host.resize(260, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        ColorSchemeAware::apply(&host, scheme);
        const QImage picture = host.grab().toImage();
        const QColor pane = SettingsPalette::paneBackground().resolve(scheme);
        // Point (5, 5) lies inside the 20-pixel layout margin, so it shows the pane background
        // alone.
        EXPECT_TRUE(closeTo(picture.pixelColor(5, 5), pane));
        // The picture is the host's, so a point given in a child's coordinates is mapped into the
        // host's before reading.
        const auto at = [&](QWidget* w, QPoint p) { return picture.pixelColor(w->mapTo(&host, p)); };
        // Fills may be translucent, so the expected colour is the fill composited over the pane
        // rather than the fill itself.
        EXPECT_TRUE(closeTo(at(card, {100, 40}), over(SettingsPalette::cardFill().resolve(scheme), pane)));
        EXPECT_TRUE(closeTo(at(field, {100, 20}), over(SettingsPalette::fieldFill().resolve(scheme), pane)));
        // The selected card's top edge is amber, the plain card's is not.
        const QColor amberEdge = at(selected, {100, 0});
        // Amber is detected loosely, as red exceeding blue by more than 60; the plain card's
        // neutral edge keeps red and blue within 10 of each other.
        EXPECT_GT(amberEdge.red() - amberEdge.blue(), 60) << amberEdge.name().toStdString();
        EXPECT_LT(std::abs(at(card, {100, 0}).red() - at(card, {100, 0}).blue()), 10);
    }
    EXPECT_EQ(SurfaceCard::radius, 14);
    EXPECT_EQ(selected->strokeWidth(), 1.5);
    EXPECT_NEAR(selected->strokeColor().alphaF(), 0.7, 0.01);
    EXPECT_EQ(card->strokeWidth(), 1.0);
    EXPECT_EQ(card->strokeColor(), SettingsPalette::cardStroke().resolve(card->colorScheme()));
}

TEST(StylingKitTest, TopBarDividerAndPaddings) {
    ChatTopBar plain(10, 16, 8, false, fixedBox(60, 20), fixedBox(40, 20));
    ChatTopBar divided(10, 16, 8, true, fixedBox(60, 20), fixedBox(40, 20));
    // The divider adds exactly one pixel of height.
    EXPECT_EQ(divided.sizeHint().height(), plain.sizeHint().height() + 1);
    // The first and third arguments pad above and below the tallest 20-high slot, giving 10 + 20 +
    // 8 = 38; the second argument does not enter the height.
    EXPECT_EQ(plain.sizeHint().height(), 10 + 20 + 8);

    QWidget* leading = fixedBox(60, 20);
    QWidget* trailing = fixedBox(40, 20);
    ChatTopBar tight(0, 0, 0, false, leading, trailing);
    // At the minimum width, the gap measured below is the smallest the bar allows between its two
    // slots, at least 12.
    tight.resize(tight.minimumSizeHint().width(), 20);
    tight.show();
    // Lets the layout place the children before their geometry is read.
    QApplication::processEvents();
    EXPECT_EQ(leading->x(), 0);
    EXPECT_EQ(leading->y(), 0);
    EXPECT_GE(trailing->x() - (leading->x() + leading->width()), 12);
}

TEST(StylingKitTest, ButtonsCapsuleHoverAndClicks) {
    int sidebarClicks = 0, chatClicks = 0, circleClicks = 0;
    // Each closure bumps its own counter by reference, so the final counts show which button
    // received each click.
    auto* sidebar = new ChatTopBarIconButton(QStringLiteral("sidebar.left"), QStringLiteral("隐藏侧边栏"),
                                             [&] { ++sidebarClicks; });
    auto* newChat =
        new ChatTopBarIconButton(QStringLiteral("square.and.pencil"), QStringLiteral("新对话"), [&] { ++chatClicks; });
    auto* capsule = new ChatTopBarCapsuleButtonBar({sidebar, newChat});
    auto* circle = new ChatTopBarCircleButton(QStringLiteral("rectangle.split.2x1"), QStringLiteral("悬浮"),
                                              [&] { ++circleClicks; });
    ChatTopBar bar(12, 16, 12, true, capsule, circle);
    bar.resize(400, bar.sizeHint().height());
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));

    // Icon buttons are 28 square and the circle button 36 square, whatever the bar's width.
    EXPECT_EQ(sidebar->size(), QSize(28, 28));
    EXPECT_EQ(circle->size(), QSize(36, 36));

    // (14, 14) is the centre of the 28-pixel button; hover state is polled with qWaitFor rather
    // than read at once.
    QTest::mouseMove(newChat, QPoint(14, 14));
    EXPECT_TRUE(QTest::qWaitFor([&] { return capsule->isHovered() && newChat->isHovered(); }));
    EXPECT_FALSE(sidebar->isHovered());
    QTest::mouseClick(newChat, Qt::LeftButton, {}, QPoint(14, 14));
    EXPECT_EQ(chatClicks, 1);
    // (250, 5) lies on the bar but away from the capsule, so both hover flags must clear.
    QTest::mouseMove(&bar, QPoint(250, 5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !capsule->isHovered() && !newChat->isHovered(); }));

    // The circle has radius 18 about (18, 18); (1, 1) is about 24 from the centre, so the click
    // falls outside and must not count.
    QTest::mouseClick(circle, Qt::LeftButton, {}, QPoint(1, 1));  // the frame's corner
    EXPECT_EQ(circleClicks, 0);
    QTest::mouseClick(circle, Qt::LeftButton, {}, QPoint(18, 18));
    EXPECT_EQ(circleClicks, 1);
    EXPECT_EQ(sidebarClicks, 0);
}

// Only writes pictures in both schemes; nothing is asserted beyond the window being exposed.
TEST(StylingKitTest, Screenshot) {
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* capsule = new ChatTopBarCapsuleButtonBar(
        {new ChatTopBarIconButton(QStringLiteral("sidebar.left"), QStringLiteral("隐藏侧边栏"), {}),
         new ChatTopBarIconButton(QStringLiteral("square.and.pencil"), QStringLiteral("新对话"), {})});
    column->addWidget(new ChatTopBar(12, 16, 12, true, capsule,
                                     new ChatTopBarCircleButton(QStringLiteral("rectangle.split.2x1"), {}, {})));
    auto* body = new QWidget;
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(24, 20, 24, 24);
    rows->setSpacing(16);
    auto* headerRow = new QHBoxLayout;
    headerRow->addWidget(new OperationSubsectionHeader(QStringLiteral("快捷键")));
    headerRow->addWidget(new BetaBadge);
    headerRow->addStretch();
    rows->addLayout(headerRow);
    // One plain and one selected card side by side, so the amber edge can be compared in the
    // picture.
    for (const bool selected : {false, true}) {
        auto* card = new SurfaceCard;
        card->setSelected(selected);
        card->setFixedHeight(70);
        auto* inner = new QHBoxLayout(card);
        inner->setContentsMargins(18, 18, 18, 18);
        auto* label = new QLabel(selected ? QStringLiteral("已选中的卡片") : QStringLiteral("普通卡片"));
        inner->addWidget(label);
        rows->addWidget(card);
    }
    auto* field = new FieldBackground;
    field->setFixedHeight(44);
    rows->addWidget(field);
    column->addWidget(new MainDetailBackground(body));
    page.resize(480, 360);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    writeScreenshots(&page, QStringLiteral("styling-kit"));
}

// --- Cards

struct CardTest : ::testing::Test {
    SettingsModelFixture fixture;
    // Dereferences the store's lookup directly, so each id passed must exist in the fixture's
    // store.
    ModelProvider provider(const char* id) { return *fixture.store->provider(QString::fromUtf8(id)); }
};

TEST_F(CardTest, ProviderCardChromeBadgeAndTitle) {
    int configured = 0;
    ModelProviderCard card(fixture.localization, [&] { ++configured; });
    struct Case {
        bool configured, hasModels, badge;
    };
    // The badge appears only when the provider is both configured and has models; the other three
    // combinations leave the trailing slot empty.
    for (const Case& c :
         {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}, Case{false, false, false}}) {
        card.setInputs({provider("openai"), c.hasModels, c.configured});
        EXPECT_EQ(card.trailing() != nullptr, c.badge);
        if (c.badge) {
            // The cast relies on the trailing widget being a StatusBadge whenever a badge is
            // expected.
            EXPECT_EQ(static_cast<StatusBadge*>(card.trailing())->label(), QStringLiteral("已启用"));
        }
    }
    EXPECT_EQ(card.title(), QStringLiteral("OpenAI"));

    // The custom provider's title follows the language; the language is set back to zhHans so the
    // later label checks see the default texts.
    card.setInputs({provider("custom_api"), false, false});
    const QString chinese = card.title();
    fixture.localization.setLanguage(AppLanguage::en);
    EXPECT_EQ(card.title(), QStringLiteral("Custom API"));
    EXPECT_NE(chinese, card.title());
    fixture.localization.setLanguage(AppLanguage::zhHans);

    card.resize(300, card.sizeHint().height());
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    EXPECT_EQ(SettingsCardButton::cornerRadius, 22);
    EXPECT_EQ(card.layout()->contentsMargins(), QMargins(18, 18, 18, 18));
    EXPECT_GE(card.height(), 126);
    EXPECT_EQ(card.minimumHeight(), 126);

    // The pill and an empty corner each open the sheet once.
    QTest::mouseClick(&card, Qt::LeftButton, {}, card.pill()->geometry().center());
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(card.width() - 24, card.height() - 24));
    EXPECT_EQ(configured, 2);
    // The corner arc has radius 22 about (22, 22); (1, 1) is about 29.7 from that centre, outside
    // the card, so the count stays 2.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(1, 1));  // outside the rounded corner
    EXPECT_EQ(configured, 2);

    // At rest the shadow is drawn at 0.72 opacity; hovering animates over 140 ms to 1.0, and the
    // 5000 ms wait only bounds a slow run.
    EXPECT_EQ(card.shadowOpacityFactor(), 0.72);
    EXPECT_EQ(SettingsCardButton::hoverAnimationMs, 140);
    const QColor resting = card.currentFill();
    card.setHovered(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return card.hoverProgress() == 1.0; }, 5000));
    EXPECT_EQ(card.shadowOpacityFactor(), 1.0);
    EXPECT_EQ(card.currentFill(), SettingsPalette::cardFillColor(true).resolve(ColorScheme::light));
    EXPECT_NE(card.currentFill(), resting);
}

TEST_F(CardTest, OllamaCardAndAvatars) {
    OllamaProviderCard ollama(fixture.localization, {});
    // Ollama's badge depends on its one flag alone.
    ollama.setInputs({provider("ollama"), false});
    EXPECT_EQ(ollama.trailing(), nullptr);
    ollama.setInputs({provider("ollama"), true});
    EXPECT_NE(ollama.trailing(), nullptr);
    EXPECT_EQ(ollama.title(), fixture.localization.localized(QStringLiteral("model.card.localBuiltin")));

    // No logo ships: the fallback symbols stand in; the logo road works with an image.
    ProviderAvatarView xai(provider("xai"), 28);
    EXPECT_EQ(xai.symbolName(), QStringLiteral("x.circle"));
    ProviderAvatarView openai(provider("openai"), 28);
    EXPECT_EQ(openai.symbolName(), QStringLiteral("gearshape"));
    QImage logo(40, 20, QImage::Format_ARGB32);
    logo.fill(Qt::black);
    ProviderAvatarView::setLogoLookup(
        [&](const QString& name) { return name == u"ProviderLogoXAI" ? logo : QImage(); });
    ModelProvider withLogo = provider("xai");
    withLogo.logoAssetName = QStringLiteral("ProviderLogoXAI");
    ProviderAvatarView logoView(withLogo, 50);
    EXPECT_TRUE(logoView.symbolName().isEmpty());
    // The 40 by 20 logo is scaled to 76 % of the 50 side, 38 wide and 19 high at its 2:1 ratio,
    // and centred at ((50 - 38) / 2, (50 - 19) / 2) = (6, 15.5).
    EXPECT_EQ(logoView.logoRect(), QRectF(6, 15.5, 38, 19));  // 76 % of the side, centred
    // Resets the static hook so later avatars find no logo.
    ProviderAvatarView::setLogoLookup([](const QString&) { return QImage(); });

    const OpenClawAgent cloud = OpenClawAgent::builtInAgents().at(1);
    OpenClawAgentAvatarView avatar(cloud, 50);
    EXPECT_EQ(avatar.badgeSymbol(), QStringLiteral("cloud.fill"));
    // The 20-square badge starts at (33, 33), so it reaches 53 and extends 3 past the 50-pixel
    // avatar's edge.
    EXPECT_EQ(avatar.badgeRect(), QRectF(33, 33, 20, 20));
    EXPECT_EQ(OpenClawAgentAvatarView(OpenClawAgent::builtInAgents().at(0), 50).badgeSymbol(),
              QStringLiteral("laptopcomputer"));
}

TEST_F(CardTest, AgentCardCallToAction) {
    int configured = 0, linked = 0;
    // The first callback opens configuration and the second links the agent; each click must reach
    // only one of them.
    OpenClawAgentCard card(
        fixture.localization, [&] { ++configured; }, [&] { ++linked; });
    const OpenClawAgent local = OpenClawAgent::builtInAgents().at(0);
    // With every flag false, the trailing slot holds a not-linked badge; the third flag swaps it
    // for the call-to-action button.
    card.setInputs({local, false, false, false});
    EXPECT_EQ(card.card()->title(), QStringLiteral("OpenClaw（本地）"));
    EXPECT_EQ(static_cast<StatusBadge*>(card.trailingSlot())->label(),
              fixture.localization.localized(QStringLiteral("agent.notLinked")));
    card.setInputs({local, false, true, false});
    ASSERT_NE(card.callToAction(), nullptr);
    EXPECT_EQ(card.trailingSlot()->size(), QSize(98, 30));
    card.resize(320, 140);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    // QRect::right is x + width - 1, so a button flush against the 18-pixel margin has its top
    // right at 320 - 18 - 1.
    EXPECT_EQ(card.callToAction()->geometry().topRight(), QPoint(320 - 18 - 1, 18));

    QTest::mouseClick(card.callToAction(), Qt::LeftButton);
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(configured, 0);
    card.setInputs({local, false, true, true});
    // The fourth flag dims the button to 0.7 and disables it, so the next click leaves linked at
    // 1.
    EXPECT_EQ(card.callToAction()->contentOpacity(), 0.7);
    EXPECT_FALSE(card.callToAction()->isEnabled());
    QTest::mouseClick(card.callToAction(), Qt::LeftButton);
    EXPECT_EQ(linked, 1);
    // A click on the card body at (40, 100), away from the button, still opens configuration.
    QTest::mouseClick(card.card(), Qt::LeftButton, {}, QPoint(40, 100));
    EXPECT_EQ(configured, 1);

    // Once the second flag marks the agent linked, the button goes away and the badge reads
    // linked.
    card.setInputs({local, true, false, false});
    EXPECT_EQ(card.callToAction(), nullptr);
    EXPECT_EQ(static_cast<StatusBadge*>(card.trailingSlot())->label(),
              fixture.localization.localized(QStringLiteral("agent.linked")));
}

}  // namespace

namespace {

// A click slides the knob; setChecked moves it with no animation.
TEST(ToggleSwitchTest, ClickSlidesCodeJumps) {
    ToggleSwitch toggle;
    QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
    toggle.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toggle));
    EXPECT_EQ(toggle.size(), QSize(38, 22));
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
    // Straight after the click the knob is still sliding, so its position is below 1.
    EXPECT_LT(toggle.knobPosition(), 1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle.knobPosition() == 1.0; }, 5000));
    toggle.setChecked(false);
    EXPECT_EQ(toggle.knobPosition(), 0.0);
    // One toggled signal for each of the two state changes.
    EXPECT_EQ(toggled.count(), 2);
}

}  // namespace

namespace {

// A brand-tinted logo draws only its shape, in the brand's colour; a header shows a
// text-table key as it is.
TEST_F(CardTest, LogoTintAndVerbatimHeader) {
    // An all-black square, so any colour read at the centre comes from the tint rather than from
    // the image.
    QImage logo(20, 20, QImage::Format_ARGB32);
    logo.fill(Qt::black);
    ProviderAvatarView::setLogoLookup([&](const QString&) { return logo; });
    ModelProvider claude = provider("claude");
    claude.logoAssetName = QStringLiteral("ProviderLogoClaude");
    ProviderAvatarView view(claude, 28);
    const QImage picture = view.grab().toImage();
    // The hook is reset right after the grab, before any assertion, so later views find no logo.
    ProviderAvatarView::setLogoLookup([](const QString&) { return QImage(); });
    // The centre pixel carries the brand colour, not black; the tinted logo fills the whole 28
    // side, unlike the 76 % inset used for the untinted one above.
    EXPECT_TRUE(closeTo(picture.pixelColor(14, 14), QColor::fromRgbF(0.88f, 0.45f, 0.24f)))
        << picture.pixelColor(14, 14).name().toStdString();
    EXPECT_EQ(view.logoRect(), QRectF(0, 0, 28, 28));

    // The header shows the text-table key as it is given, without looking it up.
    OperationSubsectionHeader header(QStringLiteral("model.currentlyUsing"));
    EXPECT_EQ(header.text(), QStringLiteral("model.currentlyUsing"));
}

}  // namespace

#include "../../desktop/DesktopTestSupport.h"
#include "../SettingsScreenshots.h"
#include "AccessibleReading.h"
#include "FakePortalPeer.h"
#include "FileSizeLimit.h"
#include "FocusWalk.h"
#include "WindowFit.h"
#include "X11PeerClientProcess.h"
#include "XTestDriver.h"
#include "config/AppPalette.h"
#include "config/HotKeyPreset.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "desktop/AccessibilityPermissionManager.h"
#include "desktop/GlobalHotKeyRegistration.h"
#include "platform/core/SettingsStore.h"
#include "platform/fakes/FakeAccessibilityTrust.h"
#include "platform/fakes/FakeGlobalHotKeyService.h"
#include "platform/fakes/NoLoginItem.h"
#include "platform/portal/PortalGlobalHotKeyService.h"
#include "platform/x11/X11GlobalHotKeyService.h"
#include "settings/model/SettingsPalette.h"
#include "settings/operation/OperationSettingsView.h"
#include "settings/operation/ShortcutKeycapViews.h"
#include "ui_kit/ToggleSwitch.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGlyphRun>
#include <QGraphicsEffect>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

namespace {

const QString kFolder = QStringLiteral("settings_operation");

struct Descriptor {
    QString title;
    std::optional<QString> symbol;
    qreal width;
    bool space;
};

QList<Descriptor> simplified(const QList<ShortcutKeycapDescriptor>& list) {
    QList<Descriptor> out;
    for (const auto& d : list)
        out.append({d.title, d.symbol, d.width, d.usesSpaceStyle});
    return out;
}

TEST(ShortcutKeycapsTest, DescriptorsAndSizesFollowTheKeys) {
    struct Case {
        HotKeySetting setting;
        QList<Descriptor> expected;
    };
    const QString shiftGlyph = QStringLiteral("⇧");
    const QList<Case> cases = {
        {{49, 0x800}, {{"Alt", std::nullopt, 80, false}, {"Space", std::nullopt, 152, true}}},
        {{6, 0x1100},
         {{"Ctrl", std::nullopt, 84, false}, {"Super", std::nullopt, 92, false}, {"Z", std::nullopt, 54, false}}},
        {{96, 0x1B00},
         {{"Ctrl", std::nullopt, 84, false},
          {"Alt", std::nullopt, 80, false},
          {"Shift", shiftGlyph, 72, false},
          {"Super", std::nullopt, 92, false},
          {"F5", std::nullopt, 54, false}}},
        {{109, 0x200}, {{"Shift", shiftGlyph, 72, false}, {"F10", std::nullopt, 70, false}}},
        {{50, 0x1000}, {{"Ctrl", std::nullopt, 84, false}, {"KeyCode 50", std::nullopt, 126, false}}},
        {{51, 0x1000}, {{"Ctrl", std::nullopt, 84, false}, {"Backspace", QStringLiteral("⌫"), 86, false}}},
        {{36, 0x100}, {{"Super", std::nullopt, 92, false}, {"Return", QStringLiteral("↩"), 88, false}}},
        {{53, 0x100}, {{"Super", std::nullopt, 92, false}, {"Escape", QStringLiteral("esc"), 74, false}}},
        {{48, 0x100}, {{"Super", std::nullopt, 92, false}, {"Tab", QStringLiteral("⇥"), 74, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.shortcutText().toStdString());
        const QList<Descriptor> actual = simplified(ShortcutSequenceView::descriptors(c.setting));
        ASSERT_EQ(actual.size(), c.expected.size());
        for (int i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].title, c.expected[i].title) << i;
            EXPECT_EQ(actual[i].symbol, c.expected[i].symbol) << i;
            EXPECT_EQ(actual[i].width, c.expected[i].width) << i;
            EXPECT_EQ(actual[i].space, c.expected[i].space) << i;
        }
        // Drawn: a key is its width + 24 wide, the space bar its width; all 56 high.
        ShortcutSequenceView view(c.setting);
        view.adjustSize();
        ASSERT_EQ(view.keycaps().size(), c.expected.size());
        for (int i = 0; i < c.expected.size(); ++i) {
            const QSize size = view.keycaps()[i]->size();
            EXPECT_EQ(size.width(), int(c.expected[i].width) + (c.expected[i].space ? 0 : 24)) << i;
            EXPECT_EQ(size.height(), 56) << i;
        }
    }
}

TEST(ShortcutKeycapsTest, KeyAndSpaceBarMeasure) {
    ShortcutKeycapView alt(QStringLiteral("Alt"), std::nullopt, 80);
    EXPECT_EQ(alt.size(), QSize(104, 56));
    ShortcutSpaceKeycapView space(152);
    EXPECT_EQ(space.size(), QSize(152, 56));
    EXPECT_EQ(space.barWidth(), 96);
    EXPECT_EQ(ShortcutSpaceKeycapView(90).barWidth(), 44);
    // An empty symbol draws as none.
    EXPECT_FALSE(ShortcutKeycapView(QStringLiteral("Z"), QString(), 52).symbol().has_value());
}

// The keycap as drawn on a grey ground: the face's gradient from top to bottom and its hairline
// border (read with the shadow switched off), then the black shadow below it, three times as
// dark in the dark scheme as in the light one.
TEST(ShortcutKeycapsTest, KeycapsDrawTheSchemesGradientBorderAndShadow) {
    const QColor ground(128, 128, 128);
    const QPoint at(20, 20);
    const auto draw = [&](ColorScheme scheme, bool withShadow) {
        QWidget host;
        host.resize(200, 120);
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, ground);
        host.setPalette(palette);
        auto* key = new ShortcutKeycapView(QStringLiteral("Ctrl"), std::nullopt, 84, &host);
        key->move(at);
        key->setColorScheme(scheme);
        key->graphicsEffect()->setEnabled(withShadow);
        return host.grab().toImage();
    };
    const auto near = [](const QColor& a, const QColor& b, int tolerance) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    };
    struct Case {
        ColorScheme scheme;
        QColor top, bottom, border;
        double shadowOpacity;
    };
    const Case cases[] = {
        {ColorScheme::dark, QColor(71, 71, 71), QColor(58, 58, 58), QColor::fromRgbF(1, 1, 1, 0.10f), 0.24},
        {ColorScheme::light, Qt::white, QColor::fromRgbF(0.96f, 0.965f, 0.972f), QColor::fromRgbF(0, 0, 0, 0.10f),
         0.08},
    };
    std::map<ColorScheme, int> shadowDarkening;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.scheme));
        const QImage face = draw(c.scheme, false);
        const auto pixel = [&](const QImage& image, int x, int y) { return image.pixelColor(at + QPoint(x, y)); };
        EXPECT_TRUE(near(pixel(face, 54, 1), c.top, 2)) << pixel(face, 54, 1).name().toStdString();
        EXPECT_TRUE(near(pixel(face, 54, 54), c.bottom, 2)) << pixel(face, 54, 54).name().toStdString();
        // On the side edges the 1-point border lies over a face that covers half the pixel.
        const QColor middle = pixel(face, 54, 28);
        const QColor halfFace = AppPalette::mix(middle, ground, 0.5);
        for (int x : {0, 107})
            EXPECT_TRUE(near(pixel(face, x, 28), AppPalette::over(c.border, halfFace), 3))
                << x << ": " << pixel(face, x, 28).name().toStdString() << " vs "
                << AppPalette::over(c.border, halfFace).name().toStdString();

        // The shadow is black (grey on grey) and lies below the key, not above it.
        const QImage shadowed = draw(c.scheme, true);
        const QColor below = pixel(shadowed, 54, 56);
        EXPECT_TRUE(near(below, QColor(below.red(), below.red(), below.red()), 1)) << below.name().toStdString();
        shadowDarkening[c.scheme] = ground.red() - below.red();
        EXPECT_GT(shadowDarkening[c.scheme], ground.red() - pixel(shadowed, 54, -2).red());
    }
    ASSERT_GT(shadowDarkening[ColorScheme::light], 0);
    EXPECT_NEAR(double(shadowDarkening[ColorScheme::dark]) / shadowDarkening[ColorScheme::light], 0.24 / 0.08, 0.35);
}

// The font families drawing a label's text: its own, and a fallback for characters it lacks.
QStringList familiesDrawing(const QLabel* label) {
    QTextLayout layout(label->text(), label->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        if (!families.contains(run.rawFont().familyName()))
            families.append(run.rawFont().familyName());
    }
    return families;
}

// The page in a 1200-wide host window with a text field and a Ctrl+Q Quit action.
class OperationPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        store = std::make_unique<OperationSettingsStore>(*settings, loginItem);
        localization = std::make_unique<LocalizationManager>(*settings, [] { return QStringList{"en-US"}; });
        accessibility = std::make_unique<AccessibilityPermissionManager>(trust);
    }

    void makePage(GlobalHotKeyRegistration* registration = nullptr) {
        host = std::make_unique<QWidget>();
        host->setObjectName(QStringLiteral("host"));
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        field = new QLineEdit;
        field->setObjectName(QStringLiteral("field"));
        layout->addWidget(field);
        page = new OperationSettingsView(
            *store, *localization, *accessibility, [this] { ++permissionRequests; }, registration);
        layout->addWidget(page, 1);
        quit = new QAction(QStringLiteral("Quit"), host.get());
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        quit->setShortcutContext(Qt::ApplicationShortcut);
        host->addAction(quit);
        host->resize(1200, 1000);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        field->setFocus();
    }

    void record() {
        page->setRecordingShortcut(true);
        ASSERT_TRUE(page->hasShortcutMonitor());
    }

    // The page in the smallest window (which is also the default one) beside the widest and
    // beside the default sidebar, and wide, in both schemes: the pictures show every keycap and
    // line whole (each child inside its parent).
    void shootInEverySize(const QString& shot, const char* what, AppLanguage language) {
        for (const auto& [size, suffix] : {std::pair{QSize(488, 640), "-smallest"},
                                           std::pair{QSize(688, 640), "-default"}, std::pair{QSize(1200, 1000), ""}}) {
            host->resize(size);
            writeSettingsScreenshots(page, kFolder, shot + QString::fromLatin1(suffix), {}, [&](ColorScheme scheme) {
                WindowFit::Case shown{what, QString::fromLatin1(suffix), size, language, scheme};
                shown.problems = WindowFit::check(host.get());
                EXPECT_EQ(shown.problems.size(), 0) << WindowFit::describe({shown}).toStdString();
            });
        }
    }

    QTemporaryDir dir;
    NoLoginItem loginItem;
    FakeAccessibilityTrust trust;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<OperationSettingsStore> store;
    std::unique_ptr<LocalizationManager> localization;
    std::unique_ptr<AccessibilityPermissionManager> accessibility;
    std::unique_ptr<QWidget> host;
    OperationSettingsView* page = nullptr;
    QLineEdit* field = nullptr;
    QAction* quit = nullptr;
    int permissionRequests = 0;
};

// What a screen reader is told of the page's choices: the hot-key cards are radio buttons, the
// one in force checked (a card being recorded is not in force yet); the two tab titles are page
// tabs in a page tab list, the one shown selected. Both follow a click.
TEST_F(OperationPageTest, TheHotKeyCardsAndTheTabsSayWhichIsCurrent) {
    makePage();
    using AccessibleReading::currentNames;
    const QList<QWidget*> cards = {page->optionSpaceCard(), page->controlCommandZCard(), page->customCard()};
    for (QWidget* card : cards)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(card)->role(), QAccessible::RadioButton)
            << card->objectName().toStdString();
    const auto nameOf = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    store->selectHotKeyPreset(HotKeyPreset::optionSpace);
    EXPECT_EQ(currentNames(cards), QStringList{nameOf(page->optionSpaceCard())});
    QTest::mouseClick(page->controlCommandZCard(), Qt::LeftButton);
    ASSERT_EQ(store->hotKeyPreset(), HotKeyPreset::controlCommandZ);
    EXPECT_EQ(currentNames(cards), QStringList{nameOf(page->controlCommandZCard())});
    // Recording a custom key: the preset in force stays the checked one.
    record();
    EXPECT_EQ(currentNames(cards), QStringList{nameOf(page->controlCommandZCard())});
    page->setRecordingShortcut(false);

    QWidget* floating = page->tabButton(OperationSettingsTab::floating);
    QWidget* labs = page->tabButton(OperationSettingsTab::other);
    for (QWidget* tab : {floating, labs}) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tab);
        EXPECT_EQ(node->role(), QAccessible::PageTab);
        ASSERT_NE(node->parent(), nullptr);
        EXPECT_EQ(node->parent()->role(), QAccessible::PageTabList);
    }
    EXPECT_EQ(currentNames({floating, labs}), QStringList{nameOf(floating)});
    QTest::mouseClick(labs, Qt::LeftButton);
    EXPECT_EQ(currentNames({floating, labs}), QStringList{nameOf(labs)});
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(labs)->state().selected);
}

TEST_F(OperationPageTest, AHotKeyChoiceThatCannotBeWrittenIsShownUntilItIsWritten) {
    // Larger than the limit below, so that every rewrite of the file runs into it.
    ASSERT_TRUE(settings->setValue(QStringLiteral("padding"), QString(8192, u'x')));
    makePage();
    QLabel* notice = page->settingsWriteNotice();
    EXPECT_FALSE(notice->isVisibleTo(page));
    auto storedPreset = [&] {
        QFile file(settings->filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object().value(OperationSettingsStore::hotKeyPresetKey);
    };
    {
        FileSizeLimit full(4096);
        ASSERT_TRUE(full.applied());
        QTest::mouseClick(page->controlCommandZCard(), Qt::LeftButton);
        full.lift();
    }
    EXPECT_EQ(store->hotKeyPreset(), HotKeyPreset::controlCommandZ);
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return notice->isVisibleTo(page); }, 5000));
    EXPECT_EQ(notice->text(), localization->localized(QStringLiteral("settings.writeFailed")));
    EXPECT_NE(storedPreset().toString(), HotKeyPresets::rawValue(HotKeyPreset::controlCommandZ));

    // Written at quit, with room on the disk again; the notice goes.
    EXPECT_TRUE(settings->flush());
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return !notice->isVisibleTo(page); }, 5000));
    EXPECT_EQ(storedPreset().toString(), HotKeyPresets::rawValue(HotKeyPreset::controlCommandZ));
}

TEST_F(OperationPageTest, RecorderTurnsKeyPressesIntoHotKeys) {
    makePage();
    QSignalSpy quits(quit, &QAction::triggered);
    struct Case {
        const char* name;
        std::function<void()> press;
        std::optional<HotKeySetting> saved;  // none: nothing saved
        bool stillRecording;
    };
    const QList<Case> cases = {
        {"Shift+A", [&] { QTest::keyClick(field, Qt::Key_A, Qt::ShiftModifier); }, HotKeySetting{0, 0x200}, false},
        {"Ctrl+Alt+Shift+Super+Z",
         [&] {
             QTest::keyClick(field, Qt::Key_Z,
                             Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
         },
         HotKeySetting{6, 0x1B00}, false},
        {"A alone", [&] { QTest::keyClick(field, Qt::Key_A); }, std::nullopt, true},
        {"Escape", [&] { QTest::keyClick(field, Qt::Key_Escape); }, std::nullopt, false},
        {"Super+Escape", [&] { QTest::keyClick(field, Qt::Key_Escape, Qt::MetaModifier); }, std::nullopt, false},
        {"Ctrl+Q", [&] { QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier); }, HotKeySetting{12, 0x1000}, false},
        {"Shift alone", [&] { QTest::keyClick(field, Qt::Key_Shift, Qt::ShiftModifier); }, std::nullopt, true},
        {"Ctrl+media key", [&] { QTest::keyClick(field, Qt::Key_MediaPlay, Qt::ControlModifier); }, std::nullopt, true},
        {"Keypad Ctrl+3", [&] { QTest::keyClick(field, Qt::Key_3, Qt::ControlModifier | Qt::KeypadModifier); },
         HotKeySetting{20, 0x1000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->setCustomHotKey({40, 0x100});  // a known value to tell "nothing saved" by
        record();
        QSignalSpy saves(store.get(), &OperationSettingsStore::customHotKeySettingChanged);
        c.press();
        QApplication::processEvents();
        if (c.saved) {
            ASSERT_EQ(saves.size(), 1);
            EXPECT_EQ(store->customHotKeySetting(), *c.saved);
            EXPECT_EQ(store->hotKeyPreset(), HotKeyPreset::custom);
        } else {
            EXPECT_EQ(saves.size(), 0);
            EXPECT_EQ(store->customHotKeySetting(), (HotKeySetting{40, 0x100}));
        }
        EXPECT_EQ(page->isRecordingShortcut(), c.stillRecording);
        EXPECT_EQ(page->hasShortcutMonitor(), c.stillRecording);
        EXPECT_TRUE(field->text().isEmpty());
        page->setRecordingShortcut(false);
    }
    EXPECT_EQ(quits.size(), 0);
    // Without recording the field takes keys and the shortcut works again.
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(field->text(), QStringLiteral("a"));
    QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.size(), 1);
}

TEST_F(OperationPageTest, RecorderReadsRealKeysByTheirUnshiftedSymbol) {
    makePage();
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    field->setFocus();

    record();
    ASSERT_TRUE(xtest.key(QStringLiteral("shift+1")));
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return !page->isRecordingShortcut(); }, 5000));
    EXPECT_EQ(store->customHotKeySetting(), (HotKeySetting{18, 0x200}));

    // Caps Lock on: Ctrl+F1 is saved without it.
    record();
    ASSERT_TRUE(xtest.key(QStringLiteral("Caps_Lock")));
    ASSERT_TRUE(xtest.key(QStringLiteral("ctrl+F1")));
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return !page->isRecordingShortcut(); }, 5000));
    xtest.key(QStringLiteral("Caps_Lock"));
    EXPECT_EQ(store->customHotKeySetting(), (HotKeySetting{122, 0x1000}));

    // Super with a letter, and a modifier pressed alone first.
    record();
    ASSERT_TRUE(xtest.key(QStringLiteral("super+k")));
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return !page->isRecordingShortcut(); }, 5000));
    EXPECT_EQ(store->customHotKeySetting(), (HotKeySetting{40, 0x100}));
    EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(OperationPageTest, CustomCardFollowsItsStateTable) {
    makePage();
    CustomHotKeyOptionCard* custom = page->customCard();
    using State = CustomHotKeyCardState;
    EXPECT_EQ(custom->state(), State::unconfigured());
    EXPECT_TRUE(custom->placeholder()->isVisible());
    EXPECT_EQ(custom->checkSymbol(), QStringLiteral("circle"));

    // unconfigured → recording; a click on the recording card does nothing.
    QTest::mouseClick(custom, Qt::LeftButton);
    EXPECT_EQ(custom->state(), State::recording());
    EXPECT_TRUE(page->hasShortcutMonitor());
    EXPECT_TRUE(custom->recordingBlock()->isVisible());
    EXPECT_EQ(custom->checkSymbol(), QStringLiteral("checkmark.circle.fill"));
    QTest::mouseClick(custom, Qt::LeftButton);
    EXPECT_EQ(custom->state(), State::recording());
    // The card eases to the taller recording state, then takes its full height.
    const int unconfiguredHeight = custom->height();
    EXPECT_TRUE(page->isAnimating());
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return !page->isAnimating(); }, 10000));
    ASSERT_TRUE(DesktopTestSupport::waitUntil(
        [&] { return custom->height() == custom->heightForWidth(custom->width()); }, 3000));
    EXPECT_GT(custom->height(), unconfiguredHeight);
    EXPECT_EQ(custom->maximumHeight(), QWIDGETSIZE_MAX);
    writeSettingsScreenshots(page, kFolder, QStringLiteral("operation-recording"));

    // Escape goes back to the state before.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(custom->state(), State::unconfigured());
    EXPECT_FALSE(page->hasShortcutMonitor());

    // Recorded: saved and chosen, with the hint to record again.
    QTest::mouseClick(custom, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(custom->state(), State::saved(true));
    EXPECT_TRUE(custom->againHint()->isVisible());
    EXPECT_EQ(custom->sequence()->setting(), (HotKeySetting{40, 0x300}));
    EXPECT_TRUE(custom->sequence()->isVisible());
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return !page->isAnimating(); }, 10000));
    writeSettingsScreenshots(page, kFolder, QStringLiteral("operation-custom-saved"));

    // A preset card: the custom key stays recorded but is not chosen.
    QTest::mouseClick(page->optionSpaceCard(), Qt::LeftButton);
    EXPECT_EQ(store->hotKeyPreset(), HotKeyPreset::optionSpace);
    EXPECT_EQ(custom->state(), State::saved(false));
    EXPECT_FALSE(custom->againHint()->isVisible());
    EXPECT_TRUE(page->optionSpaceCard()->isSelected());

    // saved(false): a click chooses it without recording; a second click records.
    QTest::mouseClick(custom, Qt::LeftButton);
    EXPECT_EQ(custom->state(), State::saved(true));
    EXPECT_EQ(store->hotKeyPreset(), HotKeyPreset::custom);
    EXPECT_FALSE(page->hasShortcutMonitor());
    QTest::mouseClick(custom, Qt::LeftButton);
    EXPECT_EQ(custom->state(), State::recording());

    // Escape with the custom key chosen leaves both as they were.
    QTest::keyClick(field, Qt::Key_Escape, Qt::MetaModifier);
    EXPECT_EQ(custom->state(), State::saved(true));
    EXPECT_EQ(store->customHotKeySetting(), (HotKeySetting{40, 0x300}));

    // A preset card while recording ends the recording and chooses the preset.
    QTest::mouseClick(custom, Qt::LeftButton);
    ASSERT_TRUE(page->hasShortcutMonitor());
    QTest::mouseClick(page->controlCommandZCard(), Qt::LeftButton);
    EXPECT_FALSE(page->isRecordingShortcut());
    EXPECT_FALSE(page->hasShortcutMonitor());
    EXPECT_EQ(store->hotKeyPreset(), HotKeyPreset::controlCommandZ);

    // The labs tab ends a recording; back on the floating tab the card is saved again.
    page->setRecordingShortcut(true);
    QTest::mouseClick(page->tabButton(OperationSettingsTab::other), Qt::LeftButton);
    EXPECT_EQ(page->selectedTab(), OperationSettingsTab::other);
    EXPECT_FALSE(page->isRecordingShortcut());
    EXPECT_FALSE(page->hasShortcutMonitor());
    EXPECT_TRUE(page->labsContent()->isVisible());
    EXPECT_FALSE(page->floatingContent()->isVisible());
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return !page->isAnimating(); }, 10000));
    writeSettingsScreenshots(page, kFolder, QStringLiteral("operation-labs"));
    QTest::mouseClick(page->tabButton(OperationSettingsTab::floating), Qt::LeftButton);
    EXPECT_EQ(custom->state(), State::saved(false));

    // Leaving the page removes the filter; showing it again while recording installs it again.
    page->setRecordingShortcut(true);
    page->hide();
    EXPECT_FALSE(page->hasShortcutMonitor());
    QTest::keyClick(field, Qt::Key_B);
    EXPECT_EQ(field->text(), QStringLiteral("b"));
    page->show();
    EXPECT_TRUE(page->hasShortcutMonitor());
}

TEST_F(OperationPageTest, AutoQuoteNeedsThePermissionToTurnOn) {
    makePage();
    struct Case {
        const char* name;
        bool trusted;
        bool before;
        bool clickOn;
        bool after;
        int requests;
    };
    const Case cases[] = {
        {"on without permission", false, false, true, false, 1},
        {"on with permission", true, false, true, true, 0},
        {"off without permission", false, true, false, false, 0},
        {"off with permission", true, true, false, false, 0},
    };
    for (const Case& c : cases) {
        for (const OperationSettingsTab tab : {OperationSettingsTab::floating, OperationSettingsTab::other}) {
            SCOPED_TRACE(std::string(c.name) + (tab == OperationSettingsTab::other ? " (labs)" : ""));
            page->setSelectedTab(tab);
            trust.trusted = true;
            accessibility->refreshTrust();
            store->setAutoQuoteSelectionEnabled(c.before);
            trust.trusted = c.trusted;
            accessibility->refreshTrust();
            permissionRequests = 0;
            ToggleSwitch* toggle = page->autoQuoteSwitch(tab);
            ASSERT_EQ(toggle->isChecked(), c.before);
            QTest::mouseClick(toggle, Qt::LeftButton);
            EXPECT_EQ(store->autoQuoteSelectionEnabled(), c.after);
            EXPECT_EQ(permissionRequests, c.requests);
            // Both tabs show the one value.
            EXPECT_EQ(page->autoQuoteSwitch(OperationSettingsTab::floating)->isChecked(), c.after);
            EXPECT_EQ(page->autoQuoteSwitch(OperationSettingsTab::other)->isChecked(), c.after);
        }
    }
}

TEST_F(OperationPageTest, ColumnIsAtMost760WideAndTextsFollowTheLanguage) {
    makePage();
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return (page->column()->width()) == (760); }, 10000));
    EXPECT_EQ(page->column()->x(), 0);
    EXPECT_EQ(page->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(page->tabButton(OperationSettingsTab::floating)->text(), QStringLiteral("quorvi mode"));
    EXPECT_EQ(page->optionSpaceCard()->title(), QStringLiteral("Alt + Space"));
    EXPECT_EQ(page->controlCommandZCard()->title(), QStringLiteral("Ctrl + Super + Z"));
    EXPECT_EQ(page->optionSpaceCard()->subtitle(), QStringLiteral("Default combo"));
    auto* optionPreview = page->optionSpaceCard()->preview();
    const auto caps = optionPreview->findChildren<ShortcutKeycapSurface*>();
    ASSERT_EQ(caps.size(), 2);
    EXPECT_EQ(caps[0]->size(), QSize(104, 56));
    EXPECT_EQ(caps[1]->size(), QSize(152, 56));
    EXPECT_EQ(caps[1]->x() - caps[0]->geometry().right() - 1, 12);
    writeSettingsScreenshots(page, kFolder, QStringLiteral("operation-floating"));

    localization->setLanguage(AppLanguage::zhHans);
    EXPECT_NE(page->tabButton(OperationSettingsTab::floating)->text(), QStringLiteral("quorvi mode"));
    EXPECT_EQ(page->tabButton(OperationSettingsTab::other)->text(), QStringLiteral("实验室"));
    EXPECT_EQ(page->customCard()->title(), localization->localized(QStringLiteral("quorvi.hotkey.custom")));
    host->resize(700, 900);
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return (page->column()->width()) == (700); }, 10000));
}

TEST_F(OperationPageTest, CardInForceSaysWhenItsKeyIsHeldElsewhere) {
    X11PeerClientProcess peer;
    ASSERT_TRUE(peer.start());
    peer.send(QStringLiteral("grab space 8"));  // Alt (Mod1)
    const QString grab = peer.waitForLine(QStringLiteral("grab"));
    // Under a window manager that binds Alt+Space itself the peer cannot take it either; either
    // way the key is held by another client.
    ASSERT_FALSE(grab.isEmpty());

    X11GlobalHotKeyService service;
    GlobalHotKeyRegistration registration(service, *store, [] {});
    ASSERT_FALSE(registration.isRegistered());
    makePage(&registration);
    HotKeyOptionCard* option = page->optionSpaceCard();
    EXPECT_TRUE(option->showsUnavailableNotice());
    EXPECT_FALSE(page->controlCommandZCard()->showsUnavailableNotice());
    // The notice speaks the interface language.
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ja, AppLanguage::zhHans}) {
        localization->setLanguage(language);
        EXPECT_EQ(option->noticeLabel()->text(), localization->localized(QStringLiteral("quorvi.hotkey.unavailable")));
    }
    EXPECT_EQ(option->noticeLabel()->text(),
              QStringLiteral("此快捷键已被系统或其他程序占用，未能生效，请换一个组合。"));
    writeSettingsScreenshots(page, kFolder, QStringLiteral("operation-hotkey-unavailable"));
    // Longer notices take two lines: the card makes room for both.
    QLabel* notice = option->noticeLabel();
    for (const auto& [language, name] : {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}}) {
        localization->setLanguage(language);
        EXPECT_TRUE(DesktopTestSupport::waitUntil(
            [&] { return notice->width() > 0 && notice->height() >= notice->heightForWidth(notice->width()); }, 3000))
            << name << ": " << notice->height() << " < " << notice->heightForWidth(notice->width());
        writeSettingsScreenshots(page, kFolder,
                                 QStringLiteral("operation-hotkey-unavailable-") + QString::fromLatin1(name));
    }

    QTest::mouseClick(page->controlCommandZCard(), Qt::LeftButton);
    EXPECT_TRUE(registration.isRegistered());
    EXPECT_FALSE(option->showsUnavailableNotice());
    EXPECT_FALSE(page->controlCommandZCard()->showsUnavailableNotice());

    // A recorded key the peer holds: the custom card in force says so, not while recording.
    peer.send(QStringLiteral("grab k 65"));  // Super (Mod4) + Shift
    ASSERT_EQ(peer.waitForLine(QStringLiteral("grab")), QStringLiteral("grabbed"));
    store->setCustomHotKey({40, HotKeySetting::command | HotKeySetting::shift});
    EXPECT_FALSE(registration.isRegistered());
    EXPECT_TRUE(page->customCard()->showsUnavailableNotice());
    EXPECT_FALSE(page->controlCommandZCard()->showsUnavailableNotice());
    page->setRecordingShortcut(true);
    EXPECT_FALSE(page->customCard()->showsUnavailableNotice());
    page->setRecordingShortcut(false);
    registration.unregister();
}

// The page by keys alone: Tab from the field above it walks the tabs, the hot-key cards and the
// switches and comes back, each step with the one mark in the window, in both schemes (a card's
// face is a child over the card, so the face draws the card's mark); Return and Space choose a
// hot key.
TEST_F(OperationPageTest, KeysAloneWalkThePageWithOneVisibleMark) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    makePage();
    host->setAutoFillBackground(true);
    host->activateWindow();
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return host->isActiveWindow(); }, 5000));
    field->setFocus();
    ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return field->hasFocus(); }, 5000));
    const QList<QWidget*> cards = {page->optionSpaceCard(), page->controlCommandZCard(), page->customCard()};
    const QPalette original = host->palette();
    for (const auto& [language, name] : {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}}) {
        localization->setLanguage(language);
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            SCOPED_TRACE(std::string(name) + (scheme == ColorScheme::dark ? " dark" : " light"));
            ColorSchemeAware::apply(page, scheme);
            QPalette palette = original;
            palette.setColor(QPalette::Window, SettingsPalette::paneBackground().resolve(scheme));
            host->setPalette(palette);
            QList<QWidget*> walked;
            for (int step = 0; step < 30; ++step) {
                QWidget* focused = FocusWalk::step(xtest, QStringLiteral("Tab"));
                ASSERT_NE(focused, nullptr) << "Tab moved the focus nowhere";
                if (focused == field)
                    break;
                ASSERT_FALSE(walked.contains(focused)) << FocusWalk::describe(focused).toStdString();
                walked << focused;
                const QImage image = host->grab().toImage();
                const QString problem = FocusWalk::markProblem(image, host.get(), focused);
                EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
                if (focused == page->controlCommandZCard()) {
                    // The page itself, without the test's focus field above it.
                    EXPECT_TRUE(FocusWalk::saveScreenshot(
                        image.copy(page->geometry()), kFolder,
                        QStringLiteral("operation-focus-hotkey-") + QLatin1String(name), scheme == ColorScheme::dark));
                }
            }
            QList<QWidget*> walkedCards;
            for (QWidget* widget : walked)
                if (cards.contains(widget))
                    walkedCards << widget;
            EXPECT_EQ(walkedCards, cards);
        }
    }
    localization->setLanguage(AppLanguage::en);
    ColorSchemeAware::apply(page, ColorScheme::light);
    host->setPalette(original);

    // Space and Return choose the focused preset.
    for (const auto& [key, card, preset] :
         {std::tuple{"space", page->controlCommandZCard(), HotKeyPreset::controlCommandZ},
          std::tuple{"Return", page->optionSpaceCard(), HotKeyPreset::optionSpace}}) {
        for (int step = 0; step < 30 && !card->hasFocus(); ++step)
            FocusWalk::step(xtest, QStringLiteral("Tab"));
        ASSERT_TRUE(card->hasFocus()) << key;
        ASSERT_TRUE(xtest.key(QLatin1String(key)));
        ASSERT_TRUE(DesktopTestSupport::waitUntil([&] { return store->hotKeyPreset() == preset; }, 5000)) << key;
        EXPECT_TRUE(card->isSelected()) << key;
    }
}

// Both tabs and the recorder hold their texts in the page the main window gives them: at the
// smallest window with the sidebar at its widest (488) and at its first width (280: 688).
TEST_F(OperationPageTest, BothTabsAndTheRecorderHoldTheirTextsInThreeLanguages) {
    makePage();
    host->setAutoFillBackground(true);
    struct State {
        QString name;
        OperationSettingsTab tab;
        bool recording;
    };
    const State states[] = {{QStringLiteral("operation-page-floating"), OperationSettingsTab::floating, false},
                            {QStringLiteral("operation-page-recording"), OperationSettingsTab::floating, true},
                            {QStringLiteral("operation-page-labs"), OperationSettingsTab::other, false}};
    QList<WindowFit::Case> cases;
    for (const State& state : states) {
        WindowFit::Screen screen;
        screen.name = state.name;
        screen.folder = kFolder;
        screen.window = host.get();
        screen.sizes = {{QStringLiteral("page of the smallest window, sidebar 480"), {488, 640}},
                        {QStringLiteral("page of the smallest window, sidebar 280"), {688, 640}}};
        screen.localization = localization.get();
        screen.applyScheme = [this](ColorScheme scheme) {
            ColorSchemeAware::apply(page, scheme);
            QPalette palette = host->palette();
            palette.setColor(QPalette::Window, SettingsPalette::paneBackground().resolve(scheme));
            host->setPalette(palette);
        };
        screen.prepare = [this, state] {
            page->setSelectedTab(state.tab);
            if (page->isRecordingShortcut() != state.recording)
                page->setRecordingShortcut(state.recording);
        };
        screen.pictureSize = QStringLiteral("page of the smallest window, sidebar 480");
        screen.pictureChinese = true;
        cases += WindowFit::run(screen);
    }
    page->setRecordingShortcut(false);
    EXPECT_EQ(WindowFit::problemCount(cases), 0) << WindowFit::describe(cases).toStdString();
}

}  // namespace

// Where the desktop holds the key it decides it: the card in force names the desktop's trigger
// and where to change it. Where nothing can hold a key (no X display, no portal), it says so
// instead of blaming another program.
TEST_F(OperationPageTest, CardInForceSaysWhereTheDesktopDecidesTheKeyOrNoneCanBeHeld) {
    FakeGlobalHotKeyService service;
    service.decidedByDesktop = true;
    GlobalHotKeyRegistration registration(service, *store, [] {});
    makePage(&registration);
    HotKeyOptionCard* option = page->optionSpaceCard();
    ASSERT_EQ(store->hotKeyPreset(), HotKeyPreset::optionSpace);
    EXPECT_TRUE(option->showsUnavailableNotice());
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::ja, AppLanguage::zhHans}) {
        localization->setLanguage(language);
        EXPECT_EQ(option->noticeLabel()->text(),
                  localization->localized(QStringLiteral("quorvi.hotkey.desktopDecides")));
    }
    service.trigger = QStringLiteral("Alt+Space");
    Q_EMIT service.desktopBindingChanged(HotKeyManager::hotKeyID, std::nullopt);
    EXPECT_EQ(registration.desktopTrigger(), QStringLiteral("Alt+Space"));
    for (const auto& [language, name] :
         {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}, std::pair{AppLanguage::zhHans, "zh"}}) {
        localization->setLanguage(language);
        EXPECT_EQ(
            option->noticeLabel()->text(),
            localization->localized(QStringLiteral("quorvi.hotkey.desktopTrigger")).arg(QStringLiteral("Alt+Space")));
        writeSettingsScreenshots(page, kFolder,
                                 QStringLiteral("operation-hotkey-desktop-") + QString::fromLatin1(name));
    }
    EXPECT_TRUE(option->noticeLabel()->text().contains(u"Alt+Space"));

    // GNOME's portal describes its binding in GTK's accelerator form inside a phrase of its own:
    // the card and the composer's label name the keys as the application does.
    service.trigger = QStringLiteral("Press <Control><Super>z");
    Q_EMIT service.desktopBindingChanged(HotKeyManager::hotKeyID, std::nullopt);
    EXPECT_EQ(registration.desktopTrigger(), QStringLiteral("Ctrl+Super+Z"));
    EXPECT_EQ(store->shortcutText(), QStringLiteral("Ctrl+Super+Z"));
    for (const auto& [language, name] :
         {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}, std::pair{AppLanguage::zhHans, "zh"}}) {
        localization->setLanguage(language);
        EXPECT_EQ(option->noticeLabel()->text(), localization->localized(QStringLiteral("quorvi.hotkey.desktopTrigger"))
                                                     .arg(QStringLiteral("Ctrl+Super+Z")));
        writeSettingsScreenshots(page, kFolder,
                                 QStringLiteral("operation-hotkey-desktop-accelerator-") + QString::fromLatin1(name));
    }

    // The desktop gave up its binding and the fallback holds nothing either.
    Q_EMIT service.desktopBindingChanged(HotKeyManager::hotKeyID,
                                         GlobalHotKeyService::Error{-1, QStringLiteral("gone")});
    EXPECT_FALSE(registration.isRegistered());
    EXPECT_EQ(registration.unavailability(), GlobalHotKeyRegistration::Unavailability::notAvailableInSession);
    EXPECT_EQ(option->noticeLabel()->text(), localization->localized(QStringLiteral("quorvi.hotkey.notAvailable")));
    registration.unregister();
}

// Where the desktop merely decides the key the card's line is a remark in the secondary text
// colour, not an error; where the desktop's own shortcut keeps the key, the line is an error that
// names that shortcut and the way out, and the shortcut shown elsewhere (the composer, the home
// page) is the desktop's trigger while it works and none while no key works.
TEST_F(OperationPageTest, TheDesktopDecidingTheKeyIsARemarkAndAKeyItKeepsIsAnErrorNamingItsShortcut) {
    FakeGlobalHotKeyService service;
    service.decidedByDesktop = true;
    GlobalHotKeyRegistration registration(service, *store, [] {});
    makePage(&registration);
    HotKeyOptionCard* option = page->optionSpaceCard();
    const auto noticeColor = [option] { return option->noticeLabel()->palette().color(QPalette::WindowText); };
    service.trigger = QStringLiteral("Meta+Ctrl+Z");
    Q_EMIT service.desktopBindingChanged(HotKeyManager::hotKeyID, std::nullopt);
    ASSERT_TRUE(option->showsUnavailableNotice());
    EXPECT_FALSE(option->noticeIsError());
    EXPECT_EQ(noticeColor(), SettingsPalette::secondaryText().resolve(option->colorScheme()));
    EXPECT_NE(noticeColor(), SettingsPalette::error().resolve(option->colorScheme()));
    EXPECT_EQ(store->shortcutText(), QStringLiteral("Meta+Ctrl+Z"));
    writeSettingsScreenshots(page, kFolder, QStringLiteral("operation-hotkey-desktop-decides-remark"));

    struct Case {
        bool decidedByDesktop;
        const char* textKey;
        const char* shot;
    };
    for (const Case& held : {Case{true, "quorvi.hotkey.desktopBoundNothing", "operation-hotkey-portal-held-"},
                             Case{false, "quorvi.hotkey.heldByDesktop", "operation-hotkey-grab-held-"}}) {
        SCOPED_TRACE(held.textKey);
        service.decidedByDesktop = held.decidedByDesktop;
        Q_EMIT service.desktopBindingChanged(
            HotKeyManager::hotKeyID, GlobalHotKeyService::Error{10, QStringLiteral("held"), QStringLiteral("KRunner")});
        EXPECT_EQ(registration.unavailability(), GlobalHotKeyRegistration::Unavailability::taken);
        EXPECT_EQ(registration.holder(), QStringLiteral("KRunner"));
        EXPECT_TRUE(option->showsUnavailableNotice());
        EXPECT_TRUE(option->noticeIsError());
        EXPECT_EQ(noticeColor(), SettingsPalette::error().resolve(option->colorScheme()));
        EXPECT_EQ(store->shortcutText(), QString());
        for (const auto& [language, name] : {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"},
                                             std::pair{AppLanguage::zhHans, "zh"}}) {
            SCOPED_TRACE(name);
            localization->setLanguage(language);
            const QString text = localization->localized(QString::fromLatin1(held.textKey));
            const QString expected =
                held.decidedByDesktop
                    ? text.arg(QStringLiteral("Alt+Space"), QStringLiteral("KRunner"),
                               localization->localized(QStringLiteral("quorvi.hotkey.portalDescription")))
                    : text.arg(QStringLiteral("Alt+Space"), QStringLiteral("KRunner"));
            EXPECT_EQ(option->noticeLabel()->text(), expected);
            EXPECT_TRUE(expected.contains(u"KRunner") && expected.contains(u"Alt+Space"));
            // The Latin names inside a Chinese or Japanese sentence are drawn in the same face as
            // the rest, not in a lighter one beside a heavier fallback.
            EXPECT_EQ(familiesDrawing(option->noticeLabel()).size(), 1)
                << familiesDrawing(option->noticeLabel()).join(u", ").toStdString();
            // The page in the smallest window (which is also the default one) beside the widest and
            // beside the default sidebar, and wide: the pictures show every keycap and line whole
            // (each child inside its parent).
            for (const auto& [size, suffix] :
                 {std::pair{QSize(488, 640), "-smallest"}, std::pair{QSize(688, 640), "-default"},
                  std::pair{QSize(1200, 1000), ""}}) {
                host->resize(size);
                writeSettingsScreenshots(
                    page, kFolder,
                    QString::fromLatin1(held.shot) + QString::fromLatin1(name) + QString::fromLatin1(suffix), {},
                    [&](ColorScheme scheme) {
                        WindowFit::Case shown{held.textKey, QString::fromLatin1(suffix), size, language, scheme};
                        shown.problems = WindowFit::check(host.get());
                        EXPECT_EQ(shown.problems.size(), 0) << WindowFit::describe({shown}).toStdString();
                    });
            }
        }
    }
    registration.unregister();
}

// Where the desktop asks the user before it binds the key (GNOME 48), the card in force says so as
// a remark while it asks; once the user declined, it says so as an error with the way to be asked
// again (the key then works only over X11 windows). A desktop that holds no key for the panel (Plasma
// 6 keeps a shortcut it once knew without one) is an error naming the shortcut to give a key,
// never "the desktop decides" while nothing works.
TEST_F(OperationPageTest, TheCardSaysWhileTheDesktopAsksWhenItWasDeclinedAndWhenItHoldsNoKey) {
    using Consent = GlobalHotKeyService::DesktopConsent;
    FakeGlobalHotKeyService service;
    service.decidedByDesktop = true;
    GlobalHotKeyRegistration registration(service, *store, [] {});
    makePage(&registration);
    HotKeyOptionCard* option = page->optionSpaceCard();
    const GlobalHotKeyService::Error asking{-1, QStringLiteral("asking")};
    const GlobalHotKeyService::Error noKey{GlobalHotKeyService::Error::noKeyStatus, QStringLiteral("no key")};
    struct Case {
        const char* name;
        Consent consent;
        bool decidedByDesktop;
        std::optional<GlobalHotKeyService::Error> error;
        QString text;
        bool isError;
        bool keyWorks;
    };
    const auto text = [&](const char* key) { return localization->localized(QString::fromLatin1(key)); };
    for (const auto& [language, name] :
         {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}, std::pair{AppLanguage::zhHans, "zh"}}) {
        SCOPED_TRACE(name);
        localization->setLanguage(language);
        const Case cases[] = {
            {"asking", Consent::asking, true, asking, text("quorvi.hotkey.desktopAsking"), false, false},
            {"declined", Consent::declined, false, std::nullopt, text("quorvi.hotkey.desktopDeclined"), true, true},
            {"no-key", Consent::notAsked, true, noKey,
             text("quorvi.hotkey.desktopNoKey").arg(text("quorvi.hotkey.portalDescription")), true, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            service.consent = c.consent;
            service.decidedByDesktop = c.decidedByDesktop;
            Q_EMIT service.desktopBindingChanged(HotKeyManager::hotKeyID, c.error);
            EXPECT_EQ(registration.desktopConsent(), c.consent);
            ASSERT_TRUE(option->showsUnavailableNotice());
            EXPECT_EQ(option->noticeLabel()->text(), c.text);
            EXPECT_EQ(option->noticeIsError(), c.isError);
            EXPECT_EQ(store->shortcutText().isEmpty(), !c.keyWorks);
            EXPECT_EQ(familiesDrawing(option->noticeLabel()).size(), 1)
                << familiesDrawing(option->noticeLabel()).join(u", ").toStdString();
            for (const auto& [size, suffix] :
                 {std::pair{QSize(488, 640), "-smallest"}, std::pair{QSize(688, 640), "-default"}}) {
                host->resize(size);
                writeSettingsScreenshots(
                    page, kFolder,
                    QStringLiteral("operation-hotkey-%1-%2%3")
                        .arg(QString::fromLatin1(c.name), QString::fromLatin1(name), QString::fromLatin1(suffix)),
                    {}, [&](ColorScheme scheme) {
                        WindowFit::Case shown{c.name, QString::fromLatin1(suffix), size, language, scheme, {}};
                        shown.problems = WindowFit::check(host.get());
                        EXPECT_EQ(shown.problems.size(), 0) << WindowFit::describe({shown}).toStdString();
                    });
            }
        }
    }
    registration.unregister();
}

// An X11 grab in a Wayland session whose desktop holds no key for the application (weston, GNOME
// without its settings daemon): the key works, but only while an X11 window is in front. The card
// in force says so, as a remark; once the desktop holds the key over every window, it says nothing.
TEST_F(OperationPageTest, AGrabInAWaylandSessionSaysTheKeyWorksOnlyOverX11Windows) {
    FakeGlobalHotKeyService service;
    service.limitedToX11Windows = true;
    GlobalHotKeyRegistration registration(service, *store, [] {});
    makePage(&registration);
    HotKeyOptionCard* option = page->optionSpaceCard();
    EXPECT_TRUE(registration.isRegistered());
    EXPECT_TRUE(registration.isLimitedToX11Windows());
    ASSERT_TRUE(option->showsUnavailableNotice());
    EXPECT_FALSE(option->noticeIsError());
    for (const auto& [language, name] :
         {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}, std::pair{AppLanguage::zhHans, "zh"}}) {
        SCOPED_TRACE(name);
        localization->setLanguage(language);
        EXPECT_EQ(
            option->noticeLabel()->text(),
            localization->localized(QStringLiteral("quorvi.hotkey.x11WindowsOnly")).arg(QStringLiteral("Alt+Space")));
        EXPECT_TRUE(option->noticeLabel()->text().contains(u"Alt+Space"));
        EXPECT_EQ(familiesDrawing(option->noticeLabel()).size(), 1)
            << familiesDrawing(option->noticeLabel()).join(u", ").toStdString();
        shootInEverySize(QStringLiteral("operation-hotkey-x11-windows-only-") + QString::fromLatin1(name),
                         "quorvi.hotkey.x11WindowsOnly", language);
    }
    service.limitedToX11Windows = false;
    Q_EMIT service.desktopBindingChanged(HotKeyManager::hotKeyID, std::nullopt);
    EXPECT_FALSE(registration.isLimitedToX11Windows());
    EXPECT_FALSE(option->showsUnavailableNotice());
    registration.unregister();
}

// The desktop's portal backend is silent (stopped, or hung at a login) while the hot key's session
// is made again, past the quick tries: the card in force says the key waits for the desktop and
// works over X11 windows until then, as a remark, never that the desktop offers no shortcut over
// Wayland applications. Once the backend starts again the desktop holds the key and the card names
// its trigger.
TEST_F(OperationPageTest, TheCardSaysTheKeyWaitsForASilentDesktopUntilItsPortalAnswersAgain) {
    using std::chrono::milliseconds;
    FakePortalPeer portal(QStringLiteral("shortcuts"), "bind");
    ASSERT_TRUE(portal.isReady());
    auto grab = std::make_unique<FakeGlobalHotKeyService>();
    grab->limitedToX11Windows = true;
    auto service = std::make_unique<PortalGlobalHotKeyService>(portal.connection(), std::move(grab),
                                                               QStringLiteral("Show or hide the panel"));
    service->setBusAddress(portal.address());
    // Requests unanswered for 300 ms fail, two quick tries, and the next only long after the test.
    service->setTiming({milliseconds(300), {milliseconds(50), milliseconds(100)}, std::chrono::minutes(5)});
    ASSERT_TRUE(service->startListening());
    GlobalHotKeyRegistration registration(*service, *store, [] {});
    makePage(&registration);
    HotKeyOptionCard* option = page->optionSpaceCard();
    const QString bound = localization->localized(QStringLiteral("quorvi.hotkey.desktopTrigger"));
    const auto says = [&](const QString& text) {
        return option->showsUnavailableNotice() && option->noticeLabel()->text() == text;
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return says(bound.arg(registration.desktopTrigger())); }))
        << option->noticeLabel()->text().toStdString();
    const QString trigger = registration.desktopTrigger();
    ASSERT_FALSE(trigger.isEmpty());

    portal.tell("sessions mute 1000");
    portal.tell("backend-restart");
    const auto waiting = [&] {
        return localization->localized(QStringLiteral("quorvi.hotkey.waitingForDesktop"))
            .arg(QStringLiteral("Alt+Space"));
    };
    // Past the restart's session and both tries, each unanswered.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return portal.said().count("called CreateSession") == 4 && says(waiting()); }, 10000))
        << "the card says: " << option->noticeLabel()->text().toStdString() << "\n"
        << portal.said().toStdString();
    EXPECT_FALSE(option->noticeIsError());
    EXPECT_TRUE(registration.isRegistered());
    EXPECT_TRUE(store->isShortcutWaitingForDesktop());
    for (const auto& [language, name] :
         {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}, std::pair{AppLanguage::zhHans, "zh"}}) {
        SCOPED_TRACE(name);
        localization->setLanguage(language);
        EXPECT_EQ(option->noticeLabel()->text(), waiting());
        EXPECT_NE(
            option->noticeLabel()->text(),
            localization->localized(QStringLiteral("quorvi.hotkey.x11WindowsOnly")).arg(QStringLiteral("Alt+Space")));
        EXPECT_EQ(familiesDrawing(option->noticeLabel()).size(), 1)
            << familiesDrawing(option->noticeLabel()).join(u", ").toStdString();
        shootInEverySize(QStringLiteral("operation-hotkey-waiting-for-desktop-") + QString::fromLatin1(name),
                         "quorvi.hotkey.waitingForDesktop", language);
    }
    localization->setLanguage(AppLanguage::en);

    portal.tell("sessions mute 0");
    portal.tell("backend-restart");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return says(bound.arg(trigger)); }, 10000))
        << "the card says: " << option->noticeLabel()->text().toStdString() << "\n"
        << portal.said().toStdString();
    EXPECT_FALSE(registration.isWaitingForDesktop());
    EXPECT_FALSE(registration.isLimitedToX11Windows());
    EXPECT_FALSE(store->isShortcutWaitingForDesktop());
    registration.unregister();
}

TEST_F(OperationPageTest, WithoutAnXDisplayTheCardSaysNoKeyCanBeHeldInThisSession) {
    // Qt on its wayland plugin: the grab has no X connection to work on.
    FakeGlobalHotKeyService service;
    service.registerFailure = 17;  // BadImplementation, as the X11 grab answers there
    GlobalHotKeyRegistration registration(service, *store, [] {});
    makePage(&registration);
    HotKeyOptionCard* option = page->optionSpaceCard();
    EXPECT_TRUE(option->showsUnavailableNotice());
    for (const auto& [language, name] :
         {std::pair{AppLanguage::en, "en"}, std::pair{AppLanguage::ja, "ja"}, std::pair{AppLanguage::zhHans, "zh"}}) {
        localization->setLanguage(language);
        EXPECT_EQ(option->noticeLabel()->text(), localization->localized(QStringLiteral("quorvi.hotkey.notAvailable")));
        writeSettingsScreenshots(page, kFolder,
                                 QStringLiteral("operation-hotkey-not-available-") + QString::fromLatin1(name));
    }
    EXPECT_NE(option->noticeLabel()->text(), localization->localized(QStringLiteral("quorvi.hotkey.unavailable")));
    registration.unregister();
}

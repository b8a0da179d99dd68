/*
 * Exercises the update views (the update dialog, the badge button and the toast) with Qt Test
 * inside GoogleTest, hosting each one in a plain window filled with the scheme's background and
 * showing it so that layouts run. Dialog tests build Inputs through the release and inputs helpers
 * and pass them to setInputs. They then check which parts are visible, which footer is chosen,
 * which signals clicks emit, and geometry measured in card coordinates. Badge and toast tests
 * derive expected sizes from font metrics and check hover colors and accessible names. The last
 * test saves screenshots of every view in both schemes and samples pixels to check the card and
 * backdrop colors.
 */
#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "ui_kit/SmallSpinner.h"
#include "updates/views/AppUpdateBadgeButton.h"
#include "updates/views/AppUpdateCardParts.h"
#include "updates/views/AppUpdateDialog.h"
#include "updates/views/AppUpdateToast.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Phase = AppUpdateInstallPhase;
using Availability = AppUpdateAvailability;
using Footer = AppUpdateDialog::Footer;

// Builds the PNG path in screenshots/updates, one level above the test binary's folder, and
// creates that folder when absent. The suffix follows the scheme, so name update-badge with the
// dark scheme becomes update-badge-dark.png there.
QString screenshotPath(const QString& name, ColorScheme scheme) {
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/updates");
    // The mkpath result is ignored; a folder that cannot be made surfaces later as a failed save
    // in the screenshot test.
    QDir().mkpath(folder);
    return QDir(folder).absoluteFilePath(
        name + (scheme == ColorScheme::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
}

// Release 1.3.0, which is newer than the current version 1.2.9 that inputs fixes. Notes default to
// three dash-prefixed lines, and tests pass QString() to get empty notes.
AppUpdateRelease release(
    bool mandatory = false,
    const QString& notes = QStringLiteral(
        "- 新增：对话记录可以按日期筛选\n- 修复：切换模型后偶尔无法发送的问题\n- 改进：启动速度提升约 30%")) {
    AppUpdateRelease r;
    r.version = QStringLiteral("1.3.0");
    r.build = QStringLiteral("43");
    r.mandatory = mandatory;
    r.notesPlain = notes;
    return r;
}

// A window of the scheme's background with the view inside, shown so that layouts run.
struct Host {
    // Filling the window with the scheme's resolved background gives the screenshot test a known
    // colour to compare the darkened backdrop against. The default 900x680 leaves room around the
    // 380-wide card.
    explicit Host(ColorScheme scheme, QSize size = {900, 680}) {
        window.resize(size);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, AppPalette::windowBackground().resolve(scheme));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
    }
    void show() {
        window.show();
        // EXPECT rather than ASSERT, so a window that is not exposed in time fails the test but
        // the remaining checks still run.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Views created with the window as parent belong to it and are destroyed with the Host, so the
    // tests' raw new calls need no delete.
    QWidget window;
};

struct DialogHost : Host {
    // Inputs are set before show so the first layout already uses them. The geometry is set after
    // show so the dialog covers the whole window, which makes every point outside the card a
    // backdrop point.
    explicit DialogHost(const AppUpdateDialog::Inputs& inputs) : Host(inputs.colorScheme) {
        dialog = new AppUpdateDialog(&window);
        dialog->setInputs(inputs);
        show();
        dialog->setGeometry(window.rect());
    }
    AppUpdateDialog* dialog = nullptr;
};

// Argument order is scheme, current version, release, availability, phase; the current version is
// always 1.2.9 here.
AppUpdateDialog::Inputs inputs(std::optional<AppUpdateRelease> r, Availability availability, Phase phase,
                               ColorScheme scheme = ColorScheme::light) {
    return {scheme, QStringLiteral("1.2.9"), std::move(r), availability, phase};
}

// Tolerates null accessors. isVisible is false when any ancestor is hidden, so a part inside a
// hidden section also counts as not shown.
bool shown(QWidget* widget) {
    return widget && widget->isVisible();
}

// Table-driven: each case lists the expected pill names, notes visibility, footer kind and
// close-button visibility, and all cases run in both schemes.
TEST(AppUpdateDialogTest, StatesOfTheTable) {
    struct Case {
        const char* name;
        AppUpdateDialog::Inputs in;
        QStringList pills;
        bool notes;
        Footer footer;
        bool closable;
    };
    // A given release yields two pills and no release yields one. While a check runs over a
    // download, the footer follows the check but closing follows the running phase. A failed check
    // falls back to the up-to-date footer.
    const Case cases[] = {
        {"check running, no release",
         inputs(std::nullopt, Availability::checking(), Phase::idle()),
         {"当前版本 1.2.9"},
         false,
         Footer::checking,
         true},
        {"check running over an install",
         inputs(release(), Availability::checking(), Phase::downloading(0.3)),
         {"当前 1.2.9", "最新 1.3.0"},
         true,
         Footer::checking,
         false},
        {"newer release, idle",
         inputs(release(), Availability::available(), Phase::idle()),
         {"当前 1.2.9", "最新 1.3.0"},
         true,
         Footer::install,
         true},
        {"newer release, failed",
         inputs(release(), Availability::available(), Phase::failed(QStringLiteral("x"))),
         {"当前 1.2.9", "最新 1.3.0"},
         true,
         Footer::install,
         true},
        {"installation running",
         inputs(release(), Availability::available(), Phase::installing()),
         {"当前 1.2.9", "最新 1.3.0"},
         true,
         Footer::progress,
         false},
        {"no newer release",
         inputs(std::nullopt, Availability::upToDate(), Phase::idle()),
         {"当前版本 1.2.9"},
         false,
         Footer::upToDate,
         true},
        {"failed check",
         inputs(std::nullopt, Availability::failed(QStringLiteral("检查更新失败")), Phase::idle()),
         {"当前版本 1.2.9"},
         false,
         Footer::upToDate,
         true},
    };
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark})
        for (Case c : cases) {
            SCOPED_TRACE(c.name);
            c.in.colorScheme = scheme;
            DialogHost host(c.in);
            AppUpdateDialog& d = *host.dialog;
            QStringList pills;
            for (AppUpdateVersionPill* pill : d.versionPills())
                pills.append(pill->accessibleName());
            EXPECT_EQ(pills, c.pills);
            EXPECT_EQ(shown(d.notesSection()), c.notes);
            EXPECT_EQ(d.footer(), c.footer);
            // The spinner, install button and status label are each visible for exactly one footer
            // kind, so these three checks also prove that the others are hidden.
            EXPECT_EQ(shown(d.spinner()), c.footer == Footer::checking);
            EXPECT_EQ(shown(d.installButton()), c.footer == Footer::install);
            EXPECT_EQ(shown(d.statusLabel()), c.footer == Footer::progress);
            EXPECT_EQ(shown(d.closeButton()), c.closable);
            // Found by object name; the product name is the same in every state and scheme.
            EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("appUpdateProductName"))->text(), QStringLiteral("quorvi"));
        }
}

TEST(AppUpdateDialogTest, CloseButtonAndBackdropByMandatoryAndPhase) {
    struct Case {
        bool hasRelease;
        bool mandatory;
        Phase phase;
        bool dismisses;
    };
    // The close button and the backdrop dismiss together. A mandatory release blocks dismissal
    // only while idle, and every running phase blocks it whether or not the release is mandatory.
    const Case cases[] = {
        {true, false, Phase::idle(), true},
        {true, true, Phase::idle(), false},
        {true, false, Phase::preparing(), false},
        {true, false, Phase::downloading(0.5), false},
        {true, true, Phase::relaunching(), false},
        {true, false, Phase::failed(QStringLiteral("下载失败")), true},
        // A mandatory release whose install failed can still be closed.
        {true, true, Phase::failed(QStringLiteral("下载失败")), true},
        {false, false, Phase::idle(), true},
        {false, false, Phase::installing(), false},
    };
    for (const Case& c : cases) {
        // Streams both flags and the phase kind's integer so that a failing row can be identified.
        SCOPED_TRACE(testing::Message() << c.hasRelease << c.mandatory << int(c.phase.kind));
        DialogHost host(inputs(c.hasRelease ? std::optional(release(c.mandatory)) : std::nullopt,
                               c.hasRelease ? Availability::available() : Availability::upToDate(), c.phase));
        AppUpdateDialog& d = *host.dialog;
        QSignalSpy dismissed(&d, &AppUpdateDialog::dismissRequested);
        EXPECT_EQ(shown(d.closeButton()), c.dismisses);
        // (8, 8) lies outside the card, which is 380 wide and centred in a 900-wide dialog, so
        // this is a backdrop click.
        QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(8, 8));
        EXPECT_EQ(dismissed.count(), c.dismisses ? 1 : 0);
        // A click on the card is no backdrop click.
        QTest::mouseClick(&d, Qt::LeftButton, {}, d.cardRect().center() + QPoint(0, -d.cardRect().height() / 2 + 60));
        // That point is 60 below the card's top edge at its horizontal centre, inside the card, so
        // the count must not change.
        EXPECT_EQ(dismissed.count(), c.dismisses ? 1 : 0);
        if (c.dismisses) {
            // Clicking the close button emits the same dismissRequested signal a second time.
            QTest::mouseClick(d.closeButton(), Qt::LeftButton, {}, d.closeButton()->rect().center());
            EXPECT_EQ(dismissed.count(), 2);
        }
    }
}

// A mandatory release still gets an install button while idle; later, a running check replaces the
// button with a spinning spinner.
TEST(AppUpdateDialogTest, InstallButtonAndSpinnerWinsOverIt) {
    DialogHost host(inputs(release(true), Availability::available(), Phase::idle()));
    AppUpdateDialog& d = *host.dialog;
    QSignalSpy install(&d, &AppUpdateDialog::installRequested);
    ASSERT_TRUE(shown(d.installButton()));
    QTest::mouseClick(d.installButton(), Qt::LeftButton, {}, d.installButton()->rect().center());
    EXPECT_EQ(install.count(), 1);
    // Install button: 28 from the card's sides, label padded 13 above and below.
    const QRect button(d.installButton()->mapTo(d.card(), QPoint(0, 0)), d.installButton()->size());
    // mapTo converts the button's origin into card coordinates, so all margins below are measured
    // from the card's edges.
    EXPECT_EQ(button.left(), 28);
    // QRect::right() is left + width - 1, hence the extra - 1 when turning it into a gap to the
    // card's edge.
    EXPECT_EQ(d.card()->width() - button.right() - 1, 28);
    EXPECT_EQ(d.card()->height() - button.bottom() - 1, 18);
    // Expected height is 26 plus the bold 16-point font height, rounded up; a font height of 21.5
    // gives 47.5, which rounds to 48.
    EXPECT_EQ(button.height(), std::ceil(13 + QFontMetricsF(AppFont::systemFont(16, QFont::Bold)).height() + 13));

    // Reusing the same dialog checks that setInputs rebuilds the footer in place.
    d.setInputs(inputs(release(true), Availability::checking(), Phase::idle()));
    EXPECT_TRUE(shown(d.spinner()));
    EXPECT_TRUE(d.spinner()->isSpinning());
    EXPECT_FALSE(shown(d.installButton()));
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("appUpdateCheckingLabel"))->text(), QStringLiteral("正在检查更新…"));
}

// Progress values per phase: preparing 0.08, installing 0.92 and relaunching 1.0 are fixed.
// Downloading shows its own fraction as a percentage (0.5 becomes 50%), and an unknown fraction
// gives 0 and text without a percentage.
TEST(AppUpdateDialogTest, ProgressBarValuesAndStatus) {
    const std::tuple<Phase, double, QString> cases[] = {
        {Phase::preparing(), 0.08, QStringLiteral("正在准备更新…")},
        {Phase::downloading(0.5), 0.5, QStringLiteral("正在下载更新… 50%")},
        {Phase::downloading(std::nullopt), 0.0, QStringLiteral("正在下载更新…")},
        {Phase::installing(), 0.92, QStringLiteral("正在安装更新…")},
        {Phase::relaunching(), 1.0, QStringLiteral("更新完成，正在打开最新版…")},
    };
    DialogHost host(inputs(release(), Availability::available(), Phase::idle()));
    AppUpdateDialog& d = *host.dialog;
    for (const auto& [phase, value, text] : cases) {
        d.setInputs(inputs(release(), Availability::available(), phase));
        EXPECT_EQ(d.footer(), Footer::progress);
        // Takes the first progress bar in the dialog; EXPECT_DOUBLE_EQ allows a few ULPs of
        // difference.
        EXPECT_DOUBLE_EQ(d.findChild<AppUpdateProgressBar*>()->value(), value);
        EXPECT_EQ(d.statusLabel()->text(), text);
        EXPECT_FALSE(shown(d.closeButton()));
    }
}

TEST(AppUpdateDialogTest, NotesAndCardGeometry) {
    DialogHost host(inputs(release(false, QString()), Availability::available(), Phase::idle()));
    AppUpdateDialog& d = *host.dialog;
    // Empty notes keep the title.
    EXPECT_TRUE(shown(d.notesSection()));
    EXPECT_TRUE(shown(d.notesTitle()));
    EXPECT_EQ(d.notesTitle()->text(), QStringLiteral("更新内容"));
    EXPECT_TRUE(d.noteTexts().isEmpty());
    // Baseline card height for the growth check after longer notes are set.
    const int emptyHeight = d.cardRect().height();

    // Card 380 wide and centred; the close circle 28 in a 42 square, 10 from the edges.
    EXPECT_EQ(d.cardRect().width(), 380);
    EXPECT_EQ(d.cardRect().center().x(), d.rect().center().x());
    const QRect close(d.closeButton()->mapTo(d.card(), QPoint(0, 0)), d.closeButton()->size());
    EXPECT_EQ(close.size(), QSize(42, 42));
    EXPECT_EQ(close.top(), 10);
    EXPECT_EQ(d.card()->width() - close.right() - 1, 10);
    // The 28 circle sits centred in the 42 square: (42 - 28) / 2 = 7 on each side.
    EXPECT_EQ(d.closeButton()->circleRect(), QRectF(7, 7, 28, 28));

    // One short and one long note: the long one wraps over several lines, never cut, and the card grows.
    const QString longLine = QStringLiteral("这是一条很长的更新说明，").repeated(8) +
                             QStringLiteral("https://example.com/") + QStringLiteral("x").repeated(80);
    // The expected text of the second note is longLine without its leading dash; its closing run
    // of 80 x characters has no break opportunities, so the wrap must split inside a word.
    d.setInputs(
        inputs(release(false, QStringLiteral("- 短\n- ") + longLine), Availability::available(), Phase::idle()));
    ASSERT_EQ(d.noteTexts().size(), 2);
    AppUpdateWrappingText* text = d.noteTexts()[1];
    EXPECT_EQ(text->text(), longLine);
    // 380 - 28 - 28 - 5 - 10 = 309 pixels.
    const int textWidth = 380 - 28 - 28 - 5 - 10;
    EXPECT_EQ(text->width(), textWidth);
    EXPECT_GT(text->lineCount(textWidth), 4);
    EXPECT_EQ(text->height(), text->heightForWidth(textWidth));
    // Strictly greater: the card must grow by more than the long note's height over the
    // empty-notes card.
    EXPECT_GT(d.cardRect().height(), emptyHeight + text->height());
    EXPECT_EQ(d.cardRect().width(), 380);
}

TEST(AppUpdateBadgeButtonTest, SizeHoverAndClick) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Host host(scheme, {240, 80});
        auto* badge = new AppUpdateBadgeButton(&host.window);
        badge->setInputs({scheme});
        badge->resize(badge->sizeHint());
        badge->move(40, 20);
        host.show();
        const QFontMetricsF metrics(AppFont::systemFont(12, QFont::DemiBold));
        // Expected width is 40 plus the text advance in the 12-point demibold font, within about a
        // pixel for rounding.
        EXPECT_NEAR(badge->width(), 12 + 12 + 4 + metrics.horizontalAdvance(AppUpdateBadgeButton::text) + 12, 1.01);
        // Expected height is 14 plus the larger of 12 and the font height.
        EXPECT_NEAR(badge->height(), 7 + std::max<qreal>(12, metrics.height()) + 7, 1.01);
        EXPECT_EQ(badge->symbolRect().left(), 12);
        // The pointer may rest where the window opened: move it off the badge first.
        QTest::mouseMove(&host.window, QPoint(230, 75));
        // qWaitFor processes events for up to 5000 ms, because hover follows enter and leave
        // events that arrive asynchronously.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !badge->isHovered(); }, 5000));
        // At rest, the colours are translucent white in the dark scheme and translucent black in
        // the light one.
        EXPECT_EQ(badge->strokeColor(),
                  scheme == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.14) : QColor::fromRgbF(0, 0, 0, 0.10));
        EXPECT_EQ(badge->fillColor(),
                  scheme == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.08) : QColor::fromRgbF(0, 0, 0, 0.06));
        QTest::mouseMove(badge, badge->rect().center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return badge->isHovered(); }, 5000));
        // The hover stroke is the same colour in both schemes.
        EXPECT_EQ(badge->strokeColor(), QColor::fromRgbF(0.99, 0.76, 0.0, 0.70));
        QSignalSpy clicked(badge, &QAbstractButton::clicked);
        QTest::mouseClick(badge, Qt::LeftButton, {}, badge->rect().center());
        EXPECT_EQ(clicked.count(), 1);
        QTest::mouseMove(&host.window, QPoint(220, 70));
        // Hover is cleared again before the next scheme's iteration builds a new host.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !badge->isHovered(); }, 5000));
        EXPECT_EQ(badge->accessibleName(), QStringLiteral("发现新版本"));
    }
}

// The capsule pads the text 14 on the left and right and 9 on the top and bottom. The text is at
// least as wide as the message's advance and within a pixel of the font's height.
TEST(AppUpdateToastTest, PaddingAndMessage) {
    Host host(ColorScheme::light, {400, 120});
    auto* toast = new AppUpdateToast(&host.window);
    toast->setInputs({ColorScheme::light, QStringLiteral("检查更新失败，请稍后重试")});
    host.show();
    const QFontMetricsF metrics(AppFont::systemFont(12, QFont::DemiBold));
    const QRectF capsule = toast->capsuleRect();
    const QRectF text = toast->textRect();
    EXPECT_EQ(text.left() - capsule.left(), 14);
    EXPECT_EQ(capsule.right() - text.right(), 14);
    EXPECT_EQ(text.top() - capsule.top(), 9);
    EXPECT_EQ(capsule.bottom() - text.bottom(), 9);
    EXPECT_GE(text.width(), metrics.horizontalAdvance(QStringLiteral("检查更新失败，请稍后重试")));
    EXPECT_NEAR(text.height(), metrics.height(), 1.01);
    EXPECT_EQ(toast->accessibleName(), QStringLiteral("检查更新失败，请稍后重试"));
    EXPECT_EQ(toast->fillColor(), QColor::fromRgbF(0, 0, 0, 0.05));
}

TEST(UpdateViewsScreenshots, BothSchemes) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        {
            Host host(scheme, {220, 64});
            auto* badge = new AppUpdateBadgeButton(&host.window);
            badge->setInputs({scheme});
            badge->resize(badge->sizeHint());
            // Centres the badge: a 100x30 badge lands at (60, 17).
            badge->move((220 - badge->width()) / 2, (64 - badge->height()) / 2);
            host.show();
            ASSERT_TRUE(host.window.grab().save(screenshotPath(QStringLiteral("update-badge"), scheme)));
        }
        {
            Host host(scheme, {360, 110});
            auto* toast = new AppUpdateToast(&host.window);
            toast->setInputs({scheme, QStringLiteral("检查更新失败，请稍后重试")});
            toast->move((360 - toast->width()) / 2, (110 - toast->height()) / 2);
            host.show();
            ASSERT_TRUE(host.window.grab().save(screenshotPath(QStringLiteral("update-toast"), scheme)));
        }
        const std::pair<const char*, AppUpdateDialog::Inputs> dialogs[] = {
            {"update-dialog-available", inputs(release(), Availability::available(), Phase::idle(), scheme)},
            {"update-dialog-mandatory", inputs(release(true), Availability::available(), Phase::idle(), scheme)},
            {"update-dialog-downloading",
             inputs(release(), Availability::available(), Phase::downloading(0.5), scheme)},
            {"update-dialog-checking", inputs(std::nullopt, Availability::checking(), Phase::idle(), scheme)},
            {"update-dialog-uptodate", inputs(std::nullopt, Availability::upToDate(), Phase::idle(), scheme)},
        };
        for (const auto& [name, in] : dialogs) {
            DialogHost host(in);
            // grab renders the window with its children; toImage allows reading individual pixels.
            const QImage image = host.window.grab().toImage();
            ASSERT_TRUE(image.save(screenshotPath(QString::fromLatin1(name), scheme)));
            // The card is white or dark grey; the backdrop darkens the window.
            const QPoint inCard = host.dialog->cardRect().topLeft() + QPoint(60, 8);
            EXPECT_EQ(QColor(image.pixel(inCard)).rgb(),
                      (scheme == ColorScheme::dark ? QColor::fromRgbF(0.12, 0.12, 0.12) : QColor(Qt::white)).rgb())
                << name;
            // The pixel at (4, 4) is backdrop and must be darker than the scheme's window
            // background.
            EXPECT_LT(QColor(image.pixel(4, 4)).lightness(), AppPalette::windowBackground().resolve(scheme).lightness())
                << name;
        }
    }
}

}  // namespace

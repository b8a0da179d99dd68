// The notices above the composer hold their long texts: the settings that could not be written to
// disk and a save that failed for want of a readable history wrap inside the composer's width, in
// zh-Hans, en and ja and both schemes, at the narrowest and the default width of the chat column.
#include "SurfaceTestSupport.h"
#include "config/ApplicationPalette.h"
#include "ui_kit/TextBreaks.h"

#include <QDir>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using ConversationTest::waitUntil;

namespace {

class ComposerBannerTest : public SurfaceFixture {
protected:
    void SetUp() override {
        SurfaceFixture::SetUp();
        window = std::make_unique<QWidget>();
        composer = composerAtBottomOf(*window);
        window->resize(700, 320);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        pill = composer->findChild<QLabel*>(QStringLiteral("composerBannerPill"));
        ASSERT_NE(pill, nullptr);
        card = composer->findChild<QWidget*>(QStringLiteral("composerCard"));
        ASSERT_NE(card, nullptr);
    }
    void TearDown() override {
        window.reset();
        // The settings file again where the folder stood, for the fixture's own end.
        QDir(settings->filePath()).removeRecursively();
        SurfaceFixture::TearDown();
    }
    // From now on every write of the settings fails, however often it is tried: a folder stands
    // where the file is renamed to.
    void blockSettingsFile() {
        QFile::remove(settings->filePath());
        ASSERT_TRUE(QDir().mkpath(settings->filePath()));
        TestSupport::writeFile(settings->filePath() + QStringLiteral("/keeps-it-a-folder"), "x");
    }
    void setWidth(int width, ColorScheme scheme) {
        composer->setInputs({double(width), 0, ChatSurfacePresentationRole::detachedFloating, false, scheme});
        // As in the panel, whose width is the user's: the column does not grow for its contents.
        window->setFixedSize(width, 320);
        ApplicationPalette::apply(scheme);
    }
    // The pill shows the text whole: wrapped to as many lines as it needs, every line inside the
    // composer, centred in it.
    void expectPillHolds(const QString& text, int width) {
        ASSERT_TRUE(waitUntil([&] { return pill->isVisibleTo(window.get()) && pill->text() == text; }))
            << pill->text().toStdString();
        // The layout settles over a few turns of the event loop (the pill, then the column under it).
        ASSERT_TRUE(waitUntil([&] {
            return pill->height() >= pill->heightForWidth(pill->width()) && pill->width() <= width &&
                   card->height() == card->sizeHint().height();
        })) << pill->width()
            << "×" << pill->height() << " wants " << pill->heightForWidth(pill->width()) << "; card " << card->height()
            << " wants " << card->sizeHint().height();
        EXPECT_EQ(composer->width(), width);
        const QRect shown(pill->mapTo(composer, QPoint(0, 0)), pill->size());
        EXPECT_GE(shown.left(), 0);
        EXPECT_LE(shown.right(), width - 1);
        EXPECT_LE(std::abs(shown.center().x() - composer->width() / 2), 1);
        EXPECT_TRUE(pill->wordWrap());
        // The composer grows by the notice's lines: the card below keeps its height.
        EXPECT_EQ(card->height(), card->sizeHint().height());
        // Wrapped where lines may break: no piece is wider than the pill's text.
        EXPECT_LE(widestUnbreakableRun(text, QFontMetricsF(pill->font())), pill->contentsRect().width() + 0.5);
    }

    std::unique_ptr<QWidget> window;
    FloatingPanelComposerView* composer = nullptr;
    QLabel* pill = nullptr;
    QWidget* card = nullptr;
};

TEST_F(ComposerBannerTest, LongNoticesWrapInsideTheComposer) {
    blockSettingsFile();
    state->setUIFontSize(state->uiFontSize() + 1);
    ASSERT_TRUE(waitUntil([&] { return settings->hasUnwrittenChanges(); }));
    // The chat column of the smallest panel beside its sidebar, and of the default main window.
    for (const int width : {374, 640}) {
        for (const AppLanguage language : {AppLanguage::zhHans, AppLanguage::en, AppLanguage::ja}) {
            localization->setLanguage(language);
            for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                const QString name =
                    QStringLiteral("composer-banner-%1-%2").arg(width).arg(AppLanguages::rawValue(language));
                SCOPED_TRACE(name.toStdString());
                setWidth(width, scheme);
                expectPillHolds(localization->localized(QStringLiteral("settings.writeFailed")), width);
                EXPECT_TRUE(
                    window->grab().save(SurfaceTest::screenshotPath(name + QStringLiteral("-settings"), scheme)));

                const QString saveFailed = QStringLiteral("会话保存失败：") +
                                           localization->localized(QStringLiteral("sidebar.historyCause.damaged"));
                // Shown until cleared below: the same text of an earlier case must not clear it.
                state->showTransientBanner(saveFailed, 3'600'000'000'000);
                expectPillHolds(saveFailed, width);
                EXPECT_TRUE(window->grab().save(SurfaceTest::screenshotPath(name + QStringLiteral("-save"), scheme)));
                state->showTransientBanner(QString(), 0);
            }
        }
    }
    ApplicationPalette::apply(ColorScheme::light);
    localization->setLanguage(AppLanguage::zhHans);
}

}  // namespace

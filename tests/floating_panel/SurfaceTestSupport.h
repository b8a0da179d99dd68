#pragma once

#include "ConversationFixture.h"
#include "chat/ChatPresentationStore.h"
#include "config/ColorScheme.h"
#include "config/LocalizationManager.h"
#include "floating_panel/FloatingPanelComposerView.h"

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace SurfaceTest {

// build/screenshots/floating_panel/<name>-<scheme>.png
inline QString screenshotPath(const QString& name, ColorScheme scheme) {
    const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/floating_panel");
    QDir().mkpath(folder);
    return QDir(folder).absoluteFilePath(
        name + (scheme == ColorScheme::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
}

}  // namespace SurfaceTest

// A real PanelState (ConversationFixture) with the stores the surface's views observe, the
// interface in Simplified Chinese.
class SurfaceFixture : public ConversationFixture {
protected:
    void SetUp() override {
        ConversationFixture::SetUp();
        localization = std::make_unique<LocalizationManager>(*settings, [] { return QStringList{}; });
        localization->setLanguage(AppLanguage::zhHans);
    }
    void TearDown() override { ConversationFixture::TearDown(); }

    FloatingPanelComposerView::Stores composerStores() {
        return {*state, *config, *openClaw, presentation, *operations, *localization};
    }
    // A composer at the bottom of `window`, as in the chat column: the message list above takes
    // the rest of the height.
    FloatingPanelComposerView* composerAtBottomOf(QWidget& window) {
        auto* composer = new FloatingPanelComposerView(composerStores(), &window);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch();
        column->addWidget(composer);
        return composer;
    }

    std::unique_ptr<LocalizationManager> localization;
    ChatPresentationStore presentation;
};

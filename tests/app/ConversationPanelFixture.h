#pragma once

#include "ConversationFixture.h"
#include "app/FloatingPanelWindow.h"
#include "chat/ChatPresentationStore.h"
#include "config/LocalizationManager.h"
#include "conversation_view/FloatingPanelMessagesView.h"
#include "floating_panel/FloatingPanelView.h"

#include <QTest>

#include <memory>

// The floating panel as the application shows it (its window around the chat surface) over a
// stored conversation, for the tests that read it as a screen reader does.
class ConversationPanelFixture : public ConversationFixture {
protected:
    void TearDown() override {
        panel.reset();
        ConversationFixture::TearDown();
    }

    // Shows the panel, in front as when the hot key brings it (its list follows the conversation),
    // and waits until its list has built the rows.
    void openPanel(int rows) {
        presentation.setDetached(true);
        const FloatingPanelView::Stores stores{*state,
                                               *config,
                                               *openClaw,
                                               presentation,
                                               *operations,
                                               LocalizationManager::shared(),
                                               *desktop.accessibility,
                                               *settings};
        panel = std::make_unique<FloatingPanelWindow>([stores](QWidget* parent) {
            return new FloatingPanelView(stores, FloatingPanelView::Configuration::detachedFloating(), parent);
        });
        panel->resize(720, 760);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        list = panel->findChild<FloatingPanelMessagesView*>();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(ConversationTest::waitUntil([&] { return list->builtRowCount() == rows; }));
    }

    // The panel's title in the interface language, which tells it from the main window.
    static QString panelTitle() {
        return LocalizationManager::shared().localized(QStringLiteral("composer.quorviFloatTitle"));
    }

    ChatPresentationStore presentation;
    std::unique_ptr<FloatingPanelWindow> panel;
    FloatingPanelMessagesView* list = nullptr;
};

#pragma once

#include "ConversationFixture.h"
#include "app/AppDelegate.h"
#include "chat/ChatPresentationStore.h"
#include "desktop/HotKeyManager.h"
#include "platform/fakes/FakeGlobalHotKeyService.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

// The delegate over a real conversation (session store, configuration, the real local backend)
// and fake desktop services: hot keys pressed on request, a clipboard and input of the test's.
class AppDelegateFixture : public ConversationFixture {
protected:
    void SetUp() override {
        ConversationFixture::SetUp();
        backend = ConversationTest::makeBackendRuntime();
        makeDelegate();
    }
    // A new delegate in place of the fixture's, as the application makes it at start.
    void makeDelegate() {
        delegate.reset();
        delegate = std::make_unique<AppDelegate>(AppDelegate::Services{
            *state, presentation, *operations, *settings, hotKeys, selectionMonitor(), *desktop.accessibility,
            *backend, frontmost(), activeWindowsForDelegate(), [this] { return signedIn; },
            [this] { ++ollamaRefreshes; }, delegateSecrets, &desktop.keystrokes});
        delegate->setQuitHooks(
            {[this] { socketClosed = true; }, [this] { socketClosed = false; }, [this](int code) { exitCode = code; }});
    }
    void TearDown() override {
        if (QWidget* panel = delegate ? delegate->window() : nullptr)
            delete panel;
        delegate.reset();
        if (backend)
            backend->stop();
        ConversationTest::spin(50);
        backend.reset();
        ConversationFixture::TearDown();
    }
    // Fakes here; the panel's tests ask the real window manager.
    virtual ActiveWindowSource& activeWindowsForDelegate() { return desktop.windows; }
    void launch() {
        delegate->applicationDidFinishLaunching();
        ConversationTest::spin(30);
    }
    void pressHotKey() {
        hotKeys.press(HotKeyManager::hotKeyID);
        ConversationTest::spin(30);
    }
    static void writeScreenshot(QWidget* widget, const QString& name) {
        const QString folder = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/app");
        QDir().mkpath(folder);
        widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    FakeGlobalHotKeyService hotKeys;
    ChatPresentationStore presentation;
    std::unique_ptr<BackendRuntime> backend;
    std::unique_ptr<AppDelegate> delegate;
    // The secret store whose queue the quit waits for; none unless a test sets one before makeDelegate().
    SecretStore* delegateSecrets = nullptr;
    bool signedIn = false;
    int ollamaRefreshes = 0;
    bool socketClosed = false;
    std::optional<int> exitCode;
};

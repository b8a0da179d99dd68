#pragma once

#include "platform/PasteKeys.h"

#include <functional>
#include <utility>

class QObject;

// Synthetic keystrokes into whatever window has the keyboard focus.
class KeystrokeInjector {
public:
    using Completion = std::function<void(bool sent)>;

    virtual ~KeystrokeInjector() = default;

    // Types the window's paste keys (their chord, with V where the layout in force has it, or
    // where the window takes it; PasteKeys). False when nothing could be sent: no key types them.
    virtual bool postPasteKeys(const PasteKeys& keys) = 0;
    // The same for an injector that must first ask the desktop (a portal session); `done` gets
    // whether the keys were sent, possibly later, on the GUI thread. By default the keys are
    // typed at once.
    virtual void postPasteKeysAsync(const PasteKeys& keys, Completion done) { done(postPasteKeys(keys)); }
    // The paste shortcut (Control+V), either way.
    bool postPaste() { return postPasteKeys(PasteKeys{}); }
    void postPasteAsync(Completion done) { postPasteKeysAsync(PasteKeys{}, std::move(done)); }
    // Gives back at once whatever the keys borrowed from the keyboard (a key code lent to V): the
    // application calls it as it quits, where nothing is torn down one by one. Nothing, by default.
    virtual void giveBackLoans() {}
    // Makes sure keys can be sent before anything depends on it: an injector that must ask the
    // desktop asks now; `ready` gets whether keys can be sent, possibly later, on the GUI thread.
    virtual void prepareAsync(Completion ready) { ready(true); }

    // Whether the desktop may be showing its own dialog asking the user for these keys (an
    // injector that must ask the desktop, while the answer is awaited): a window kept above others
    // must not cover it. Never, by default.
    virtual bool isAskingUser() const { return false; }
    // Calls `changed` on the GUI thread each time that changes, for as long as `context` lives.
    virtual void watchAskingUser(QObject* /*context*/, std::function<void(bool asking)> /*changed*/) {}
};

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

    // Types the given paste chord. False when nothing could be sent.
    virtual bool postPasteChord(PasteKeys::Chord chord) = 0;
    // The same for an injector that must first ask the desktop (a portal session); `done` gets
    // whether the keys were sent, possibly later, on the GUI thread. By default the chord is
    // typed at once.
    virtual void postPasteChordAsync(PasteKeys::Chord chord, Completion done) { done(postPasteChord(chord)); }
    // The paste shortcut (Control+V), either way.
    bool postPaste() { return postPasteChord(PasteKeys::Chord::controlV); }
    void postPasteAsync(Completion done) { postPasteChordAsync(PasteKeys::Chord::controlV, std::move(done)); }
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

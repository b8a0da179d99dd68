#pragma once

// Synthetic keystrokes into whatever window has the keyboard focus.
class KeystrokeInjector {
public:
    virtual ~KeystrokeInjector() = default;

    // Types the paste shortcut (Control+V). False when nothing could be sent.
    virtual bool postPaste() = 0;
};

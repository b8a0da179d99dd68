#pragma once

// Whether this process may watch the user's input and type into other applications.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;

    // The trust state now, without asking the user.
    virtual bool isTrusted() const = 0;
    // The trust state, after asking the user where the desktop has a way to ask.
    virtual bool requestTrust() = 0;
};

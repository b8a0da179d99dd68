#pragma once

#include "platform/KeystrokeInjector.h"

#include <QByteArray>

class X11Display;

// Keystrokes through the XTest extension, on a connection of its own.
class X11KeystrokeInjector : public KeystrokeInjector {
public:
    explicit X11KeystrokeInjector(const QByteArray& displayName = {});
    ~X11KeystrokeInjector() override;

    bool postPasteChord(PasteKeys::Chord chord) override;

private:
    X11Display* m_x = nullptr;
    bool m_hasXTest = false;
};

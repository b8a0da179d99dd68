#pragma once

#include "platform/KeystrokeInjector.h"

// Counts the pastes it was asked to type.
class FakeKeystrokeInjector : public KeystrokeInjector {
public:
    bool postPaste() override {
        ++pastes;
        return true;
    }

    int pastes = 0;
};

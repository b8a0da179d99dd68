#pragma once

#include "platform/NativeWindowSource.h"

// A compositor for tests that names the native window in front: `front`, answered at once.
class FakeNativeWindowSource : public NativeWindowSource {
public:
    void queryActiveWindow(Answer done) override { done(front); }

    std::optional<NativeWindow> front;
};

#pragma once

#include "platform/NativeWindowSource.h"

#include <utility>

// A compositor for tests that names the native window in front: `front`, answered at once, or
// held until answerHeld() when `holdAnswers` (a compositor that answers late); `recent` stands for
// the windows it told active as the focus moved.
class FakeNativeWindowSource : public NativeWindowSource {
public:
    void queryActiveWindow(Answer done) override {
        if (holdAnswers)
            held.push_back(std::move(done));
        else
            done(front);
    }

    std::vector<NativeWindow> recentlyActive() const override { return recent; }

    // Answers the held questions with the window in front now.
    void answerHeld() {
        for (Answer& done : std::exchange(held, {}))
            done(front);
    }

    std::optional<NativeWindow> front;
    std::vector<NativeWindow> recent;
    bool holdAnswers = false;
    std::vector<Answer> held;
};

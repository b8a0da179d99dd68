#include "config/HotKeySetting.h"

#include <gtest/gtest.h>

namespace {

TEST(HotKeyShortcutText, ReadsAsTheKeysALinuxUserPresses) {
    const struct {
        HotKeySetting setting;
        const char* text;
    } cases[] = {
        {HotKeySetting::optionSpace(), "Alt+Space"},
        {HotKeySetting::controlCommandZ(), "Ctrl+Super+Z"},
        // Always in the order Ctrl, Alt, Shift, Super, whatever the bits' order.
        {{51, HotKeySetting::command | HotKeySetting::shift | HotKeySetting::option | HotKeySetting::control},
         "Ctrl+Alt+Shift+Super+Backspace"},
        {{117, HotKeySetting::control}, "Ctrl+Delete"},
        {{96, HotKeySetting::shift}, "Shift+F5"},
        {{116, HotKeySetting::option}, "Alt+Page Up"},
        {{126, HotKeySetting::command}, "Super+Up"},
        {{42, HotKeySetting::control}, "Ctrl+\\"},
        {{36, 0}, "Return"},
        {{53, HotKeySetting::option}, "Alt+Escape"},
        {{200, HotKeySetting::control}, "Ctrl+KeyCode 200"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.setting.shortcutText(), QString::fromUtf8(c.text)) << c.text;
    EXPECT_EQ(HotKeySetting::modifierNames(0), QStringList());
}

}  // namespace

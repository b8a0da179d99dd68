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

TEST(HotKeyShortcutText, ADesktopsAcceleratorReadsAsTheApplicationNamesKeys) {
    const struct {
        const char* description;
        const char* text;
    } cases[] = {
        {"Press <Control><Super>z", "Ctrl+Super+Z"},  // GNOME's portal
        {"<Super><Control>z", "Ctrl+Super+Z"},        // the order of the bits, not of the words
        {"Drücken Sie <Alt>space", "Alt+Space"},      // the desktop's phrase in its own language is dropped
        {"Press <Primary><Shift>Page_Up", "Ctrl+Shift+Page Up"},
        {"Press <Mod1>F12", "Alt+F12"},
        {"Press <Control>bracketleft", "Ctrl+["},
        {"Meta+Ctrl+Z", "Meta+Ctrl+Z"},  // Plasma's own naming is kept
        {"Press <Control><Fancy>z", "Press <Control><Fancy>z"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotKeySetting::desktopTriggerText(QString::fromUtf8(c.description)), QString::fromUtf8(c.text))
            << c.description;
}

}  // namespace

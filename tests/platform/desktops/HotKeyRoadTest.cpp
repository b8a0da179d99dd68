#include "platform/desktops/HotKeyRoad.h"

#include <gtest/gtest.h>

namespace {

using HotKeyRoad::Road;
using Desktop = DesktopKeyBindings::Desktop;

// GNOME 48 is where the portal takes over from the custom shortcut; below it the custom shortcut
// serves wherever GNOME's settings daemon runs, whatever the portal says. A shell that does not say
// its version leaves the portal first.
TEST(HotKeyRoadTest, ThePortalFromGnome48AndTheCustomShortcutBelow) {
    struct Case {
        const char* name;
        HotKeyRoad::Session session;
        Road road;
    };
    const Case cases[] = {
        {"GNOME 43, no GlobalShortcuts", {Desktop::gnome, false, 43, true}, Road::gnomeCustomShortcut},
        {"GNOME 43 with a portal that binds", {Desktop::gnome, true, 43, true}, Road::gnomeCustomShortcut},
        {"GNOME 47, no settings daemon", {Desktop::gnome, true, 47, false}, Road::portal},
        {"GNOME 48", {Desktop::gnome, true, 48, true}, Road::portal},
        {"GNOME 49", {Desktop::gnome, true, 49, false}, Road::portal},
        {"GNOME 48 without the portal's GlobalShortcuts", {Desktop::gnome, false, 48, true}, Road::gnomeCustomShortcut},
        {"GNOME 48, neither", {Desktop::gnome, false, 48, false}, Road::x11Grab},
        {"GNOME, no shell version", {Desktop::gnome, true, std::nullopt, true}, Road::portal},
        {"GNOME, no shell version, no portal", {Desktop::gnome, false, std::nullopt, true}, Road::gnomeCustomShortcut},
        {"Plasma", {Desktop::kde, true, std::nullopt, false}, Road::portal},
        {"Plasma without the portal", {Desktop::kde, false, std::nullopt, false}, Road::x11Grab},
        {"weston", {Desktop::other, false, std::nullopt, false}, Road::x11Grab},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HotKeyRoad::choose(c.session), c.road) << c.name;
}

}  // namespace

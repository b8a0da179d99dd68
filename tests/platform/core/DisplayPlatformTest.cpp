#include "platform/core/DisplayPlatform.h"

#include <gtest/gtest.h>

namespace {

using Kind = DisplayPlatform::Choice::Kind;

struct Case {
    const char* name;
    DisplayPlatform::Environment environment;
    Kind expected;
    const char* reasonHas;
};

TEST(DisplayPlatformTest, EachSessionRunsWhereThePanelWorksOrSaysWhyItCannotStart) {
    // The last three: an X server answers, a compositor answers, the wayland plugin is installed.
    auto env = [](QString requested, QString session, QString display, QString wayland, bool x, bool compositor,
                  bool plugin) {
        return DisplayPlatform::Environment{requested, session, display, wayland, x, compositor, plugin};
    };
    const Case cases[] = {
        {"the user's choice holds", env("wayland", "wayland", ":1", "wayland-0", true, true, true), Kind::asRequested,
         "QT_QPA_PLATFORM"},
        {"an X11 session", env("", "x11", ":1", "", true, false, false), Kind::xcb, "X display :1"},
        {"Xwayland wins over the wayland plugin", env("", "wayland", ":1", "wayland-0", true, true, true), Kind::xcb,
         "Xwayland"},
        {"a Wayland session known by its socket alone", env("", "", ":0", "wayland-1", true, true, true), Kind::xcb,
         "Xwayland"},
        {"no Xwayland, plugin installed", env("", "wayland", "", "wayland-0", false, true, true), Kind::wayland,
         "no Xwayland"},
        {"Xwayland gone, plugin installed", env("", "wayland", ":1", "wayland-0", false, true, true), Kind::wayland,
         "does not answer"},
        {"no Xwayland, no plugin", env("", "wayland", "", "wayland-0", false, true, false), Kind::none, "qt6-wayland"},
        {"a compositor that is gone", env("", "wayland", "", "wayland-0", false, false, true), Kind::none,
         "no compositor answers"},
        {"Xwayland and the compositor gone, plugin installed",
         env("", "wayland", ":1", "wayland-0", false, false, true), Kind::none,
         "cannot start: no compositor answers on the Wayland display \"wayland-0\" and the X display \":1\" "
         "does not answer."},
        {"Xwayland gone, no plugin", env("", "wayland", ":1", "wayland-0", false, true, false), Kind::none,
         "\":1\" does not answer and Qt's Wayland plugin (package qt6-wayland) is not installed"},
        {"a dead X display", env("", "x11", ":9", "", false, false, false), Kind::none, "\":9\" does not answer"},
        {"no display at all", env("", "", "", "", false, false, true), Kind::none, "no display"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayPlatform::Choice choice = DisplayPlatform::choose(c.environment);
        EXPECT_EQ(choice.kind, c.expected);
        EXPECT_TRUE(choice.reason.contains(QString::fromUtf8(c.reasonHas))) << choice.reason.toStdString();
        EXPECT_EQ(choice.platformName().isEmpty(), c.expected == Kind::asRequested || c.expected == Kind::none);
        // What is there is never said to be missing.
        if (c.environment.waylandPluginInstalled) {
            EXPECT_FALSE(choice.reason.contains(u"not installed")) << choice.reason.toStdString();
        }
    }
}

}  // namespace

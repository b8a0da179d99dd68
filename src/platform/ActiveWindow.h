#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The window in front and the application it belongs to.
struct ActiveWindow {
    // The desktop's window handle; 0 for none.
    quint64 windowId = 0;
    // The owning process; 0 when the window does not say.
    qint64 processId = 0;
    // The application's class name (on X11 the class part of WM_CLASS); none when the window has none.
    std::optional<QString> applicationClass;

    friend bool operator==(const ActiveWindow&, const ActiveWindow&) = default;
};

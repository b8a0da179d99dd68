#include "platform/wayland/WaylandClientLog.h"

#include "platform/core/AppLog.h"

#include <wayland-client.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// The library calls it on whichever thread met the fault; the logger takes any thread.
void writeToAppLog(const char* format, va_list arguments) {
    char line[1024];
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    if (length < 0)
        return;
    const QString text = QString::fromLocal8Bit(line).trimmed();
    if (!text.isEmpty())
        AppLog::warning(u"Wayland", text);
}

}  // namespace

namespace WaylandClientLog {

void routeToAppLog() {
    static std::once_flag once;
    std::call_once(once, [] { wl_log_set_handler_client(writeToAppLog); });
}

}  // namespace WaylandClientLog

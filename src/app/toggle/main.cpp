// zumvel-toggle-panel: the hot key's command on desktops whose own shortcut settings run a command
// (GNOME's custom shortcuts). It hands the press, with its time, to the running copy over that
// copy's socket and ends, without starting the whole program again, so the panel comes up as soon
// as from a key the application holds itself. When no copy answers it runs the application with
// --toggle-panel, which starts it (or waits for a copy on its way out first).
#include "app/SingleInstanceWords.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// As long as a launch of the application waits for the acknowledgement.
constexpr int acknowledgementWaitMs = 3000;

long long monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool forward(const std::string& socketPath, long long pressedAt) {
    sockaddr_un address{};
    if (socketPath.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    bool acknowledged = false;
    const std::string message = std::string(SingleInstanceWords::togglePanel) + ' ' + std::to_string(pressedAt) + '\n';
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(socket, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) {
        std::string reply;
        const long long deadline = monotonicMilliseconds() + acknowledgementWaitMs;
        while (reply.find('\n') == std::string::npos) {
            const long long left = deadline - monotonicMilliseconds();
            pollfd readable{socket, POLLIN, 0};
            if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0)
                break;
            char buffer[64];
            const ssize_t got = ::read(socket, buffer, sizeof(buffer));
            if (got <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(got));
        }
        acknowledged = reply.rfind(SingleInstanceWords::acknowledgement, 0) == 0;
    }
    ::close(socket);
    return acknowledged;
}

}  // namespace

int main() {
    const long long pressedAt = monotonicMilliseconds();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && forward(std::string(runtime) + '/' + SingleInstanceWords::socketName, pressedAt))
        return 0;
    // The application beside this program.
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        std::perror("zumvel-toggle-panel: cannot find its own folder");
        return 1;
    }
    std::string program(self, static_cast<size_t>(length));
    program = program.substr(0, program.rfind('/') + 1) + "zumvel";
    ::execl(program.c_str(), program.c_str(), "--toggle-panel", static_cast<char*>(nullptr));
    std::perror(("zumvel-toggle-panel: cannot run " + program).c_str());
    return 1;
}

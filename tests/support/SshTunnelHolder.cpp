// Holds one SSH tunnel to a cloud gateway as the application does (its open-file limit raised
// first, as the application's start does), and prints "ready" and the local address once it is
// up; then waits until it is killed, or quits as the application does (the tunnel stopped, then
// out at once) when its input ends.
// Usage: ssh_tunnel_holder <ssh program> <server address> <private key path>
#include "openclaw/OpenClawSSHTunnelManager.h"
#include "platform/core/OpenFileLimit.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    OpenFileLimit::raiseSoftToHard();
    OpenClawSSHTunnelManager::setSSHProgram(QString::fromLocal8Bit(argv[1]));
    OpenClawSSHTunnelManager manager;
    QFutureWatcher<Expected<OpenClawSSHTunnelManager::ResolvedGatewayInfo, OpenClawSSHTunnelManager::TunnelError>>
        watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &app, [&] {
        const auto result = watcher.result();
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error().description()));
            QCoreApplication::exit(3);
            return;
        }
        std::printf("ready %s\n", qPrintable(result.value().gatewayAddress));
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) > 0)
            return;
        input.setEnabled(false);
        manager.stopTunnel();
        QCoreApplication::exit(0);
    });
    watcher.setFuture(manager.resolveCloudGatewayAsync(QString::fromLocal8Bit(argv[2]), QStringLiteral("root"),
                                                       QString::fromLocal8Bit(argv[3])));
    return app.exec();
}

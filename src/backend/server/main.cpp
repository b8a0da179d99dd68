// zumvel-backend: the local backend the application starts on a loopback port.
//
//   zumvel-backend --host 127.0.0.1 --port N
//
// It binds the port before it serves anything and exits at once (status 3) when the
// port is taken, so the application can try the next one. Once bound it writes
// the single line "listening <port>" to standard output. It ends with its parent,
// so a crashed application leaves no backend holding a port.

#include "backend/server/BackendServer.h"
#include "platform/core/AppLog.h"
#include "platform/core/OpenFileLimit.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringList>

#include <sys/prctl.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

constexpr QStringView kTag = u"zumvel-backend";
constexpr int kExitUsage = 2;
constexpr int kExitPortUnavailable = 3;
constexpr int kExitOrphaned = 4;

void printError(const QString& text) {
    std::fprintf(stderr, "zumvel-backend: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    // The parent's death ends this process; a parent that is already gone ends it now.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        return kExitOrphaned;

    // Connections from other local users must not run the process out of descriptors.
    const Expected<OpenFileLimit::Limits, QString> fileLimit = OpenFileLimit::raiseSoftToHard();

    QCoreApplication app(argc, argv);
    QString host = QStringLiteral("127.0.0.1");
    int port = -1;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if ((argument == QLatin1String("--host") || argument == QLatin1String("--port")) && i + 1 < arguments.size()) {
            const QString value = arguments[++i];
            if (argument == QLatin1String("--host")) {
                host = value;
            } else {
                bool ok = false;
                port = value.toInt(&ok);
                if (!ok || port < 0 || port > 65535)
                    port = -1;
            }
        } else {
            printError(QStringLiteral("unknown argument \"%1\"; usage: zumvel-backend --host 127.0.0.1 --port N")
                           .arg(argument));
            return kExitUsage;
        }
    }
    const QHostAddress address(host);
    if (address.isNull() || port < 0) {
        printError(
            QStringLiteral("usage: zumvel-backend --host 127.0.0.1 --port N (a valid address and port 0-65535)"));
        return kExitUsage;
    }

    const QByteArray token = qgetenv("ZUMVEL_BACKEND_TOKEN");
    BackendServer::Options options;
    // For tests only: a larger reply limit, to reach what the limit ends first in ordinary runs (a
    // provider read held while the application does not read). Never smaller than the real one.
    if (const qint64 limit = qEnvironmentVariableIntValue("ZUMVEL_BACKEND_TEST_REPLY_LIMIT_MIB"); limit > 0)
        options.replyTextLimit = std::max(options.replyTextLimit, limit * 1024 * 1024);
    BackendServer server(token, options);
    if (!server.listen(address, static_cast<quint16>(port))) {
        printError(QStringLiteral("cannot listen on %1:%2: %3").arg(host).arg(port).arg(server.errorString()));
        return kExitPortUnavailable;
    }
    std::printf("listening %u\n", static_cast<unsigned>(server.serverPort()));
    std::fflush(stdout);

    AppLog::info(kTag, QStringLiteral("serving on %1:%2; chat token %3")
                           .arg(host, QString::number(server.serverPort()),
                                token.isEmpty() ? QStringLiteral("not required") : QStringLiteral("required")));
    if (fileLimit)
        AppLog::info(kTag, QStringLiteral("open files: %1").arg(fileLimit.value().soft));
    else
        AppLog::warning(kTag, QStringLiteral("cannot raise the open-file limit: %1").arg(fileLimit.error()));
    return app.exec();
}

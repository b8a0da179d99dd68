// The tunnel manager's steps that hold no state of a manager: the ssh command lines, the one-off
// ssh commands (login test, configuration probe), the refusals' reading, and the local ports.
#include "openclaw/OpenClawSSHSteps.h"

#include "config/LocalizationManager.h"
#include "platform/core/AppLog.h"
#include "platform/core/OpenFileLimit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OpenClawSSHSteps {

const QString kConnectionNotEstablished = QStringLiteral("SSH 连接未能建立。");

QString decodeTrimmed(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text.trimmed();
}

}  // namespace OpenClawSSHSteps

using namespace OpenClawSSHSteps;

namespace {

constexpr QStringView kTag = u"OpenClaw";
constexpr int kDefaultRemotePort = 18789;
constexpr int kCancelPollMs = 50;  // how soon a running ssh command sees its manager closing

const QStringList kBuiltInUsernames = {
    QStringLiteral("ubuntu"),   QStringLiteral("root"),       QStringLiteral("ecs-user"), QStringLiteral("admin"),
    QStringLiteral("ec2-user"), QStringLiteral("centos"),     QStringLiteral("debian"),   QStringLiteral("fedora"),
    QStringLiteral("bitnami"),  QStringLiteral("cloud-user"), QStringLiteral("opc"),      QStringLiteral("rocky"),
    QStringLiteral("almalinux")};

const QString kInvalidDestination = QStringLiteral("SSH 服务器地址或用户名无效。");

QMutex& programMutex() {
    static QMutex mutex;
    return mutex;
}

QString& programSetting() {
    static QString program = QStringLiteral("/usr/bin/ssh");
    return program;
}

std::atomic<int>& commandTimeLimitSetting() {
    static std::atomic<int> limit{OpenClawSSHTunnelManager::defaultCommandTimeLimitMs};
    return limit;
}

bool hasBlank(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

// The parts of a destination that ssh takes apart: a host and, when the address
// names one, a port for "-p". User names and hosts come from the user's settings
// and end up on ssh's command line: anything that could read as an option, or
// does not have one of the accepted shapes, is refused.
struct Destination {
    QString host;
    std::optional<int> port;
};

Expected<Destination, OpenClawSSHTunnelManager::TunnelError> parseDestination(
    const OpenClawSSHTunnelManager::TunnelTarget& target) {
    const auto refuse = [] {
        return unexpected(OpenClawSSHTunnelManager::TunnelError::launchFailed(kInvalidDestination));
    };
    const QString& user = target.sshUsername;
    if (user.isEmpty() || user.startsWith(QLatin1Char('-')) || hasBlank(user) || user.contains(QLatin1Char('@')))
        return refuse();
    static const QRegularExpression bracketed(QStringLiteral(R"(^\[([0-9A-Fa-f:.]+)\](?::(\d{1,5}))?$)"));
    static const QRegularExpression plain(QStringLiteral(R"(^([^:\[\]]+)(?::(\d{1,5}))?$)"));
    // ssh takes a bare IPv6 address as the host; a port needs the bracketed form.
    in6_addr ipv6{};
    if (inet_pton(AF_INET6, target.serverAddress.toLatin1().constData(), &ipv6) == 1)
        return Destination{target.serverAddress, std::nullopt};
    QRegularExpressionMatch match = bracketed.match(target.serverAddress);
    if (!match.hasMatch())
        match = plain.match(target.serverAddress);
    if (!match.hasMatch())
        return refuse();
    Destination destination{match.captured(1), std::nullopt};
    if (destination.host.startsWith(QLatin1Char('-')) || hasBlank(destination.host))
        return refuse();
    if (match.hasCaptured(2) && !match.captured(2).isEmpty()) {
        const int port = match.captured(2).toInt();
        if (port < 1 || port > 65535)
            return refuse();
        destination.port = port;
    }
    return destination;
}

// Each ssh the application starts does its work itself, in the process the application started,
// with a connection of its own. ssh reads the user's configuration, where a shared connection
// ("ControlMaster auto" with "ControlPersist") is common: ssh would hand its work to a master
// process, the user's own or one it leaves behind, which outlives the application; a tunnel's ssh
// would hand over its forward and end at once. A host may also be set to go to the background
// once logged in, which leaves the application an ssh that ended and an orphan doing its work.
void appendOwnProcessAndConnection(QStringList& arguments) {
    arguments << QStringLiteral("-o") << QStringLiteral("ControlMaster=no") << QStringLiteral("-o")
              << QStringLiteral("ControlPath=none") << QStringLiteral("-o")
              << QStringLiteral("ForkAfterAuthentication=no");
}

void appendKeyAndPort(QStringList& arguments, const OpenClawSSHTunnelManager::TunnelTarget& target,
                      const Destination& destination) {
    if (!target.sshPrivateKeyPath.isEmpty())
        arguments << QStringLiteral("-i") << target.sshPrivateKeyPath << QStringLiteral("-o")
                  << QStringLiteral("IdentitiesOnly=yes");
    if (destination.port)
        arguments << QStringLiteral("-p") << QString::number(*destination.port);
    // Nothing after "--" is read as an option.
    arguments << QStringLiteral("--") << target.sshUsername + QLatin1Char('@') + destination.host;
}

struct CommandResult {
    bool launched = false;
    QString launchError;
    bool timedOut = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    // What the user reads of a command killed past its time limit: ssh's own words, if any.
    QString timeoutText() const {
        const QString text = decodeTrimmed(standardError);
        return text.isEmpty() ? kConnectionNotEstablished : text;
    }
};

// Runs ssh on the calling thread, reading both pipes as it goes so that a large output
// cannot stall it. A server that stalls after its banner, or a login profile that never
// returns, would hold the caller (and the preparation lock) for good: past the time limit
// the process is killed. So is it as soon as `cancelled` is set (its manager is going away).
CommandResult runSSH(const QStringList& arguments, const std::atomic<bool>* cancelled = nullptr) {
    CommandResult result;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    OpenFileLimit::startWithOriginalLimits(process);
    process.start(OpenClawSSHTunnelManager::sshProgram(), arguments);
    if (!process.waitForStarted(-1)) {
        result.launchError = process.errorString();
        return result;
    }
    result.launched = true;
    const int limitMs = OpenClawSSHTunnelManager::commandTimeLimitMs();
    QElapsedTimer clock;
    clock.start();
    const auto isCancelled = [cancelled] { return cancelled && cancelled->load(); };
    while (!process.waitForFinished(int(std::clamp<qint64>(limitMs - clock.elapsed(), 1, kCancelPollMs)))) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (clock.elapsed() < limitMs && !isCancelled())
            continue;
        result.timedOut = true;
        process.kill();
        process.waitForFinished(-1);
        if (isCancelled())
            AppLog::info(kTag, QStringLiteral("ssh command stopped: its manager is closing"));
        else
            AppLog::warning(kTag, QStringLiteral("ssh command killed after %1 ms").arg(limitMs));
        break;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

// Whether the private key file needs a passphrase. ssh runs in batch mode and cannot ask for one:
// such a key is never offered (unless an agent holds it), and every login is refused with the
// same words as a key the server does not know.
bool isPassphraseProtected(const QString& keyPath) {
    if (keyPath.isEmpty())
        return false;
    QFile file(keyPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.read(64 * 1024);
    if (content.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || content.contains("Proc-Type: 4,ENCRYPTED"))
        return true;
    // The OpenSSH format: "openssh-key-v1\0", then the cipher's name as a length and bytes;
    // "none" for a key without a passphrase.
    static const QByteArray begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    static const QByteArray end = "-----END OPENSSH PRIVATE KEY-----";
    const qsizetype from = content.indexOf(begin);
    const qsizetype to = from < 0 ? -1 : content.indexOf(end, from);
    if (to < 0)
        return false;
    const QByteArray body = QByteArray::fromBase64(content.mid(from + begin.size(), to - from - begin.size()));
    static const QByteArray magic("openssh-key-v1\0", 15);
    if (!body.startsWith(magic) || body.size() < magic.size() + 4)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(body.constData()) + magic.size();
    const quint32 length = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | bytes[3];
    if (length > quint32(body.size() - magic.size() - 4))
        return false;
    return body.mid(magic.size() + 4, length) != "none";
}

// The text as a Markdown code span. The chat shows failures as Markdown, whose punctuation would
// otherwise turn a command's straight quotes into curly ones, which a shell does not take.
QString codeSpan(const QString& text) {
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c == QLatin1Char('`') ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const QString fence(longest + 1, QLatin1Char('`'));
    const QString pad =
        text.startsWith(QLatin1Char('`')) || text.endsWith(QLatin1Char('`')) ? QStringLiteral(" ") : QString();
    return fence + pad + text + pad + fence;
}

bool isChangedHostKey(const QString& text) {
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("remote host identification has changed")) ||
           lower.contains(QLatin1String("has changed and you have requested strict checking"));
}

// OpenSSH 9.8 and later servers turn away, for a while (by default up to ten minutes), an address
// whose logins failed (sshd's PerSourcePenalties): the connection is dropped before ssh logs in,
// and ssh says only that. The refusals that set it off are the cause the user needs to read.
bool isDroppedBeforeLogin(const QString& text) {
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("kex_exchange_identification")) ||
           lower.contains(QLatin1String("connection reset by")) ||
           lower.contains(QLatin1String("connection closed by"));
}

constexpr int kRefusalRememberedMs = 10 * 60 * 1000;  // sshd's longest penalty by default

}  // namespace

namespace OpenClawSSHSteps {

// ssh refuses a server whose host key differs from the one it recorded, with a banner of a dozen
// lines. The user reads one sentence with the command that clears the old key: ssh's own
// suggestion when it made one (it names the right known-hosts file).
OpenClawSSHTunnelManager::TunnelError explainChangedHostKey(const OpenClawSSHTunnelManager::TunnelError& error,
                                                            const QString& server) {
    using TunnelError = OpenClawSSHTunnelManager::TunnelError;
    if (error.kind != TunnelError::Kind::launchFailed || !isChangedHostKey(error.payload))
        return error;
    for (const QString& line : error.payload.split(QLatin1Char('\n'))) {
        const QString command = line.trimmed();
        if (command.startsWith(QLatin1String("ssh-keygen ")))
            return {TunnelError::Kind::hostKeyChanged, command};
    }
    QString host = server;
    if (const auto destination = parseDestination({server, QStringLiteral("user"), QString()}); destination) {
        const Destination& parsed = destination.value();
        host = parsed.port ? QStringLiteral("[%1]:%2").arg(parsed.host).arg(*parsed.port) : parsed.host;
    }
    return {TunnelError::Kind::hostKeyChanged, QStringLiteral("ssh-keygen -R '%1'").arg(host)};
}

OpenClawSSHTunnelManager::TunnelError Refusals::report() const {
    if (!m_lastRefusal)
        return TunnelError::launchFailed(kConnectionNotEstablished);
    const TunnelError& refusal = m_typedRefusal ? *m_typedRefusal : *m_lastRefusal;
    const TunnelError reported = isPassphraseProtected(m_keyPath)
                                     ? TunnelError{TunnelError::Kind::passphraseProtectedKey, refusal.payload}
                                     : refusal;
    QMutexLocker lock(&rememberedMutex());
    remembered()[m_search] = {reported, QDeadlineTimer(kRefusalRememberedMs)};
    return reported;
}

OpenClawSSHTunnelManager::TunnelError Refusals::endedBy(const TunnelError& error) const {
    if (error.kind != TunnelError::Kind::launchFailed || !isDroppedBeforeLogin(error.payload))
        return error;
    if (m_lastRefusal)
        return report();
    QMutexLocker lock(&rememberedMutex());
    const auto found = remembered().constFind(m_search);
    if (found == remembered().cend() || found->second.hasExpired())
        return error;
    return found->first;
}

QMutex& Refusals::rememberedMutex() {
    static QMutex mutex;
    return mutex;
}

Refusals::Remembered& Refusals::remembered() {
    static Remembered searches;
    return searches;
}

}  // namespace OpenClawSSHSteps

QString OpenClawSSHTunnelManager::TunnelError::description() const {
    const QHash<QString, QString>& chinese = LocalizationManager::builtInTables().zhHans;
    return describe([&chinese](const QString& key) { return chinese.value(key); });
}

QString OpenClawSSHTunnelManager::TunnelError::description(const LocalizationManager& texts) const {
    return describe([&texts](const QString& key) { return texts.localized(key); });
}

QString OpenClawSSHTunnelManager::TunnelError::describe(const std::function<QString(const QString&)>& text) const {
    switch (kind) {
        case Kind::launchFailed:
            return payload.trimmed().isEmpty() ? QStringLiteral("SSH 隧道启动失败。") : payload;
        case Kind::privateKeyMissing:
            return QStringLiteral("未找到 SSH 私钥文件：") + payload;
        case Kind::privateKeyPermissionsTooOpen:
            return QStringLiteral("SSH 私钥权限过宽，请先执行：chmod 600 ") + payload;
        case Kind::incompleteConfiguration:
            return QStringLiteral("请先填写云服务器 IP 和 SSH 私钥文件。");
        case Kind::noLocalPort:
            return QStringLiteral("未能分配本地 SSH 隧道端口。");
        case Kind::passphraseProtectedKey: {
            const QString note = text(QStringLiteral("openclaw.ssh.passphraseKey"));
            return payload.trimmed().isEmpty() ? note : payload.trimmed() + QLatin1Char('\n') + note;
        }
        case Kind::hostKeyChanged:
            return text(QStringLiteral("openclaw.ssh.hostKeyChanged")).arg(codeSpan(payload));
    }
    return {};
}

QString OpenClawSSHTunnelManager::sshProgram() {
    QMutexLocker lock(&programMutex());
    return programSetting();
}

void OpenClawSSHTunnelManager::setSSHProgram(const QString& program) {
    QMutexLocker lock(&programMutex());
    programSetting() = program;
}

int OpenClawSSHTunnelManager::commandTimeLimitMs() {
    return commandTimeLimitSetting().load();
}

void OpenClawSSHTunnelManager::setCommandTimeLimitMs(int milliseconds) {
    commandTimeLimitSetting().store(milliseconds);
}

QString OpenClawSSHTunnelManager::normalizeServerAddress(const QString& address) {
    QString text = address.trimmed();
    for (const char* prefix : {"ssh://", "ws://", "wss://", "http://", "https://"}) {
        if (text.startsWith(QLatin1String(prefix))) {
            text.remove(0, static_cast<qsizetype>(std::strlen(prefix)));
            break;
        }
    }
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        text = text.mid(at + 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

Expected<void, OpenClawSSHTunnelManager::TunnelError> OpenClawSSHTunnelManager::ensurePrivateKeyPermissions(
    const QString& rawPath) {
    const QString path = rawPath.trimmed();
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.exists())
        return unexpected(TunnelError{TunnelError::Kind::privateKeyMissing, path});
    const QFile::Permissions groupOrOther =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (!(info.permissions() & groupOrOther))
        return {};
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        return unexpected(TunnelError{TunnelError::Kind::privateKeyPermissionsTooOpen, path});
    AppLog::info(kTag, QStringLiteral("SSH private key permissions tightened to 600 for %1").arg(path));
    return {};
}

QStringList OpenClawSSHTunnelManager::candidateUsernames(const QString& entered) {
    QStringList names;
    for (const QString& candidate : QStringList{entered} + kBuiltInUsernames) {
        const QString name = candidate.trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

Expected<QStringList, OpenClawSSHTunnelManager::TunnelError> OpenClawSSHTunnelManager::sshCommandArguments(
    const TunnelTarget& target, const QString& command) {
    const auto destination = parseDestination(target);
    if (!destination)
        return unexpected(destination.error());
    QStringList arguments = {QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"), QStringLiteral("-o"),
                             QStringLiteral("StrictHostKeyChecking=accept-new"), QStringLiteral("-o"),
                             QStringLiteral("BatchMode=yes"), QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
                             // A server that goes silent once logged in is given up after 15 s.
                             QStringLiteral("-o"), QStringLiteral("ServerAliveInterval=5"), QStringLiteral("-o"),
                             QStringLiteral("ServerAliveCountMax=3")};
    appendOwnProcessAndConnection(arguments);
    // The command is the one given here: a command the user's configuration names for the host
    // would make ssh refuse to run both. What the command prints is all that reaches its output:
    // a local command the configuration runs after each login would print there too.
    arguments << QStringLiteral("-o") << QStringLiteral("RemoteCommand=none") << QStringLiteral("-o")
              << QStringLiteral("PermitLocalCommand=no");
    appendKeyAndPort(arguments, target, destination.value());
    QString quoted = command;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    arguments << QStringLiteral("sh -lc '") + quoted + QLatin1Char('\'');
    return arguments;
}

Expected<QStringList, OpenClawSSHTunnelManager::TunnelError> OpenClawSSHTunnelManager::sshTunnelArguments(
    const TunnelTarget& target, int localPort, int remotePort) {
    const auto destination = parseDestination(target);
    if (!destination)
        return unexpected(destination.error());
    QStringList arguments = {QStringLiteral("-N"),
                             QStringLiteral("-L"),
                             QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(localPort).arg(remotePort),
                             QStringLiteral("-o"),
                             QStringLiteral("ExitOnForwardFailure=yes"),
                             QStringLiteral("-o"),
                             QStringLiteral("ServerAliveInterval=15"),
                             QStringLiteral("-o"),
                             QStringLiteral("ServerAliveCountMax=3"),
                             QStringLiteral("-o"),
                             QStringLiteral("ConnectTimeout=10"),
                             QStringLiteral("-o"),
                             QStringLiteral("StrictHostKeyChecking=accept-new"),
                             QStringLiteral("-o"),
                             QStringLiteral("BatchMode=yes")};
    // The forward is the one asked for here, whatever the configuration says of forwards; and ssh
    // tells of a forwarded connection the server could not open ("channel N: open failed", which
    // the manager reads) only from this level on.
    arguments << QStringLiteral("-o") << QStringLiteral("ClearAllForwardings=no") << QStringLiteral("-o")
              << QStringLiteral("LogLevel=INFO");
    appendOwnProcessAndConnection(arguments);
    appendKeyAndPort(arguments, target, destination.value());
    return arguments;
}

bool OpenClawSSHTunnelManager::isAuthenticationFailure(const QString& text) {
    const QString lower = text.toLower();
    for (const char* needle : {"permission denied", "publickey", "too many authentication failures", "invalid user"})
        if (lower.contains(QLatin1String(needle)))
            return true;
    return false;
}

bool OpenClawSSHTunnelManager::isConnectionFailure(const QString& text) {
    if (isAuthenticationFailure(text))
        return true;
    const QString lower = text.toLower();
    for (const char* needle :
         {"host key verification failed", "could not resolve hostname", "no route to host", "network is unreachable",
          "connection refused", "connection timed out", "operation timed out", "connection closed by remote host",
          "kex_exchange_identification"})
        if (lower.contains(QLatin1String(needle)))
            return true;
    return false;
}

QString OpenClawSSHTunnelManager::forwardRefusal(const QString& line) {
    // "channel 2: open failed: connect failed: Connection refused", or "administratively
    // prohibited" from a server that allows no forwarding.
    static const QRegularExpression refusal(QStringLiteral(R"(^(?:channel \d+: )?(open failed: .*)$)"));
    const QRegularExpressionMatch match = refusal.match(line.trimmed());
    return match.hasMatch() ? match.captured(1) : QString();
}

Expected<void, OpenClawSSHTunnelManager::TunnelError> OpenClawSSHTunnelManager::verifySSHLogin(
    const TunnelTarget& target) {
    const auto arguments = sshCommandArguments(target, QStringLiteral("exit 0"));
    if (!arguments)
        return unexpected(arguments.error());
    const CommandResult result = runSSH(arguments.value());
    if (!result.launched)
        return unexpected(TunnelError::launchFailed(result.launchError));
    if (result.timedOut)
        return unexpected(TunnelError::launchFailed(result.timeoutText()));
    if (result.exitCode == 0)
        return {};
    const QString text = decodeTrimmed(result.standardError);
    return unexpected(TunnelError::launchFailed(text.isEmpty() ? QStringLiteral("SSH 登录名自动匹配失败。") : text));
}

Expected<QString, OpenClawSSHTunnelManager::TunnelError> OpenClawSSHTunnelManager::autoMatchSSHUsername(
    const QString& serverAddress, const QString& sshUsername, const QString& sshPrivateKeyPath) {
    const QString server = normalizeServerAddress(serverAddress);
    const QString keyPath = sshPrivateKeyPath.trimmed();
    if (server.isEmpty())
        return unexpected(TunnelError{TunnelError::Kind::incompleteConfiguration, {}});
    if (const auto checked = ensurePrivateKeyPermissions(keyPath); !checked)
        return unexpected(checked.error());
    Refusals refusals(server, sshUsername.trimmed(), keyPath);
    for (const QString& candidate : candidateUsernames(sshUsername)) {
        const auto login = verifySSHLogin({server, candidate, keyPath});
        if (login)
            return candidate;
        const TunnelError error = explainChangedHostKey(login.error(), server);
        if (error.kind != TunnelError::Kind::launchFailed || !isAuthenticationFailure(error.payload))
            return unexpected(refusals.endedBy(error));
        refusals.add(candidate, error);
    }
    return unexpected(refusals.report());
}

QString OpenClawSSHTunnelManager::remoteProbeScript() {
    return QStringLiteral(
        "if [ -f \"$HOME/.openclaw/openclaw.json\" ]; then\n"
        "  cat \"$HOME/.openclaw/openclaw.json\"\n"
        "elif command -v sudo >/dev/null 2>&1 && sudo -n test -f /root/.openclaw/openclaw.json 2>/dev/null; then\n"
        "  sudo -n cat /root/.openclaw/openclaw.json\n"
        "fi");
}

Expected<std::optional<QJsonObject>, OpenClawSSHTunnelManager::TunnelError>
OpenClawSSHTunnelManager::probeRemoteGatewayConfig(const TunnelTarget& target, const std::atomic<bool>* cancelled) {
    const auto arguments = sshCommandArguments(target, remoteProbeScript());
    if (!arguments)
        return unexpected(arguments.error());
    const QString peer = target.sshUsername + QLatin1Char('@') + target.serverAddress;
    const CommandResult result = runSSH(arguments.value(), cancelled);
    if (!result.launched) {
        AppLog::warning(
            kTag, QStringLiteral("remote config probe failed to launch for %1: %2").arg(peer, result.launchError));
        return std::optional<QJsonObject>();
    }
    if (result.timedOut) {
        AppLog::warning(kTag, QStringLiteral("remote config probe timed out for %1").arg(peer));
        return unexpected(TunnelError::launchFailed(result.timeoutText()));
    }
    if (result.exitCode != 0) {
        const QString text = decodeTrimmed(result.standardError);
        if (!text.isEmpty()) {
            AppLog::warning(kTag, QStringLiteral("remote config probe stderr for %1: %2").arg(peer, text));
            if (isConnectionFailure(text))
                return unexpected(TunnelError::launchFailed(text));
        }
        return std::optional<QJsonObject>();
    }
    const QJsonDocument document = QJsonDocument::fromJson(result.standardOutput);
    if (!document.isObject())
        return std::optional<QJsonObject>();
    const QJsonObject config = document.object();
    const QJsonValue token = config.value(QLatin1String("gateway"))
                                 .toObject()
                                 .value(QLatin1String("auth"))
                                 .toObject()
                                 .value(QLatin1String("token"));
    const bool hasToken = token.isString() && !token.toString().trimmed().isEmpty();
    AppLog::info(kTag, QStringLiteral("remote config loaded for %1: port=%2 token=%3")
                           .arg(peer)
                           .arg(remoteGatewayPort(config))
                           .arg(hasToken ? QStringLiteral("yes") : QStringLiteral("no")));
    return std::optional<QJsonObject>(config);
}

int OpenClawSSHTunnelManager::remoteGatewayPort(const std::optional<QJsonObject>& config) {
    if (!config || config->isEmpty())
        return kDefaultRemotePort;
    const QJsonValue gateway = config->value(QLatin1String("gateway"));
    if (!gateway.isObject())
        return kDefaultRemotePort;
    const QJsonValue port = gateway.toObject().value(QLatin1String("port"));
    if (!port.isDouble())
        return kDefaultRemotePort;
    const double value = std::trunc(port.toDouble());
    return value > 0 && value <= 65535 ? static_cast<int>(value) : kDefaultRemotePort;
}

Expected<int, OpenClawSSHTunnelManager::TunnelError> OpenClawSSHTunnelManager::allocateLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return unexpected(TunnelError{TunnelError::Kind::noLocalPort, {}});
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok)
        return unexpected(TunnelError{TunnelError::Kind::noLocalPort, {}});
    return static_cast<int>(ntohs(address.sin_port));
}

bool OpenClawSSHTunnelManager::isLocalPortOpen(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<quint16>(port));
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

/*
 * Finds, starts and watches the local chat backend, and tells chat requests where to send them. A
 * request asks resolveChatURL. It prefers an already adopted child, then an external URL from the
 * environment, then the fixed fallback URL, and otherwise joins or begins a BackendStart. That
 * start runs launchBundledBackend, which tries each candidate port in turn with a fresh token. It
 * waits for the child to report its port and answer the health probe, and adopts the first child
 * that does. The adopted child, its URL and its token are the shared state; stop, the child's exit
 * or the runtime's destruction clear them, and a later request starts anew.
 */
#include "backend/BackendRuntime.h"

#include "backend/BackendChildWatch.h"
#include "backend/BackendStart.h"
#include "platform/core/AppLog.h"
#include "platform/core/OpenFileLimit.h"
#include "platform/core/SignalOrTimeout.h"
#include "platform/net/BoundedReplyBody.h"
#include "platform/net/SharedNetwork.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>

namespace {

constexpr QStringView kTag = u"BackendRuntime";
// The transfer timeout of one health probe; a probe not answered in time counts as unhealthy for
// that round.
constexpr int kHealthTimeoutMs = 1000;
constexpr std::chrono::milliseconds kProbePause{250};
// How long a lost connection waits to see whether the managed child behind it has ended.
constexpr std::chrono::milliseconds kEndNoticeWait{2000};

// A variable that is blank or only whitespace reads as empty, so it counts as unset.
QString trimmedVariable(const QProcessEnvironment& environment, const char* name) {
    return environment.value(QLatin1String(name)).trimmed();
}

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Eight random 32-bit words from the system generator make 32 bytes, which become a 64-character
// hex token; every launch attempt gets its own, passed to the child through its environment.
QString randomToken() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// Only the loopback address is used, both for health probes and for the adopted chat URL.
QUrl baseURLOf(quint16 port) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

BackendError cancelledError() {
    return BackendError{BackendError::Kind::cancelled, 0, QStringLiteral("后端启动已取消")};
}

}  // namespace

// Returned when no external URL is set and no bundled executable is found; no token goes with it.
QUrl BackendRuntime::fallbackChatURL() {
    return QUrl(QStringLiteral("http://127.0.0.1:8000/chat"));
}

// Ports 8765 through 8784 inclusive, twenty candidates, which launchBundledBackend tries in this
// order.
QList<quint16> BackendRuntime::defaultCandidatePorts() {
    QList<quint16> ports;
    for (quint16 port = 8765; port <= 8784; ++port)
        ports.append(port);
    return ports;
}

BackendRuntime::BackendRuntime(QObject* parent) : BackendRuntime(Options{}, parent) {}

BackendRuntime::BackendRuntime(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {}

// stop runs first, so a running start is cancelled and the managed child dismissed; the loop below
// can then block up to 2 s for each remaining child.
BackendRuntime::~BackendRuntime() {
    stop();
    // Children still ending are ours: see them gone before the runtime is.
    for (QProcess* child : findChildren<QProcess*>()) {
        child->kill();
        child->waitForFinished(2000);
    }
}

BackendRuntime& BackendRuntime::shared() {
    static BackendRuntime* runtime = new BackendRuntime(QCoreApplication::instance());
    return *runtime;
}

QProcessEnvironment BackendRuntime::environment() const {
    // An environment given in the options replaces the system one only for resolving the mode and
    // locating the executable; childEnvironment builds the child's own environment separately.
    return m_options.environment.value_or(QProcessEnvironment::systemEnvironment());
}

// A URL variable that parses strictly and has a scheme wins, even when a bundled executable
// exists; a malformed one is ignored and the search goes on. Without either, the
// default-constructed mode is returned.
BackendRuntime::RuntimeMode BackendRuntime::resolveMode() const {
    const QString url = trimmedVariable(environment(), "ZUMVEL_BACKEND_URL");
    if (!url.isEmpty()) {
        const QUrl parsed(url, QUrl::StrictMode);
        if (parsed.isValid() && !parsed.scheme().isEmpty())
            return {ModeKind::externalChatURL, {}, parsed};
    }
    if (const auto executable = locateBundledExecutable())
        return {ModeKind::bundledExecutable, *executable, {}};
    return {};
}

std::optional<QString> BackendRuntime::locateBundledExecutable() const {
    // A named executable that does not exist or is not executable is ignored rather than reported,
    // and the bundled locations are searched instead.
    const QString named = trimmedVariable(environment(), "ZUMVEL_BACKEND_EXECUTABLE");
    if (!named.isEmpty() && isExecutableFile(named))
        return QFileInfo(named).absoluteFilePath();
    const QString resources =
        m_options.resourceDirectory.isEmpty() ? QCoreApplication::applicationDirPath() : m_options.resourceDirectory;
    if (resources.isEmpty())
        return std::nullopt;
    // The nested location is tried before the flat one, and the first executable file found wins.
    for (const char* relative : {"/backend/zumvel-backend/zumvel-backend", "/backend/zumvel-backend"}) {
        const QString candidate = resources + QLatin1String(relative);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

// Starts from the system environment, not the options' override, and adds unbuffered output and
// the per-attempt token the managed backend requires.
QProcessEnvironment BackendRuntime::childEnvironment(const QString& token) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    environment.insert(QStringLiteral("ZUMVEL_BACKEND_TOKEN"), token);
    return environment;
}

bool BackendRuntime::isStarting() const {
    return m_startupTask && !m_managedChatURL;
}

// Does nothing while a child is adopted, while a start is recorded, or when the mode is not the
// bundled executable; the start it begins logs its outcome.
void BackendRuntime::startIfNeeded() {
    if (m_managedChatURL || m_startupTask || resolveMode().kind != ModeKind::bundledExecutable)
        return;
    beginStart(true);
}

std::shared_ptr<BackendStart> BackendRuntime::beginStart(bool logOutcome) {
    // Recorded before runStart runs, because runStart compares m_startupTask with this start when
    // it ends and clears it only on a match.
    auto start = std::make_shared<BackendStart>();
    m_startupTask = start;
    runStart(start, logOutcome);  // runs on; it finishes `start` whichever way it ends
    return start;
}

QCoro::Task<void> BackendRuntime::runStart(std::shared_ptr<BackendStart> start, bool logOutcome) {
    // The runtime may go while its child starts (the quit): the start then ends cancelled, and
    // what waits for it is told, without a look at the runtime.
    QPointer<BackendRuntime> self(this);
    EndpointResult result = co_await launchBundledBackend(start);
    // A success that arrives after a cancel is reported as cancelled; a failure keeps its own
    // error.
    if (start->isCancelled() && result)
        result = unexpected(cancelledError());
    if (!self) {
        start->finish(std::move(result));
        co_return;
    }
    // A cancelled start was already removed by stop, and a newer start may be recorded in its
    // place, so only this very start is cleared.
    if (!start->isCancelled() && m_startupTask == start)
        m_startupTask.reset();  // a finished start is never left recorded as running
    // Only starts begun by startIfNeeded log; a start begun by resolveChatURL hands its result to
    // the waiting request instead.
    if (logOutcome) {
        if (result)
            AppLog::info(kTag, QStringLiteral("Bundled backend started at %1").arg(result.value().chatURL.toString()));
        else
            AppLog::warning(kTag,
                            QStringLiteral("Bundled backend startup skipped: %1").arg(result.error().description));
    }
    start->finish(std::move(result));
}

QCoro::Task<BackendRuntime::EndpointResult> BackendRuntime::resolveChatURL() {
    // An adopted child answers at once with its URL and token, without the environment being read
    // again.
    if (m_managedChatURL)
        co_return BackendClient::Endpoint{*m_managedChatURL, m_managedToken};
    const RuntimeMode mode = resolveMode();
    if (mode.kind == ModeKind::externalChatURL)
        co_return BackendClient::Endpoint{mode.chatURL, {}};
    if (mode.kind == ModeKind::fallback)
        co_return BackendClient::Endpoint{fallbackChatURL(), {}};
    // Concurrent requests join the one recorded start instead of launching a second child; a start
    // begun here does not log.
    const std::shared_ptr<BackendStart> start = m_startupTask ? m_startupTask : beginStart(false);
    // The finished signal is awaited only while the start is unfinished, since a signal already
    // emitted would never arrive.
    if (!start->isFinished())
        co_await qCoro(start.get(), &BackendStart::finished);
    co_return start->result();
}

// With nothing starting and no child adopted, this only clears what is already empty.
void BackendRuntime::stop() {
    if (m_startupTask) {
        m_startupTask->cancel();
        m_startupTask.reset();
    }
    if (m_managedProcess)
        dismiss(m_managedProcess);
    // Cleared after dismiss, so the finished handler connected in adopt no longer matches this
    // child: its exit is neither logged nor counted in m_managedExits.
    m_managedProcess = nullptr;
    m_managedChatURL.reset();
    m_managedToken.clear();
}

void BackendRuntime::dismiss(QProcess* child) {
    if (auto* watch = child->findChild<BackendChildWatch*>())
        watch->detach();
    // A child that never started or has already ended is just deleted on the next turn of the
    // event loop.
    if (child->state() == QProcess::NotRunning) {
        child->deleteLater();
        return;
    }
    QObject::connect(child, &QProcess::finished, child, &QObject::deleteLater);
    // The child is deleted once it finishes; the kill timer below uses the child as its context,
    // so it does not fire for a child already deleted.
    child->terminate();
    // A child that ignores the request is killed a little later.
    QTimer::singleShot(2000, child, [child] { child->kill(); });
}

// Called once a child has passed the health probe; from then on resolveChatURL hands out this URL
// and token.
void BackendRuntime::adopt(QProcess* child, const QUrl& chatURL, const QString& token) {
    m_managedProcess = child;
    m_managedChatURL = chatURL;
    m_managedToken = token;
    // A child that dies after passing the probe is forgotten at once, so the
    // next request starts a new one instead of failing against a dead port.
    connect(child, &QProcess::finished, this, [this, child](int exitCode) {
        // Only the current managed child clears the state and raises the exit count; a child
        // already replaced, or let go through stop, is just deleted.
        if (m_managedProcess == child) {
            AppLog::warning(kTag, QStringLiteral("Bundled backend exited (code %1); it will be started again when "
                                                 "needed")
                                      .arg(exitCode));
            m_managedProcess = nullptr;
            m_managedChatURL.reset();
            m_managedToken.clear();
            // Read by managedChildEndedSince: a caller keeps the count from before its request and
            // compares it afterwards.
            ++m_managedExits;
        }
        child->deleteLater();
    });
}

// Tells whether the managed child exited after the caller read `count`. If no exit has been
// counted yet and the child still runs, it waits up to kEndNoticeWait for the child's finished
// signal. Example: a caller read 3, its connection drops, the child then exits and the count
// becomes 4, so the result is true. A child still running after 2 s gives false, as does a runtime
// destroyed meanwhile.
QCoro::Task<bool> BackendRuntime::managedChildEndedSince(quint64 count) {
    QPointer<BackendRuntime> self(this);
    if (m_managedExits == count && m_managedProcess && m_managedProcess->state() != QProcess::NotRunning)
        co_await SignalOrTimeout(m_managedProcess.data(), &QProcess::finished, kEndNoticeWait);
    co_return !self.isNull() && m_managedExits != count;
}

QCoro::Task<BackendRuntime::EndpointResult> BackendRuntime::launchBundledBackend(std::shared_ptr<BackendStart> start) {
    // A missing bundled executable is no error here: the fallback URL is returned.
    const std::optional<QString> executable = locateBundledExecutable();
    if (!executable)
        co_return BackendClient::Endpoint{fallbackChatURL(), {}};
    // Another start may have adopted a child meanwhile; its endpoint is reused instead of
    // launching a second child.
    if (m_managedChatURL)
        co_return BackendClient::Endpoint{*m_managedChatURL, m_managedToken};

    const QFileInfo info(*executable);
    QPointer<BackendRuntime> self(this);
    // Copied, so the loop keeps its own list across the suspensions below.
    const QList<quint16> ports = m_options.candidatePorts;
    for (const quint16 port : ports) {
        // A new token for every port attempt, so a child dismissed on one port never shares a
        // token with the child that is adopted.
        const QString token = randomToken();
        auto* child = new QProcess(this);
        child->setProgram(*executable);
        child->setArguments(
            {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QString::number(port)});
        child->setWorkingDirectory(info.absolutePath());
        child->setProcessEnvironment(childEnvironment(token));
        OpenFileLimit::startWithOriginalLimits(*child);
        // dismiss later looks this watch up among the child's children; the health wait reads from
        // it whether the child is listening and on which port.
        auto* watch = new BackendChildWatch(child, port, info.fileName());
        // The start knows which child is being probed while it starts; this is cleared once the
        // child is adopted.
        start->setProbedChild(child);
        child->start();
        // The child is the runtime's: gone with it, it is neither looked at nor dismissed.
        QPointer<QProcess> guard(child);
        const bool started = co_await qCoro(child).waitForStarted();
        // The runtime or the child was destroyed during the wait, so neither may be touched: the
        // start ends cancelled without dismissing anything.
        if (!self || !guard)
            co_return unexpected(cancelledError());
        if (start->isCancelled()) {
            dismiss(child);
            co_return unexpected(cancelledError());
        }
        // A child that failed to launch is dismissed, and the next port is tried.
        if (!started) {
            dismiss(child);
            continue;
        }
        const std::optional<bool> healthy = co_await waitForHealth(child, watch, start, m_options.healthWaitLimitMs);
        if (!self || !guard)
            co_return unexpected(cancelledError());
        // No answer means the start was cancelled or the child destroyed; the whole start ends and
        // no further port is tried.
        if (!healthy) {
            dismiss(child);
            co_return unexpected(cancelledError());
        }
        if (*healthy) {
            start->setProbedChild(nullptr);
            // The URL uses the port the watch reports the child bound, not the loop's port.
            QUrl chatURL = baseURLOf(watch->boundPort());
            chatURL.setPath(QStringLiteral("/chat"));
            adopt(child, chatURL, token);
            if (m_startupTask == start)
                m_startupTask.reset();
            co_return BackendClient::Endpoint{chatURL, token};
        }
        // A child that is not healthy within the limit, or that exited, is dismissed, and the next
        // port is tried with a new child and token.
        dismiss(child);
    }
    // Reached when every candidate port failed, or at once when the port list is empty.
    co_return unexpected(
        BackendError{BackendError::Kind::startupFailed, 0,
                     QStringLiteral("内置后端未能启动。请确认打包产物里包含 `backend/zumvel-backend`。")});
}

// Has three outcomes: true once the child reported its port and answered healthy while still
// running; false when it exited or limitMs passed; nullopt when the start was cancelled or the
// child destroyed. The limit is checked only at the top of each round, so a probe under way can
// run past it by up to its 1 s timeout plus one pause.
QCoro::Task<std::optional<bool>> BackendRuntime::waitForHealth(QProcess* child, BackendChildWatch* watch,
                                                               std::shared_ptr<BackendStart> start, int limitMs) {
    // Holds nothing of the runtime: the child and its watch go with it, and the wait then ends.
    QPointer<QProcess> guard(child);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (start->isCancelled() || !guard)
            co_return std::nullopt;
        if (clock.elapsed() > limitMs)
            co_return false;
        if (child->state() == QProcess::NotRunning)
            co_return false;
        // Only a child that said it bound our port is asked: anything else
        // answering there is not ours and must not see the API keys.
        if (watch->isListening()) {
            const bool healthy = co_await checkHealth(baseURLOf(watch->boundPort()));
            if (start->isCancelled() || !guard)
                co_return std::nullopt;
            // A healthy answer from a child that exited meanwhile does not count; the loop goes on
            // and then sees that the child has ended.
            if (healthy && child->state() != QProcess::NotRunning)
                co_return true;
        }
        // Wakes early when the child reports its port or exits.
        co_await SignalOrTimeout(watch, &BackendChildWatch::changed, kProbePause);
        if (start->isCancelled() || !guard)
            co_return std::nullopt;
    }
}

// True only for a 2xx reply within 64 KiB whose body is a JSON object with a boolean "ok" that is
// true. A reply with no HTTP status reads as 0 and fails the range check.
QCoro::Task<bool> BackendRuntime::checkHealth(QUrl baseURL) {
    QUrl url = baseURL;
    url.setPath(QStringLiteral("/health"));
    QNetworkRequest request(url);
    request.setTransferTimeout(kHealthTimeoutMs);
    QNetworkReply* reply = SharedNetwork::manager().get(request);
    // The probe's answer is a small JSON object; whatever sends more is not our backend.
    constexpr qint64 healthReplyByteLimit = 64 * 1024;
    const BoundedReplyBody* reader = BoundedReplyBody::attach(reply, healthReplyByteLimit);
    co_await reply;
    // deleteLater defers the deletion to the event loop, so the reply's status and the reader's
    // body can still be read below.
    reply->deleteLater();  // the reader goes with it
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reader->overrun() != BoundedReplyBody::Overrun::none || status < 200 || status > 299)
        co_return false;
    const QJsonDocument document = QJsonDocument::fromJson(reader->body());
    const QJsonValue ok = document.object().value(QLatin1String("ok"));
    co_return document.isObject() && ok.isBool() && ok.toBool();
}

/*
 * Starts the backend executable on a port the system picks, with the token handed over in its
 * environment, and talks HTTP to it. start reads the first line of standard output, "listening
 * <port>", to learn the port, so it must be called before url, post or get are of use. post and
 * get both end in finish, which waits in a local event loop for the reply or its timeout and
 * parses the body as server-sent events. The destructor kills a backend still running, so each one
 * ends with its object.
 */
#include "BackendProcess.h"

#include <QJsonArray>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QTimer>

QString BackendProcess::executablePath() {
    // The path is taken from the test executable's own directory, so the backend must be built
    // beside the tests.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/backend/zumvel-backend/zumvel-backend");
}

QByteArray BackendProcess::chatBody(const QJsonObject& modelConfig, const QJsonObject& extra) {
    // Members of extra are inserted after these and replace any with the same key: extra
    // {"question": "What does it mean?"} replaces "Hi".
    QJsonObject body{{"question", "Hi"},
                     {"conversation_turns", QJsonArray()},
                     {"images", QJsonArray()},
                     {"files", QJsonArray()},
                     {"model_config", modelConfig}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body.insert(it.key(), it.value());
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// A block ends at an empty line; its "data:" lines are joined without a separator, and an empty
// line with no data yields no event. A block without an "event:" line is named "message", and a
// last block with no empty line after it is left out.
QList<BackendProcess::Event> BackendProcess::parseEvents(const QByteArray& body) {
    QList<Event> events;
    Event current{QStringLiteral("message"), {}};
    QByteArray data;
    for (const QByteArray& raw : body.split('\n')) {
        // Dropping the carriage return lets CRLF streams parse like LF ones; otherwise the blank
        // line between blocks would be "\r" and no block would ever end.
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (line.startsWith("event:")) {
            current.name = QString::fromUtf8(line.mid(6).trimmed());
        } else if (line.startsWith("data:")) {
            data += line.mid(5).trimmed();
        } else if (line.isEmpty() && !data.isEmpty()) {
            // Data that is not a JSON object leaves the event with an empty object.
            current.data = QJsonDocument::fromJson(data).object();
            events.append(current);
            // The name goes back to "message" so that a block without an "event:" line does not
            // inherit the previous one's.
            current = Event{QStringLiteral("message"), {}};
            data.clear();
        }
    }
    return events;
}

// Missing members add an empty string; delta events carrying "Hel" and "lo " give "Hello ".
QString BackendProcess::Reply::text(const QString& eventName, const QString& member) const {
    QString joined;
    for (const Event& event : events) {
        if (event.name == eventName)
            joined += event.data.value(member).toString();
    }
    return joined;
}

BackendProcess::BackendProcess(const QByteArray& token) : m_token(token) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing it first keeps a value inherited from the test runner from reaching a backend
    // started without a token.
    environment.remove(QStringLiteral("ZUMVEL_BACKEND_TOKEN"));
    if (!token.isEmpty())
        environment.insert(QStringLiteral("ZUMVEL_BACKEND_TOKEN"), QString::fromUtf8(token));
    m_process.setProcessEnvironment(environment);
    // Separate channels keep the log on standard error out of standard output, whose first line
    // start reads as the port.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setProgram(executablePath());
    m_process.setArguments(
        {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")});
}

BackendProcess::~BackendProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool BackendProcess::start() {
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    // Each wait allows 5 s for more output; start fails if no whole line comes.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(5000))
            return false;
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("listening "))
        return false;
    // "listening 41234" gives mid(10) "41234"; a port that does not parse becomes 0 and start
    // returns false.
    m_port = line.mid(10).toUShort();
    return m_port != 0;
}

QString BackendProcess::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

BackendProcess::Reply BackendProcess::post(const QString& path, const QByteArray& body, const QByteArray& token,
                                           int timeoutMs) {
    QNetworkRequest request{QUrl(url(path))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // An empty token sends no Authorization header at all, which the refusal tests rely on.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    return finish(m_network.post(request, body), timeoutMs);
}

BackendProcess::Reply BackendProcess::get(const QString& path, int timeoutMs) {
    return finish(m_network.get(QNetworkRequest(QUrl(url(path)))), timeoutMs);
}

// The loop runs only if the reply has not finished already. After a timeout the reply has no
// status attribute, so status stays 0, and the body holds whatever had arrived; abort then stops
// the request before the reply is deleted later.
BackendProcess::Reply BackendProcess::finish(QNetworkReply* reply, int timeoutMs) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.events = parseEvents(result.body);
    reply->abort();
    reply->deleteLater();
    return result;
}

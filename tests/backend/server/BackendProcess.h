#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>

// The real zumvel-backend program, started on a free port, and a small HTTP client for it.
class BackendProcess {
public:
    struct Event {
        QString name;
        QJsonObject data;
    };

    struct Reply {
        int status = 0;  // 0: no HTTP response
        QByteArray body;
        QList<Event> events;                                                  // the body read as server-sent events
        QString text(const QString& eventName, const QString& member) const;  // members joined in order
    };

    // The program built beside the test executables.
    static QString executablePath();
    // A chat request body asking "Hi" of `modelConfig`, with the members of `extra` added.
    static QByteArray chatBody(const QJsonObject& modelConfig, const QJsonObject& extra = {});
    // Reads "event:"/"data:" blocks.
    static QList<Event> parseEvents(const QByteArray& body);

    // Without a token the variable is left unset.
    explicit BackendProcess(const QByteArray& token = {});
    ~BackendProcess();

    // Starts on port 0 and waits for the "listening <port>" line.
    bool start();
    quint16 port() const { return m_port; }
    QString url(const QString& path) const;
    QProcess& process() { return m_process; }

    // Posts a JSON body with "Authorization: Bearer <token>" unless no token is given.
    Reply post(const QString& path, const QByteArray& body, const QByteArray& token = {}, int timeoutMs = 15000);
    Reply get(const QString& path, int timeoutMs = 5000);

private:
    Reply finish(class QNetworkReply* reply, int timeoutMs);

    QByteArray m_token;
    QProcess m_process;
    quint16 m_port = 0;
    QNetworkAccessManager m_network;
};

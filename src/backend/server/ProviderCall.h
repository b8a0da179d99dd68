#pragma once

#include "backend/server/ProviderRequest.h"
#include "backend/server/ProviderStreamParser.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

// One streamed request to a model provider. Reports the reply and reasoning
// pieces as they arrive, then exactly one of succeeded() or failed(); nothing after
// abort().
class ProviderCall : public QObject {
    Q_OBJECT

public:
    ProviderCall(QNetworkAccessManager& network, ProviderRequest request, QObject* parent = nullptr);
    ~ProviderCall() override;

    void start();
    // Cancels the request; no signal follows.
    void abort();
    // Stops reading the provider's stream while whoever takes the pieces cannot keep up: the
    // network layer then holds at most its read buffer and the provider waits. Reading, and the
    // end of a reply that finished meanwhile, go on after resume().
    void pause();
    void resume();
    bool isPaused() const { return m_paused; }

    // The provider's HTTP status once its response head arrived, else 0.
    int httpStatus() const { return m_status; }

Q_SIGNALS:
    void textReceived(const QString& piece);
    void reasoningReceived(const QString& piece);
    void succeeded();
    void failed(int status, const QString& message);

private:
    void onReadyRead();
    void onFinished();
    void deliver(const QList<ProviderEvent>& events);
    void fail(int status, const QString& message);
    // Fails with the provider's error status and what its error body says.
    void failWithStatus(int status);

    QNetworkAccessManager& m_network;
    ProviderRequest m_request;
    ProviderStreamParser m_parser;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_errorBody;
    int m_status = 0;
    bool m_done = false;
    bool m_paused = false;
    bool m_finishedWhilePaused = false;
};

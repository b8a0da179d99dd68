#pragma once

#include "backend/BackendClient.h"

#include <QObject>
#include <QPointer>
#include <QProcess>

#include <optional>

// One start of the bundled backend, shared by every caller that waits for it.
class BackendStart : public QObject {
    Q_OBJECT

public:
    using Result = Expected<BackendClient::Endpoint, BackendError>;

    bool isFinished() const { return m_result.has_value(); }
    const Result& result() const { return *m_result; }
    bool isCancelled() const { return m_cancelled; }

    // The child being probed right now, so that a cancel can end it at once.
    void setProbedChild(QProcess* child) { m_child = child; }

    void finish(Result result) {
        m_result = std::move(result);
        Q_EMIT finished();
    }

    void cancel() {
        m_cancelled = true;
        if (m_child && m_child->state() != QProcess::NotRunning)
            m_child->kill();
        Q_EMIT cancelRequested();
    }

Q_SIGNALS:
    void finished();
    void cancelRequested();

private:
    std::optional<Result> m_result;
    bool m_cancelled = false;
    QPointer<QProcess> m_child;
};

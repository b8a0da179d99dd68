#pragma once

#include <QString>

// Why a request to the local backend, or its start, failed. The backend's own
// failures carry the domain "Zumvel" with the HTTP status (or the stream's
// status, -2 without one, -1 for a response that is no HTTP response) as code;
// transport and decoding failures and the runtime's own keep their origin.
struct BackendError {
    enum class Kind {
        backend,        // domain "Zumvel": the backend answered with a failure
        transport,      // the HTTP exchange failed; code is the QNetworkReply error
        decoding,       // a response body did not decode
        startupFailed,  // the bundled backend could not be started
        cancelled,      // the start was stopped
    };

    Kind kind = Kind::backend;
    int code = 0;
    QString description;

    QString domain() const;

    static BackendError backend(int code, const QString& message) { return {Kind::backend, code, message}; }

    friend bool operator==(const BackendError&, const BackendError&) = default;
};

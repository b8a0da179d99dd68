#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// A web sign-in in the user's browser that ends at an address with the application's own
// URL scheme. The browser page needs no window of ours; the return comes in through the
// URL handler, which hands it to the pending session with `complete`. A closed browser tab
// cannot be seen, so the session also ends on `cancel` and after its time limit.
// Completes exactly once. GUI thread only.
class WebAuthSession : public QObject {
    Q_OBJECT

public:
    struct Error {
        enum Code { cancelledLogin = 1, timedOut = 4 };
        int code = cancelledLogin;
        QString description;
        friend bool operator==(const Error&, const Error&) = default;
    };
    using UrlOpener = std::function<bool(const QUrl&)>;
    using Completion = std::function<void(const std::optional<QUrl>& callback, const std::optional<Error>& error)>;

    WebAuthSession(const QUrl& url, const QString& callbackScheme, UrlOpener opener,
                   std::chrono::milliseconds timeLimit, Completion completion, QObject* parent = nullptr);

    // Opens the page; false when it could not be opened (nothing completes then).
    bool start();
    bool isPending() const { return m_started && !m_completed; }
    // Takes a callback address of the session's scheme as the session's end; false (and
    // nothing happens) when the session is not pending or the scheme differs.
    bool complete(const QUrl& callback);
    // Ends the pending session as cancelled by the user.
    void cancel();

    QUrl url() const { return m_url; }

private:
    void finish(const std::optional<QUrl>& callback, const std::optional<Error>& error);

    QUrl m_url;
    QString m_callbackScheme;
    UrlOpener m_opener;
    std::chrono::milliseconds m_timeLimit;
    Completion m_completion;
    QTimer m_timer;
    bool m_started = false;
    bool m_completed = false;
};

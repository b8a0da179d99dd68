#include "main_window/MainWindowLinks.h"

#include "platform/core/AppLog.h"
#include "platform/xdg/XdgUrlOpener.h"

namespace MainWindowLinks {

namespace {

// Built once from the configured text; a text that is no absolute https address gives an empty
// address, which openLink refuses.
QUrl configuredURL(const char* text) {
    const QUrl url(QString::fromUtf8(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return url;
}

}  // namespace

QUrl privacyPolicyURL() {
    static const QUrl url = configuredURL(ZUMVEL_PRIVACY_POLICY_URL);
    return url;
}

QUrl termsOfServiceURL() {
    static const QUrl url = configuredURL(ZUMVEL_TERMS_OF_SERVICE_URL);
    return url;
}

QString legalNotice() {
    return QStringLiteral("© 2026 ZUMVEL. ALL RIGHTS RESERVED.");
}

bool openLink(const QUrl& url) {
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        AppLog::warning(QStringLiteral("MainWindow"), QStringLiteral("refused to open a link that is not https"));
        return false;
    }
    return XdgUrlOpener::open(url);
}

}  // namespace MainWindowLinks

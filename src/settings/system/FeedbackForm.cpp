/*
 * Builds the feedback form's address and opens it. The device text joins the firmware product name
 * with the system's readable name; formURL replaces the base query with four percent-encoded
 * pairs; openFeedbackForm chains these and passes the result to the injected opener or the desktop
 * opener.
 */
#include "settings/system/FeedbackForm.h"

#include "platform/xdg/XdgUrlOpener.h"

#include <QFile>
#include <QSysInfo>

namespace FeedbackForm {

QUrl baseURL() {
    // The address comes from a build-time macro.
    return QUrl(QStringLiteral(ZUMVEL_FEEDBACK_FORM_URL));
}

QString currentHardwareModel(const QString& productNameFile) {
    QFile file(productNameFile);
    QString model;
    if (file.open(QIODevice::ReadOnly)) {
        // Reads at most 4096 bytes, however large the file is.
        const QString raw = QString::fromUtf8(file.read(4096));
        for (const QChar c : raw) {
            // Drops NUL and control characters, such as the file's trailing newline.
            if (!c.isNull() && c.category() != QChar::Other_Control)
                model.append(c);
        }
        // Trimmed again after the cut so that cutting at 64 cannot leave a trailing blank.
        model = model.trimmed().left(64).trimmed();
    }
    return model.isEmpty() ? QStringLiteral("PC") : model;
}

QString deviceDescription(const QString& productNameFile) {
    return currentHardwareModel(productNameFile) + QStringLiteral(" / ") + QSysInfo::prettyProductName();
}

std::optional<QUrl> formURL(const QUrl& base, const std::optional<AuthenticatedUser>& user, const QString& appVersion,
                            const QString& device) {
    if (!base.isValid() || base.scheme() != u"https" || base.host().isEmpty())
        return std::nullopt;
    const std::pair<const char*, QString> items[] = {
        {"user_id", user ? user->userid : QString()},
        {"user_email", user ? user->email.value_or(QString()) : QString()},
        {"app_version", appVersion},
        {"device", device},
    };
    QStringList pairs;
    for (const auto& [key, value] : items)
        pairs << QString::fromLatin1(key) + QLatin1Char('=') + QString::fromLatin1(value.toUtf8().toPercentEncoding());
    QUrl url = base;
    // StrictMode makes the already-encoded query be taken as it is; if the result is invalid, no
    // address is returned.
    url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

}  // namespace FeedbackForm

void openFeedbackForm(const std::optional<AuthenticatedUser>& user, const QString& appVersion,
                      const FeedbackForm::UrlOpener& opener) {
    const std::optional<QUrl> url =
        FeedbackForm::formURL(FeedbackForm::baseURL(), user, appVersion, FeedbackForm::deviceDescription());
    if (!url)
        return;
    // The opener's bool result is ignored.
    if (opener)
        opener(*url);
    else
        XdgUrlOpener::open(*url);
}

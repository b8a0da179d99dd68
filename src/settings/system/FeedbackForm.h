#pragma once

#include "account/AuthenticatedUser.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The outside feedback form, opened in the browser with the user, version and device filled in.
namespace FeedbackForm {

inline const QString productNamePath = QStringLiteral("/sys/class/dmi/id/product_name");

// The form's base address (a build setting, https).
QUrl baseURL();

// The machine's product name from the firmware tables: trimmed, without control characters, at
// most 64 characters; "PC" when missing or empty. Only this file is read (never serial numbers).
QString currentHardwareModel(const QString& productNameFile = productNamePath);
// Model, " / ", and the system's readable name and version.
QString deviceDescription(const QString& productNameFile = productNamePath);

// The address with "user_id", "user_email", "app_version" and "device", in that order, replacing
// any query of the base. Each value is percent-encoded so that only unreserved characters stay
// literal ("+" would arrive as a blank). None when the base is not an https address.
std::optional<QUrl> formURL(const QUrl& base, const std::optional<AuthenticatedUser>& user, const QString& appVersion,
                            const QString& device);

using UrlOpener = std::function<bool(const QUrl&)>;

}  // namespace FeedbackForm

// Opens the feedback form for the user (none when signed out) in the browser; failures are silent.
// `opener` replaces the browser (tests).
void openFeedbackForm(const std::optional<AuthenticatedUser>& user, const QString& appVersion,
                      const FeedbackForm::UrlOpener& opener = {});

#pragma once

#include <QString>
#include <QUrl>

// The two legal pages the login screen links to, set when the build is configured, and the one
// way the main window opens an address: only https goes to the browser.
namespace MainWindowLinks {

QUrl privacyPolicyURL();
QUrl termsOfServiceURL();
// The one-line legal notice of the login screen's bottom bar.
QString legalNotice();
// Hands an https address to the desktop's browser; anything else is refused (false).
bool openLink(const QUrl& url);

}  // namespace MainWindowLinks

/*
 * Lays out the login screen's foot in one row, the legal notice at the left and two link buttons
 * pushed to the right by a stretch, and recolours all three together from the scheme.
 */
#include "main_window/LoginBottomBar.h"

#include "main_window/LoginLinkButton.h"
#include "main_window/MainWindowLinks.h"
#include "main_window/MainWindowStyle.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace MainWindowStyle;

LoginBottomBar::LoginBottomBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loginBottomBar"));
    auto* layout = new QHBoxLayout(this);
    // 56 on each side and 24 below; the bar sets no top margin.
    layout->setContentsMargins(56, 0, 56, 24);
    m_notice = new QLabel(MainWindowLinks::legalNotice(), this);
    m_notice->setObjectName(QStringLiteral("loginLegalNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    layout->addWidget(m_notice);
    // The stretch takes all spare width, so the notice stays at the left edge and the links at the
    // right.
    layout->addStretch(1);
    auto* links = new QHBoxLayout;
    links->setSpacing(28);
    m_privacy = new LoginLinkButton(QStringLiteral("PRIVACY POLICY"), MainWindowLinks::privacyPolicyURL(), this);
    m_privacy->setObjectName(QStringLiteral("bottomPrivacyLink"));
    m_terms = new LoginLinkButton(QStringLiteral("TERMS OF SERVICE"), MainWindowLinks::termsOfServiceURL(), this);
    m_terms->setObjectName(QStringLiteral("bottomTermsLink"));
    links->addWidget(m_privacy);
    links->addWidget(m_terms);
    layout->addLayout(links);
    // Applies the font and colours once at construction; setColorScheme has no early return, so
    // calling it with light again still restyles.
    setColorScheme(ColorScheme::light);
}

void LoginBottomBar::setColorScheme(ColorScheme scheme) {
    // The notice and both links share one colour: a faint white on dark, a faint black on light.
    const QColor color = scheme == ColorScheme::dark ? white(0.25) : black(0.32);
    const QFont barFont = MainWindowStyle::textFont(11, QFont::Medium, 0.8);
    m_notice->setFont(barFont);
    QPalette palette = m_notice->palette();
    palette.setColor(QPalette::WindowText, color);
    m_notice->setPalette(palette);
    m_privacy->setLook(color, QColor(), barFont);
    m_terms->setLook(color, QColor(), barFont);
}

#pragma once

#include "config/ColorScheme.h"

#include <QWidget>

class LoginLinkButton;
class QLabel;

// The login screen's foot: the legal notice on the left, the privacy and terms links on the right.
class LoginBottomBar : public QWidget {
    Q_OBJECT

public:
    explicit LoginBottomBar(QWidget* parent = nullptr);

    void setColorScheme(ColorScheme scheme);
    QLabel* notice() const { return m_notice; }
    LoginLinkButton* privacyLink() const { return m_privacy; }
    LoginLinkButton* termsLink() const { return m_terms; }

private:
    QLabel* m_notice = nullptr;
    LoginLinkButton* m_privacy = nullptr;
    LoginLinkButton* m_terms = nullptr;
};

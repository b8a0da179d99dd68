#pragma once

#include "config/ColorScheme.h"

#include <QAbstractButton>

// One of the login card's two sign-in buttons: a provider mark, "通过", the provider name and
// "登录" in one centred row on a rounded fill that brightens while the pointer is over it.
// The marks are plain glyphs of our own, not the providers' logos.
class SignInButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Provider { google, apple };

    struct Inputs {
        ColorScheme colorScheme = ColorScheme::light;
        bool operator==(const Inputs&) const = default;
    };

    static constexpr int buttonHeight = 52;

    explicit SignInButton(Provider provider, QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    Provider provider() const { return m_provider; }
    // "Google" or " Apple " (a blank on each side), shown as given.
    QString providerName() const;
    // The whole label: "通过Google登录", "通过 Apple 登录".
    QString labelText() const;
    bool isHovered() const { return m_hovered; }
    QColor fillColor() const;
    QColor borderColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);
    void paintMark(QPainter& painter, const QRectF& frame) const;

    Provider m_provider;
    Inputs m_inputs;
    bool m_hovered = false;
};

#pragma once

#include <QAbstractButton>
#include <QUrl>

// A text link of the login screen: its label in a colour of its own, optionally underlined,
// no button chrome. A click opens its https address in the browser.
class LoginLinkButton : public QAbstractButton {
    Q_OBJECT

public:
    LoginLinkButton(const QString& label, const QUrl& url, QWidget* parent = nullptr);

    QUrl url() const { return m_url; }
    void setLook(const QColor& color, const QColor& underline, const QFont& font);
    QColor color() const { return m_color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUrl m_url;
    QColor m_color;
    QColor m_underline;  // invalid: none
};

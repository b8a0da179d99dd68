#pragma once

#include <QAbstractButton>

// The yellow call to action of the one-click link: dimmed and deaf to clicks while a
// link runs.
class OneClickAssociateCTA : public QAbstractButton {
    Q_OBJECT

public:
    explicit OneClickAssociateCTA(const QString& title, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);
    qreal contentOpacity() const { return m_loading ? 0.7 : 1.0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_loading = false;
};

#pragma once

#include <QColor>
#include <QWidget>

// A short label on a capsule of its own colour at 12 %.
class StatusBadge : public QWidget {
    Q_OBJECT

public:
    StatusBadge(const QString& label, const QColor& color, QWidget* parent = nullptr);
    void setInputs(const QString& label, const QColor& color);
    QString label() const { return m_label; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QColor m_color;
};

#pragma once

#include "config/ColorScheme.h"

#include <QAbstractButton>

// The capsule in the sidebar's header that says a new version exists; a click runs the
// action (clicked). Its stroke turns amber while the pointer is over it.
class AppUpdateBadgeButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Inputs {
        ColorScheme colorScheme = ColorScheme::light;
        bool operator==(const Inputs&) const = default;
    };

    static inline const QString text = QStringLiteral("发现新版本");

    explicit AppUpdateBadgeButton(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    bool isHovered() const { return m_hovered; }
    QColor fillColor() const;
    QColor strokeColor() const;
    // Where the symbol and the text are drawn, in widget coordinates.
    QRectF symbolRect() const;
    QRectF textRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Inputs m_inputs;
    bool m_hovered = false;
};

#pragma once

#include "config/ColorScheme.h"

#include <QList>
#include <QRectF>
#include <QWidget>

class QLabel;
class SmallSpinner;

// What the message list shows while a session's messages load: a small spinner with
// "message.loading" and four grey bars standing for chat lines. It draws only; every click and
// scroll reaches what lies beneath it.
class SessionLoadingPlaceholder : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        qreal contentWidth = 0;
        qreal horizontalInset = 0;
        ColorScheme colorScheme = ColorScheme::light;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit SessionLoadingPlaceholder(const Inputs& inputs, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    void setInputs(const Inputs& inputs);

    // The four bars' widths for a column width: max(floor(width × fraction), 120).
    static QList<qreal> barWidths(qreal contentWidth);
    // The bars in the placeholder's coordinates, top to bottom.
    QList<QRectF> barRects() const;
    QLabel* statusLabel() const { return m_status; }
    SmallSpinner* spinner() const { return m_spinner; }

    static constexpr int topPadding = 82;
    static constexpr int barHeight = 18;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    void restyle();
    void placeStatusRow();
    qreal barsTop() const;

    Inputs m_inputs;
    SmallSpinner* m_spinner = nullptr;
    QLabel* m_status = nullptr;
};

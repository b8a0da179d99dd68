#pragma once

#include "config/ColorScheme.h"

#include <QBasicTimer>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

// What the message list shows while a session's messages load: a small spinner with
// "message.loading" and four grey bars standing for chat lines. It draws only; every click and
// scroll reaches what lies beneath it.
//
// The list keeps it shown and switches it on and off through `active`: an inactive placeholder
// draws nothing and does not turn. Showing a child widget in a window under the pointer makes
// the toolkit ask the display server where the pointer is and wait for the answer, so it draws
// the spinner and the text itself, and opening a session shows and hides no widget.
class SessionLoadingPlaceholder : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        qreal contentWidth = 0;
        qreal horizontalInset = 0;
        ColorScheme colorScheme = ColorScheme::light;
        bool active = true;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit SessionLoadingPlaceholder(const Inputs& inputs, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    void setInputs(const Inputs& inputs);

    // The four bars' widths for a column width: max(floor(width × fraction), 120).
    static QList<qreal> barWidths(qreal contentWidth);
    // The bars in the placeholder's coordinates, top to bottom.
    QList<QRectF> barRects() const;
    // The spinner's square and the status text's place, font and text, in the placeholder's
    // coordinates.
    QRectF spinnerRect() const;
    QRectF statusRect() const;
    const QFont& statusFont() const { return m_statusFont; }
    QString statusText() const { return m_statusText; }
    bool isSpinning() const { return m_timer.isActive(); }

    static constexpr int topPadding = 82;
    static constexpr int barHeight = 18;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void retranslate();
    void syncSpinning();
    qreal statusRowHeight() const;
    qreal barsTop() const;

    Inputs m_inputs;
    QFont m_statusFont;
    QString m_statusText;
    QBasicTimer m_timer;
    int m_step = 0;
};

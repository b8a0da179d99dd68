/*
 * Replaces a message box's window frame with a drawn one-pixel edge and a close button. apply
 * makes the frame-free box, creates the HoverIconButton, joins its click to one of the box's own
 * buttons, and widens the layout's top margin to make room for it. It then leaves a
 * BoxChromeFollower as a child of the box. The follower filters the box's resize, show and palette
 * events, and each time it places the button and the edge again and recolours the button. The
 * follower and the edge are both children of the box, so they are destroyed with it.
 */
#include "ui_kit/MessageBoxChrome.h"

#include "ui_kit/HoverIconButton.h"

#include <QEvent>
#include <QLayout>
#include <QMessageBox>
#include <QPainter>

namespace {

// The box's one-pixel edge, drawn over its content: without the window manager's frame the box
// would run into the window behind it.
class BoxEdge : public QWidget {
public:
    explicit BoxEdge(QWidget* box) : QWidget(box) {
        // Clicks go through the edge to the content beneath it, even though the edge covers the
        // whole box.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The edge paints no background, so only its outline covers the content.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor edge = palette().color(QPalette::WindowText);
        // The window text colour at 22% alpha gives a faint line that stays dark on a light box
        // and light on a dark one.
        edge.setAlphaF(0.22f);
        painter.setPen(edge);
        // Shrinking by one pixel keeps the right and bottom lines inside the widget. For a width
        // of 400, the rectangle spans x from 0 to 399.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// Keeps the close button in the box's top-right corner and the edge around the box.
class BoxChromeFollower : public QObject {
public:
    BoxChromeFollower(QMessageBox* box, HoverIconButton* close)
        : QObject(box), m_box(box), m_close(close), m_edge(new BoxEdge(box)) {
        box->installEventFilter(this);
        // Places everything at once, before the box has sent any of the events watched below.
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_box) {
            switch (event->type()) {
                case QEvent::Resize:
                case QEvent::Show:
                case QEvent::PaletteChange:
                    follow();
                    break;
                default:
                    break;
            }
        }
        // Only observes the events; it never consumes one.
        return QObject::eventFilter(watched, event);
    }

private:
    void follow() {
        const QColor text = m_box->palette().color(QPalette::WindowText);
        QColor hover = text;
        hover.setAlphaF(0.10f);
        m_close->setSymbolColor(text);
        m_close->setHoverFill(hover);
        // A box 400 px wide puts the button at x = 400 − 24 − 6 = 370 and y = 6, so it ends 6 px
        // from the right edge.
        m_close->move(m_box->width() - MessageBoxChrome::closeSide - MessageBoxChrome::closeInset,
                      MessageBoxChrome::closeInset);
        m_edge->setGeometry(m_box->rect());
        // The edge goes above the box's content and the button above the edge, so the outline
        // never paints over the button.
        m_edge->raise();
        m_close->raise();
    }

    QMessageBox* m_box;
    HoverIconButton* m_close;
    BoxEdge* m_edge;
};

}  // namespace

QAbstractButton* MessageBoxChrome::apply(QMessageBox* box, QAbstractButton* closeAs, const QString& closeName,
                                         const QString& closeLabel) {
    // This relies on modality being set already, since setWindowModality would reset the window
    // flags.
    box->setWindowFlag(Qt::FramelessWindowHint);
    auto* close = new HoverIconButton(box);
    close->setObjectName(closeName);
    close->setAccessibleName(closeLabel);
    close->setSymbolName(QStringLiteral("xmark"));
    close->setSymbolSize(14);
    close->setCornerRadius(6);
    close->setFixedSize(closeSide, closeSide);
    close->setFocusPolicy(Qt::NoFocus);  // Escape and the box's own buttons serve the keyboard
    // Closing stands for that button, so the box reports the same result as if it had been
    // clicked.
    QObject::connect(close, &QAbstractButton::clicked, closeAs, &QAbstractButton::click);
    // A band above the content for the close button.
    if (QLayout* layout = box->layout()) {
        QMargins margins = layout->contentsMargins();
        // A top margin of 11 grows to 11 + 24 + 6 = 41, which leaves a band the content does not
        // enter.
        margins.setTop(margins.top() + closeSide + closeInset);
        layout->setContentsMargins(margins);
    }
    new BoxChromeFollower(box, close);
    return close;
}

#include "floating_panel/SessionDeletionDialog.h"

#include "conversation/SessionDeletionConfirmation.h"
#include "ui_kit/HoverIconButton.h"

#include <QEvent>
#include <QLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

namespace {

constexpr int kCloseSide = 24;
constexpr int kCloseInset = 6;

// The box's one-pixel edge, drawn over its content: without the window manager's frame the box
// would run into the window behind it.
class QuestionEdge : public QWidget {
public:
    explicit QuestionEdge(QWidget* box) : QWidget(box) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor edge = palette().color(QPalette::WindowText);
        edge.setAlphaF(0.22f);
        painter.setPen(edge);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// Keeps the close button in the box's top-right corner and the edge around the box, both in the
// colours of the box's palette as the appearance changes.
class QuestionChrome : public QObject {
public:
    QuestionChrome(QMessageBox* box, HoverIconButton* close) : QObject(box), m_box(box), m_close(close) {
        m_edge = new QuestionEdge(box);
        box->installEventFilter(this);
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
        return QObject::eventFilter(watched, event);
    }

private:
    void follow() {
        m_close->move(m_box->width() - kCloseSide - kCloseInset, kCloseInset);
        const QColor text = m_box->palette().color(QPalette::WindowText);
        QColor hover = text;
        hover.setAlphaF(0.10f);
        m_close->setSymbolColor(text);
        m_close->setHoverFill(hover);
        m_edge->setGeometry(m_box->rect());
        m_edge->raise();
        m_close->raise();
    }

    QMessageBox* m_box;
    HoverIconButton* m_close;
    QuestionEdge* m_edge = nullptr;
};

}  // namespace

SessionDeletionDialog SessionDeletionDialog::create(QWidget* parent) {
    SessionDeletionDialog dialog;
    // The question is the box's own text, not only its window title: a window manager draws the
    // title bar apart from the box, or not at all. What follows from it reads below.
    dialog.box = new QMessageBox(QMessageBox::Warning, SessionDeletionConfirmation::title,
                                 SessionDeletionConfirmation::title, QMessageBox::NoButton, parent);
    dialog.box->setObjectName(QStringLiteral("sessionDeletionDialog"));
    dialog.box->setTextFormat(Qt::PlainText);
    dialog.box->setInformativeText(SessionDeletionConfirmation::message);
    // Window-modal: the rest of the application stays usable.
    dialog.box->setWindowModality(Qt::WindowModal);
    dialog.box->setAttribute(Qt::WA_DeleteOnClose);
    dialog.remove =
        dialog.box->addButton(SessionDeletionConfirmation::confirmButtonTitle, QMessageBox::DestructiveRole);
    dialog.remove->setObjectName(QStringLiteral("confirmDeletion"));
    dialog.cancel = dialog.box->addButton(SessionDeletionConfirmation::cancelButtonTitle, QMessageBox::RejectRole);
    dialog.cancel->setObjectName(QStringLiteral("cancelDeletion"));
    dialog.box->setDefaultButton(dialog.cancel);
    dialog.box->setEscapeButton(dialog.cancel);

    // A question offers its answers and a way to close it, nothing else. A window manager's frame
    // would add minimising and maximising, and some window managers add them to every dialog
    // whatever it asks for; the box goes without that frame and brings its own close button in
    // the corner above its content. Closing it, there or through the window manager, answers
    // "取消".
    dialog.box->setWindowFlag(Qt::FramelessWindowHint);
    auto* close = new HoverIconButton(dialog.box);
    close->setObjectName(QStringLiteral("closeDeletion"));
    close->setAccessibleName(SessionDeletionConfirmation::cancelButtonTitle);
    close->setSymbolName(QStringLiteral("xmark"));
    close->setSymbolSize(14);
    close->setCornerRadius(6);
    close->setFixedSize(kCloseSide, kCloseSide);
    close->setFocusPolicy(Qt::NoFocus);  // Escape and the "取消" button serve the keyboard
    QObject::connect(close, &QAbstractButton::clicked, dialog.cancel, &QAbstractButton::click);
    if (QLayout* layout = dialog.box->layout()) {
        QMargins margins = layout->contentsMargins();
        margins.setTop(margins.top() + kCloseSide + kCloseInset);
        layout->setContentsMargins(margins);
    }
    new QuestionChrome(dialog.box, close);
    return dialog;
}

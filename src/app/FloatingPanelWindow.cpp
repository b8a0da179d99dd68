#include "app/FloatingPanelWindow.h"

#include "app/FloatingPanelHeldKeys.h"
#include "app/SnapGroupToolbarView.h"
#include "config/AppPalette.h"
#include "config/LocalizationManager.h"
#include "platform/x11/X11Keyboard.h"
#include "platform/x11/X11Pointer.h"
#include "platform/x11/X11WindowHints.h"
#include "ui_kit/AccessibleRole.h"
#include "ui_kit/HoverIconButton.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

HoverIconButton* makeTitleButton(QWidget* parent, const QString& name, const QString& symbol, const QString& label,
                                 const QString& help) {
    auto* button = new HoverIconButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setSymbolName(symbol);
    button->setSymbolSize(16);
    button->setHelpText(help);
    button->setFixedSize(30, 30);
    return button;
}

}  // namespace

FloatingPanelWindow::FloatingPanelWindow(const SurfaceFactory& surface, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("floatingPanel"));
    AccessibleRole::set(this, QAccessible::Window);
    setWindowTitle(QStringLiteral("quorvi"));
    // A screen reader tells the panel from the main window by the name the composer's button
    // gives it, in the interface language.
    const auto name = [this] {
        setAccessibleName(LocalizationManager::shared().localized(QStringLiteral("composer.quorviFloatTitle")));
    };
    name();
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this, name);
    setMinimumSize(FloatingPanelFrame::minimumSize.toSize());
    setMouseTracking(true);
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* layout = new QVBoxLayout(this);
    // The margin is the edge the user resizes by.
    layout->setContentsMargins(resizeMargin, 0, resizeMargin, resizeMargin);
    layout->setSpacing(0);

    m_titleRow = new QWidget(this);
    m_titleRow->setObjectName(QStringLiteral("floatingPanelTitleRow"));
    m_titleRow->setFixedHeight(titleRowHeight);
    m_titleRow->installEventFilter(this);
    auto* row = new QHBoxLayout(m_titleRow);
    row->setContentsMargins(12, 0, 8, 0);
    row->setSpacing(6);
    m_sidebarButton = makeTitleButton(m_titleRow, QStringLiteral("floatingSidebar"), QStringLiteral("sidebar.left"),
                                      QStringLiteral("侧边栏"), QStringLiteral("展开或收起历史对话"));
    m_newSessionButton = makeTitleButton(m_titleRow, QStringLiteral("newSession"), QStringLiteral("square.and.pencil"),
                                         QStringLiteral("新对话"), QStringLiteral("新对话"));
    m_snapGroup = new SnapGroupToolbarView(m_titleRow);
    m_closeButton = makeTitleButton(m_titleRow, QStringLiteral("closePanel"), QStringLiteral("xmark"),
                                    QStringLiteral("关闭"), QString());
    row->addWidget(m_sidebarButton);
    row->addWidget(m_newSessionButton);
    row->addStretch(1);
    row->addWidget(m_snapGroup);
    row->addWidget(m_closeButton);
    layout->addWidget(m_titleRow);

    m_surface = surface(this);
    layout->addWidget(m_surface, 1);

    connect(m_sidebarButton, &QAbstractButton::clicked, this, &FloatingPanelWindow::sidebarToggleRequested);
    connect(m_newSessionButton, &QAbstractButton::clicked, this, &FloatingPanelWindow::newSessionRequested);
    connect(m_closeButton, &QAbstractButton::clicked, this, &FloatingPanelWindow::closeRequested);
    connect(m_snapGroup, &SnapGroupToolbarView::snapRequested, this, &FloatingPanelWindow::snapRequested);

    m_heldKeys = new FloatingPanelHeldKeys(this, &X11Keyboard::keysDown);

    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(saveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, [this] { Q_EMIT userFrameChanged(geometry()); });
    m_releaseCheck = new QTimer(this);
    m_releaseCheck->setInterval(releaseCheckMs);
    connect(m_releaseCheck, &QTimer::timeout, this, &FloatingPanelWindow::checkRelease);
}

void FloatingPanelWindow::setColorScheme(ColorScheme scheme) {
    m_scheme = scheme;
    QPalette colors = palette();
    colors.setColor(QPalette::Window, AppPalette::windowBackground().resolve(scheme));
    colors.setColor(QPalette::Base, AppPalette::fieldFill().resolve(scheme));
    colors.setColor(QPalette::WindowText, AppPalette::primaryText().resolve(scheme));
    colors.setColor(QPalette::Text, AppPalette::primaryText().resolve(scheme));
    setPalette(colors);
    for (HoverIconButton* button : findChildren<HoverIconButton*>()) {
        button->setSymbolColor(AppPalette::primaryText().resolve(scheme));
        button->setHoverFill(AppPalette::hoverFill().resolve(scheme));
        button->setTooltipColorScheme(scheme);
    }
    update();
}

void FloatingPanelWindow::expectHotKeyActivation(quint32 carbonKeyCode) {
    m_heldKeys->expectHotKeyActivation(X11Keyboard::keyCodesOf(carbonKeyCode));
}

void FloatingPanelWindow::setFrame(const QRect& frame) {
    m_settingFrame = true;
    setGeometry(frame);
    m_settingFrame = false;
}

void FloatingPanelWindow::setKeptAbove(bool above) {
    if (above == m_keptAbove)
        return;
    m_keptAbove = above;
    // A hidden panel is told as it is next shown. The toolkit's own flag stays: changing it
    // would have the toolkit make the window anew at its next show, a window without the
    // states set on this one.
    if (!isVisible())
        return;
    X11WindowHints::setKeptAbove(winId(), above);
    if (!above)
        windowHandle()->lower();
}

Qt::Edges FloatingPanelWindow::edgesAt(const QPoint& position) const {
    Qt::Edges edges;
    if (position.x() < resizeMargin)
        edges |= Qt::LeftEdge;
    if (position.x() >= width() - resizeMargin)
        edges |= Qt::RightEdge;
    if (position.y() < resizeMargin)
        edges |= Qt::TopEdge;
    if (position.y() >= height() - resizeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}

void FloatingPanelWindow::beginUserChange() {
    m_userChangeOpen = true;
    m_releasedFor.invalidate();
    m_releaseCheck->start();
}

void FloatingPanelWindow::frameChanged() {
    if (m_settingFrame || !m_userChangeOpen)
        return;
    m_saveTimer->start();
}

void FloatingPanelWindow::checkRelease() {
    // The window manager holds the pointer during the drag: the button is read from the server.
    if (X11Pointer::isButtonDown()) {
        m_releasedFor.invalidate();
        return;
    }
    // A release the window manager saw has ended its move already; one that came before it
    // took the pointer would leave the move following a pointer with no button held.
    cancelSystemChange();
    if (!m_releasedFor.isValid())
        m_releasedFor.start();
    // The window manager reports a move's final frame only as the drag ends: it still counts.
    if (m_saveTimer->isActive() || m_releasedFor.elapsed() < saveDelayMs)
        return;
    endUserChange();
}

void FloatingPanelWindow::endUserChange() {
    m_userChangeOpen = false;
    m_releaseCheck->stop();
}

void FloatingPanelWindow::pressAt(const QPoint& globalPosition) {
    m_pressOrigin = globalPosition;
    m_pressEdges = edgesAt(mapFromGlobal(globalPosition));
}

bool FloatingPanelWindow::followPointer(const QPoint& globalPosition, Qt::MouseButtons buttons) {
    if (!m_pressOrigin)
        return false;
    if (!(buttons & Qt::LeftButton) || !windowHandle()) {
        m_pressOrigin.reset();
        return false;
    }
    if ((globalPosition - *m_pressOrigin).manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
        return true;
    m_pressOrigin.reset();
    beginUserChange();
    m_systemChangeRequested =
        m_pressEdges ? windowHandle()->startSystemResize(m_pressEdges) : windowHandle()->startSystemMove();
    // The button may have come up since this movement was reported.
    if (m_systemChangeRequested && !X11Pointer::isButtonDown())
        cancelSystemChange();
    return true;
}

void FloatingPanelWindow::releaseAt() {
    m_pressOrigin.reset();
    // The window manager has the pointer once its move runs: a release that still reaches the
    // panel came before, or the move is over. Either way none may go on.
    if (!X11Pointer::isButtonDown())
        cancelSystemChange();
}

void FloatingPanelWindow::cancelSystemChange() {
    if (!m_systemChangeRequested)
        return;
    m_systemChangeRequested = false;
    X11WindowHints::cancelMoveResize(winId());
}

bool FloatingPanelWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_titleRow) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* press = static_cast<QMouseEvent*>(event);
                if (press->button() == Qt::LeftButton) {
                    pressAt(press->globalPosition().toPoint());
                    return true;
                }
                break;
            }
            case QEvent::MouseMove: {
                auto* move = static_cast<QMouseEvent*>(event);
                const QPoint inPanel = m_titleRow->mapTo(this, move->position().toPoint());
                const Qt::Edges edges = edgesAt(inPanel);
                m_titleRow->setCursor(edges == Qt::TopEdge                     ? Qt::SizeVerCursor
                                      : edges & (Qt::LeftEdge | Qt::RightEdge) ? Qt::SizeHorCursor
                                                                               : Qt::ArrowCursor);
                if (followPointer(move->globalPosition().toPoint(), move->buttons()))
                    return true;
                break;
            }
            case QEvent::MouseButtonRelease:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                    releaseAt();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingPanelWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressAt(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FloatingPanelWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        releaseAt();
    QWidget::mouseReleaseEvent(event);
}

void FloatingPanelWindow::mouseMoveEvent(QMouseEvent* event) {
    const Qt::Edges edges = edgesAt(event->position().toPoint());
    if ((edges & Qt::LeftEdge && edges & Qt::BottomEdge) || (edges & Qt::RightEdge && edges & Qt::TopEdge))
        setCursor(Qt::SizeBDiagCursor);
    else if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) || (edges & Qt::RightEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeFDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
    if (followPointer(event->globalPosition().toPoint(), event->buttons())) {
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void FloatingPanelWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    frameChanged();
}

void FloatingPanelWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    frameChanged();
}

void FloatingPanelWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window manager drops a window's states when it is hidden, and the toolkit maps it again
    // with only the states it keeps itself (after this event): off the taskbar at every show.
    X11WindowHints::keepOffTaskbar(winId());
    // The toolkit maps the window kept above, after this event: a panel shown while it is not
    // (a dialog of the desktop's is open) lets go of it once mapped. It is not lowered: the
    // user asked for it.
    if (!m_keptAbove) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isVisible() && !m_keptAbove)
                    X11WindowHints::setKeptAbove(winId(), false);
            },
            Qt::QueuedConnection);
    }
    // In a Wayland session the window in front before the panel may be a native one, which this
    // application cannot activate: the compositor must hand the focus back to it when the panel
    // hides (Insert types into it then), not to the main window of the panel's group.
    // The toolkit sets the hint as it maps the window, after this event: dropped once it has.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isVisible())
                    X11WindowHints::dropGroupTransiency(winId());
            },
            Qt::QueuedConnection);
    }
}

void FloatingPanelWindow::hideEvent(QHideEvent* event) {
    // A frame the user left just before hiding is still kept.
    if (m_saveTimer->isActive()) {
        m_saveTimer->stop();
        Q_EMIT userFrameChanged(geometry());
    }
    m_pressOrigin.reset();
    cancelSystemChange();
    endUserChange();
    m_heldKeys->windowHidden();
    QWidget::hideEvent(event);
}

void FloatingPanelWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            m_heldKeys->windowActivated();
        else
            m_heldKeys->windowDeactivated();
    }
    QWidget::changeEvent(event);
}

void FloatingPanelWindow::closeEvent(QCloseEvent* event) {
    // Closing hides the panel through the presentation flag; the window stays built.
    event->ignore();
    Q_EMIT closeRequested();
}

void FloatingPanelWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.15);
    painter.setPen(border);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

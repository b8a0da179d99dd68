/*
 * Shows a small round trigger that, on hover or a keyboard press, gives way to a capsule strip
 * holding one button per edge in orderedEdges; each button emits snapRequested with its edge.
 * m_expanded holds which of the two is wanted. m_progress, driven by an ease-in-out animation,
 * fades and scales both through ScaleFadeEffect and hides whichever is at rest. Hover on the
 * trigger or strip, focus inside the strip, and a collapse timer decide when the strip folds back:
 * every leave schedules a collapse, and collapseIfLeft folds only when nothing still holds the
 * strip open.
 */
#include "app/SnapGroupToolbarView.h"

#include "ui_kit/HoverIconButton.h"
#include "ui_kit/KeyboardFocus.h"

#include <QApplication>
#include <QCursor>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

namespace {

// The strip's capsule: a light fill with a faint border, drawn behind the edge buttons.
class SnapStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by a quarter pixel so the half-pixel border stays inside the widget. A corner
        // radius of half the height makes both ends full semicircles.
        const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath capsule;
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        QColor fill = palette().color(QPalette::Window);
        fill.setAlphaF(0.85);
        painter.fillPath(capsule, fill);
        QColor border = palette().color(QPalette::WindowText);
        border.setAlphaF(0.1);
        painter.setPen(QPen(border, 0.5));
        painter.drawPath(capsule);
    }
};

}  // namespace

// Draws a widget faded and scaled about the middle of its trailing edge.
class ScaleFadeEffect : public QGraphicsEffect {
public:
    explicit ScaleFadeEffect(QObject* parent) : QGraphicsEffect(parent) { setEnabled(false); }

    void setLook(double opacity, double scale) {
        // Unchanged looks skip the repaint, since applyProgress sets both effects on every
        // animation frame.
        if (opacity == m_opacity && scale == m_scale)
            return;
        m_opacity = opacity;
        m_scale = scale;
        // At rest the widget draws itself.
        setEnabled(opacity < 1 || scale < 1);
        update();
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull())
            return;
        const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
        // Scaling about the right edge's midpoint keeps that edge still. With scale 0.5, a source
        // spanning x 0 to 100 is drawn from 50 to 100.
        const QPointF anchor(bounds.right(), bounds.center().y());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setOpacity(painter->opacity() * m_opacity);
        painter->translate(anchor);
        painter->scale(m_scale, m_scale);
        painter->translate(-anchor);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    double m_opacity = 1;
    double m_scale = 1;
};

QString SnapGroupToolbarView::symbolName(Edge edge) {
    switch (edge) {
        case Edge::top:
            return QStringLiteral("rectangle.tophalf.filled");
        case Edge::bottom:
            return QStringLiteral("rectangle.bottomhalf.filled");
        case Edge::left:
            return QStringLiteral("rectangle.lefthalf.filled");
        case Edge::right:
            return QStringLiteral("rectangle.righthalf.filled");
    }
    return {};
}

QString SnapGroupToolbarView::helpText(Edge edge) {
    switch (edge) {
        case Edge::top:
            return QStringLiteral("上半屏");
        case Edge::bottom:
            return QStringLiteral("下半屏");
        case Edge::left:
            return QStringLiteral("左半屏");
        case Edge::right:
            return QStringLiteral("右半屏");
    }
    return {};
}

SnapGroupToolbarView::SnapGroupToolbarView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("snapGroup"));
    setAccessibleName(QStringLiteral("窗口操作"));
    // The size is fixed from sizeHint before any child exists; the strip's geometry and the
    // trigger's position both derive from it.
    setFixedSize(sizeHint());

    m_strip = new SnapStrip(this);
    m_strip->setObjectName(QStringLiteral("snapStrip"));
    auto* layout = new QHBoxLayout(m_strip);
    layout->setContentsMargins(panelHorizontalPadding, panelVerticalPadding, panelHorizontalPadding,
                               panelVerticalPadding);
    layout->setSpacing(panelSpacing);
    for (Edge edge : orderedEdges) {
        auto* button = new HoverIconButton(m_strip);
        button->setObjectName(QStringLiteral("snap-") + symbolName(edge));
        button->setAccessibleName(helpText(edge));
        button->setSymbolName(symbolName(edge));
        button->setSymbolSize(14);
        button->setHelpText(helpText(edge));
        button->setCornerRadius(panelButtonDiameter / 2.0);
        button->setFixedSize(panelButtonDiameter, panelButtonDiameter);
        connect(button, &QAbstractButton::clicked, this, [this, edge] { Q_EMIT snapRequested(edge); });
        button->installEventFilter(this);
        layout->addWidget(button);
        m_edgeButtons.append(button);
    }
    m_strip->setGeometry(rect());
    m_strip->installEventFilter(this);
    m_strip->hide();

    m_trigger = new HoverIconButton(this);
    m_trigger->setObjectName(QStringLiteral("snapTrigger"));
    m_trigger->setAccessibleName(QStringLiteral("调整窗口位置"));
    m_trigger->setSymbolName(QStringLiteral("rectangle.split.2x1"));
    m_trigger->setSymbolSize(15);
    m_trigger->setHelpText(QStringLiteral("调整窗口位置"));
    m_trigger->setCornerRadius(triggerDiameter / 2.0);
    m_trigger->setFixedSize(triggerDiameter, triggerDiameter);
    // The trigger sits at the view's right end, centred vertically, where ScaleFadeEffect's anchor
    // keeps the strip's edge fixed.
    m_trigger->move(width() - triggerDiameter, (height() - triggerDiameter) / 2);
    m_trigger->installEventFilter(this);
    // A click on the trigger does nothing (the pointer opens the strip by hovering); a press
    // from the keyboard (Return or Space) opens it.
    connect(m_trigger, &QAbstractButton::clicked, this, [this] {
        if (KeyboardFocus::markShown(m_trigger))
            openByKeys();
    });
    // The strip stays open while the focus is on it, and closes once the focus has gone
    // elsewhere in the window.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // A null focus widget, as when the window loses activation, changes nothing; only focus
        // moving to another widget can release the strip.
        if (!now)
            return;
        if (m_strip->isAncestorOf(now)) {
            m_heldByFocus = true;
        } else if (m_heldByFocus) {
            m_heldByFocus = false;
            scheduleCollapse();
        }
    });

    m_collapseTimer = new QTimer(this);
    m_collapseTimer->setSingleShot(true);
    m_collapseTimer->setInterval(collapseDelayMs);
    // collapseDelayMs after the latest leave, collapseIfLeft checks the holders again before
    // folding.
    connect(m_collapseTimer, &QTimer::timeout, this, &SnapGroupToolbarView::collapseIfLeft);

    m_stripEffect = new ScaleFadeEffect(m_strip);
    m_strip->setGraphicsEffect(m_stripEffect);
    m_triggerEffect = new ScaleFadeEffect(m_trigger);
    m_trigger->setGraphicsEffect(m_triggerEffect);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(expansionAnimationMs);
    // Ease in and out: the standard cubic curve through (0.42, 0) and (0.58, 1).
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_animation->setEasingCurve(easeInOut);
    // Each animation frame passes its value, from 0 for collapsed to 1 for expanded, to
    // applyProgress.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyProgress(value.toDouble()); });
    // Sets both effects and visibilities for progress 0 before the first show.
    applyProgress(0);
}

QSize SnapGroupToolbarView::sizeHint() const {
    const int n = int(orderedEdges.size());
    // The width is the buttons, plus the padding on both sides, plus the gaps between buttons. For
    // instance, 4 edges with 24-pixel buttons, padding 6 and spacing 4 give 96 + 12 + 12 = 120.
    const int width = panelButtonDiameter * n + panelHorizontalPadding * 2 + (n > 0 ? panelSpacing * (n - 1) : 0);
    const int height = std::max(triggerDiameter, panelButtonDiameter + panelVerticalPadding * 2);
    return {width, height};
}

HoverIconButton* SnapGroupToolbarView::edgeButton(Edge edge) const {
    const qsizetype index = orderedEdges.indexOf(edge);
    // QList::value gives nullptr for an index out of range, so an edge without a button also
    // returns nullptr.
    return index < 0 ? nullptr : m_edgeButtons.value(index);
}

bool SnapGroupToolbarView::eventFilter(QObject* watched, QEvent* event) {
    // Keys are handled only for widgets inside the strip; handleStripKey returning true consumes
    // the press.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        m_strip->isAncestorOf(static_cast<QWidget*>(watched)) &&
        handleStripKey(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event)))
        return true;
    const bool enter = event->type() == QEvent::Enter;
    const bool leave = event->type() == QEvent::Leave;
    // Trigger hovers count only while collapsed. Once the strip is expanded the trigger is
    // transparent for the mouse, and setExpanded resets its hover flag itself.
    if ((enter || leave) && watched == m_trigger && !m_expanded) {
        m_triggerHovered = enter;
        if (enter) {
            cancelPendingCollapse();
            setExpanded(true);
        } else {
            scheduleCollapse();
        }
    } else if ((enter || leave) && watched == m_strip) {
        m_stripHovered = enter;
        if (enter)
            cancelPendingCollapse();
        else
            scheduleCollapse();
    }
    return QWidget::eventFilter(watched, event);
}

void SnapGroupToolbarView::hideEvent(QHideEvent* event) {
    cancelPendingCollapse();
    // A strip held open by the focus does not outlive the window showing it.
    if (m_heldByFocus) {
        m_heldByFocus = false;
        setExpanded(false);
    }
    // Nothing animates off screen: the next show starts from where the state is.
    m_animation->stop();
    // Snaps the look to the final state, so a show after a hide in mid-animation does not start
    // halfway.
    applyProgress(m_expanded ? 1 : 0);
    QWidget::hideEvent(event);
}

void SnapGroupToolbarView::setExpanded(bool expanded) {
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    // The trigger stops taking the pointer once the strip is out, and the other way round;
    // both show while they give way to each other.
    m_strip->setAttribute(Qt::WA_TransparentForMouseEvents, !expanded);
    m_trigger->setAttribute(Qt::WA_TransparentForMouseEvents, expanded);
    m_animation->stop();
    // Starting from the current progress lets a reversal in mid-animation run back from where it
    // stands, not from an end.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(expanded ? 1.0 : 0.0);
    if (isVisible()) {
        applyProgress(m_progress);
        m_animation->start();
    } else {
        applyProgress(expanded ? 1 : 0);
    }
    if (expanded) {
        m_triggerHovered = false;
        // The strip's hover flag is read from the cursor position at once rather than waiting for
        // an Enter event.
        m_stripHovered = m_strip->rect().contains(m_strip->mapFromGlobal(QCursor::pos()));
        // The trigger is gone from under the pointer: unless the pointer is on the strip now,
        // its leaving counts.
        if (!m_stripHovered)
            scheduleCollapse();
    }
    Q_EMIT expandedChanged(expanded);
}

void SnapGroupToolbarView::applyProgress(double progress) {
    m_progress = progress;
    m_stripEffect->setLook(stripOpacity(), stripScale());
    m_triggerEffect->setLook(triggerOpacity(), triggerScale());
    // At rest only the one in force is there.
    m_strip->setVisible(progress > 0 || m_expanded);
    m_trigger->setVisible(progress < 1 || !m_expanded);
}

void SnapGroupToolbarView::scheduleCollapse() {
    cancelPendingCollapse();
    m_collapseTimer->start();
}

void SnapGroupToolbarView::cancelPendingCollapse() {
    m_collapseTimer->stop();
}

void SnapGroupToolbarView::collapseIfLeft() {
    // While any one holder is still in place the strip stays out; the timer's next start checks
    // again.
    if (m_triggerHovered || m_stripHovered || m_heldByFocus)
        return;
    setExpanded(false);
}

void SnapGroupToolbarView::openByKeys() {
    m_heldByFocus = true;
    cancelPendingCollapse();
    setExpanded(true);
    // Focus lands on the first button, and through focusChanged this sets m_heldByFocus again.
    m_edgeButtons.first()->setFocus(Qt::TabFocusReason);
}

void SnapGroupToolbarView::closeByKeys() {
    // The hover flags are cleared too; with the strip gone they would otherwise keep a later
    // collapseIfLeft from folding it.
    m_heldByFocus = false;
    m_triggerHovered = false;
    m_stripHovered = false;
    setExpanded(false);
    // The trigger shows again as the strip starts to go, so it can take the focus now.
    m_trigger->setFocus(Qt::TabFocusReason);
}

bool SnapGroupToolbarView::handleStripKey(QWidget* button, QKeyEvent* key) {
    const qsizetype index = m_edgeButtons.indexOf(button);
    // Keys act only while the strip is held by focus. For any other widget or state the key goes
    // on to Qt's normal handling.
    if (index < 0 || !m_heldByFocus)
        return false;
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    int step = 0;
    switch (key->key()) {
        case Qt::Key_Escape:
            if (modifiers != Qt::NoModifier)
                return false;
            closeByKeys();
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Right:
        case Qt::Key_Down:
            // Tab moves only without modifiers. Backtab moves back whatever modifiers come with
            // it, since Shift+Tab arrives as Backtab with Shift held.
            step = modifiers == Qt::NoModifier ? 1 : 0;
            break;
        case Qt::Key_Backtab:
            step = -1;
            break;
        case Qt::Key_Left:
        case Qt::Key_Up:
            step = modifiers == Qt::NoModifier ? -1 : 0;
            break;
        default:
            break;
    }
    if (step == 0)
        return false;
    // Round the four buttons, as in a menu: Escape is the way out.
    const qsizetype count = m_edgeButtons.size();
    // Adding count before the modulo keeps a negative step in range. From index 0 with step -1 and
    // 4 buttons, (0 - 1 + 4) % 4 = 3, the last button.
    m_edgeButtons[(index + step + count) % count]->setFocus(Qt::TabFocusReason);
    return true;
}

/*
 * Keeps a register of conversation text views, each under an id with an order, and runs one mouse
 * selection that can span several of them. A press reaches trackSelection either from a view
 * itself or, in the list's empty space, through an application-wide event filter that picks the
 * nearest view. While m_tracking holds the drag, each move, wheel turn and auto-scroll tick
 * resolves the pointer to a view and character index, and applySelection sets every registered
 * view's range from the anchor to that point. The release ends the drag and, for a click on a link
 * that did not move, opens the link. combinedSelectedText later gathers all the views' selections
 * into one string for copying.
 */
#include "markdown/selection/ConversationTextSelectionCoordinator.h"

#include "markdown/selection/ConversationSelectableTextView.h"
#include "platform/xdg/XdgUrlOpener.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// How far beyond a view a pointer still counts as on it.
constexpr qreal horizontalReach = 28;
constexpr qreal verticalReach = 10;
// A press needs this much movement (in either direction) to count as a drag.
constexpr int dragThreshold = 2;
// Distance from a resizable window's edge within which presses belong to the window.
constexpr int windowEdgeMargin = 5;
// The auto-scroll zone at the top and bottom of the list, and the step limits.
constexpr qreal autoScrollZone = 28;
constexpr int minimumScrollStep = 4;
constexpr int maximumScrollStep = 22;
// The auto-scroll timer's interval during a drag, about 62 ticks a second.
constexpr int trackingTickMs = 16;

// A view's selection counts only when it is non-empty and lies inside its text: (3, 0) and a
// location of -1 both fail.
bool isValidSelection(const ConversationSelectableTextView* view) {
    const auto [location, length] = view->selectedRange();
    return location >= 0 && length >= 1 && location + length <= view->textLength();
}

// A window whose minimum and maximum sizes are equal cannot be resized, so it has no edge band to
// leave to the window.
bool isResizable(const QWidget* window) {
    return window->minimumSize() != window->maximumSize();
}

// The comparisons are strict: in a window 800 wide, x from 0 to 4 and from 796 up counts as the
// edge.
bool isNearWindowEdge(const QWidget* window, const QPoint& point) {
    return point.x() < windowEdgeMargin || point.x() > window->width() - windowEdgeMargin ||
           point.y() < windowEdgeMargin || point.y() > window->height() - windowEdgeMargin;
}

}  // namespace

// The timer belongs to the coordinator; trackSelection starts it and finishTracking stops it, so
// it ticks only during a drag.
ConversationTextSelectionCoordinator::ConversationTextSelectionCoordinator(QObject* parent)
    : QObject(parent), m_autoScrollTimer(new QTimer(this)) {
    m_autoScrollTimer->setInterval(trackingTickMs);
    connect(m_autoScrollTimer, &QTimer::timeout, this, &ConversationTextSelectionCoordinator::autoScrollTick);
}

// Takes the application-wide filter off before the coordinator goes.
ConversationTextSelectionCoordinator::~ConversationTextSelectionCoordinator() {
    removeEmptyAreaMonitor();
}

// A view with an empty id is never registered, so it takes no part in cross-view selection or in
// the empty-area presses.
void ConversationTextSelectionCoordinator::registerView(ConversationSelectableTextView* view, const QString& id,
                                                        int order) {
    if (id.isEmpty())
        return;
    m_segments.insert(id, SegmentEntry{view, id, order});
    installEmptyAreaMonitorIfNeeded();
}

// The entry is erased only while it still points at this same view, so a view that now holds the
// id is not dropped when an earlier holder unregisters. The filter comes off once no live view
// remains.
void ConversationTextSelectionCoordinator::unregisterView(const QString& id, ConversationSelectableTextView* view) {
    const auto it = m_segments.find(id);
    if (it == m_segments.end())
        return;
    if (it->object && it->object == view)
        m_segments.erase(it);
    if (!hasLiveFragment())
        removeEmptyAreaMonitor();
}

// Entries whose view is gone are left out, so callers may use each entry's object; ties in order
// fall back to the id, which keeps the sequence stable.
QList<ConversationTextSelectionCoordinator::SegmentEntry> ConversationTextSelectionCoordinator::orderedEntries() const {
    QList<SegmentEntry> entries;
    for (const SegmentEntry& entry : m_segments) {
        if (entry.object)
            entries.append(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const SegmentEntry& a, const SegmentEntry& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
    });
    return entries;
}

bool ConversationTextSelectionCoordinator::hasLiveFragment() const {
    return std::any_of(m_segments.cbegin(), m_segments.cend(), [](const SegmentEntry& e) { return bool(e.object); });
}

// The filter sits on the whole application so presses outside every view still reach the
// coordinator; m_monitoring prevents a second install.
void ConversationTextSelectionCoordinator::installEmptyAreaMonitorIfNeeded() {
    if (m_monitoring || !qApp)
        return;
    qApp->installEventFilter(this);
    m_monitoring = true;
}

// While a drag is tracked the filter stays, since the drag's moves and release arrive through it;
// finishTracking tries again afterwards.
void ConversationTextSelectionCoordinator::removeEmptyAreaMonitor() {
    if (!m_monitoring || m_tracking)
        return;
    if (qApp)
        qApp->removeEventFilter(this);
    m_monitoring = false;
}

// Every hit test in the coordinator compares points and rectangles in this space, the view's
// top-level window coordinates.
QRectF ConversationTextSelectionCoordinator::windowRect(const QWidget* view) {
    return QRectF(QPointF(view->mapTo(view->window(), QPoint(0, 0))), QSizeF(view->size()));
}

// For example, a view at (100, 50) sized 200 by 40 reaches from x 72 to 328 and from y 40 to 100.
QRectF ConversationTextSelectionCoordinator::expandedRect(const QWidget* view) {
    return windowRect(view).adjusted(-horizontalReach, -verticalReach, horizontalReach, verticalReach);
}

// Zero inside the expanded rectangle; outside it, the vertical gap weighs 10000 times the
// horizontal one. A point 5 px left of one view and 2 px below another scores 5 and 20000, so the
// view level with the point wins.
double ConversationTextSelectionCoordinator::distanceScore(const QPoint& point, const SegmentEntry& entry) {
    if (!entry.object)
        return std::numeric_limits<double>::max();
    const QRectF rect = expandedRect(entry.object);
    const double dx = std::max({0.0, rect.left() - point.x(), point.x() - rect.right()});
    const double dy = std::max({0.0, rect.top() - point.y(), point.y() - rect.bottom()});
    return dx + 10000.0 * dy;
}

// Starts at the widget itself and returns the nearest scroll area up its parent chain, or null.
QAbstractScrollArea* ConversationTextSelectionCoordinator::enclosingScrollArea(QWidget* view) {
    for (QWidget* widget = view; widget; widget = widget->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
            return area;
    }
    return nullptr;
}

// A widget counts as a control when it or any ancestor is one of Qt's input classes, reports a
// button or link role or a press action to accessibility, or has "button" or "control" in its
// class name in any case. Presses on such widgets are left to them.
bool ConversationTextSelectionCoordinator::isInteractiveControl(QWidget* view) {
    for (QWidget* widget = view; widget; widget = widget->parentWidget()) {
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractSlider*>(widget) ||
            qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
            qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractItemView*>(widget) ||
            qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget))
            return true;
        if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget)) {
            const QAccessible::Role role = accessible->role();
            if (role == QAccessible::Button || role == QAccessible::PushButton || role == QAccessible::Link)
                return true;
            if (QAccessibleActionInterface* actions = accessible->actionInterface();
                actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
                return true;
        }
        const QString className = QString::fromLatin1(widget->metaObject()->className()).toLower();
        if (className.contains(u"button") || className.contains(u"control"))
            return true;
    }
    return false;
}

// Only mouse presses, moves, releases and wheel turns on widgets are looked at; returning true
// consumes the event.
bool ConversationTextSelectionCoordinator::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
        type != QEvent::Wheel)
        return false;
    if (!watched->isWidgetType())
        return false;
    // An event that travels up to parent widgets passes the application's filters again. (A press
    // and its release may share both the address and the millisecond: a quick click or a tap.)
    const auto* input = static_cast<QInputEvent*>(event);
    if (event == m_lastFilteredEvent && input->timestamp() == m_lastFilteredTimestamp && type == m_lastFilteredType)
        return false;
    m_lastFilteredEvent = event;
    m_lastFilteredTimestamp = input->timestamp();
    m_lastFilteredType = type;

    auto* receiver = static_cast<QWidget*>(watched);
    // While a drag is tracked, its moves and left-button release are consumed wherever they land,
    // so neither the views nor the list act on them.
    if (m_tracking) {
        if (type == QEvent::Wheel) {
            // The list scrolls as usual; the focus follows once it has.
            QTimer::singleShot(0, this, [this] {
                if (m_tracking) {
                    m_tracking->lastPointerY = currentPointer().y();
                    extendTo(currentPointer());
                }
            });
            return false;
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Presses and releases of other buttons pass through untouched; a second left press during
        // a drag also passes, at the final return.
        if (mouse->button() != Qt::LeftButton && type != QEvent::MouseMove)
            return false;
        // Mapped from the global position, since the receiver can be any widget under the pointer.
        const QPoint point =
            m_tracking->window ? m_tracking->window->mapFromGlobal(mouse->globalPosition().toPoint()) : QPoint();
        if (type == QEvent::MouseMove) {
            Tracking& tracking = *m_tracking;
            // With a threshold of 2, a press at (10, 10) moved to (11, 10) is still a click, to
            // (12, 10) a drag; once set, moved stays set.
            if (!tracking.moved && (std::abs(point.x() - tracking.pressPoint.x()) >= dragThreshold ||
                                    std::abs(point.y() - tracking.pressPoint.y()) >= dragThreshold))
                tracking.moved = true;
            tracking.lastPointerY = point.y();
            // Scrolls on every move as well as on each timer tick.
            autoScroll(tracking.scrollArea, point.y());
            extendTo(point);
            return true;
        }
        if (type == QEvent::MouseButtonRelease) {
            finishTracking(point);
            return true;
        }
        return false;
    }
    // Outside a drag only left presses matter; a press that starts a selection is consumed, every
    // other one passes on.
    if (type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            return handleEmptyAreaMouseDown(receiver, mouse);
    }
    return false;
}

// When the press only clears the selection it passes on (false) to the widget under it, so buttons
// still work.
bool ConversationTextSelectionCoordinator::handleEmptyAreaMouseDown(QWidget* receiver, QMouseEvent* event) {
    QWidget* window = receiver->window();
    const QPoint point = receiver->mapTo(window, event->position().toPoint());
    if (shouldClearSelection(window, point)) {
        clearAllSelections();
        return false;
    }
    return beginSelectionFromEmptyArea(window, point);
}

// Clears only when some view holds a selection and the press lands outside every view, or in a
// window other than the list's. With a selection present, an empty-area press therefore only
// clears it and starts nothing; a press inside a view is left to that view.
bool ConversationTextSelectionCoordinator::shouldClearSelection(QWidget* window, const QPoint& point) const {
    if (m_tracking)
        return false;
    const QList<SegmentEntry> entries = orderedEntries();
    if (std::none_of(entries.cbegin(), entries.cend(),
                     [](const SegmentEntry& entry) { return isValidSelection(entry.object); }))
        return false;
    if (!window)
        return false;
    QAbstractScrollArea* area = nullptr;
    for (const SegmentEntry& entry : entries) {
        if ((area = enclosingScrollArea(entry.object)))
            break;
    }
    if (!area || area->window() != window)
        return true;
    return std::none_of(entries.cbegin(), entries.cend(), [&](const SegmentEntry& entry) {
        return entry.object->window() == window && windowRect(entry.object).contains(point);
    });
}

// The list's scroll area is the first one found above a registered view. A drag starts only from a
// press inside it, outside a resizable window's edge band and not on a view or a control.
bool ConversationTextSelectionCoordinator::beginSelectionFromEmptyArea(QWidget* window, const QPoint& point) {
    if (m_tracking)
        return false;
    QAbstractScrollArea* area = nullptr;
    for (const SegmentEntry& entry : orderedEntries()) {
        if ((area = enclosingScrollArea(entry.object)))
            break;
    }
    if (!area || area->window() != window)
        return false;
    if (isResizable(window) && isNearWindowEdge(window, point))
        return false;
    if (!windowRect(area).contains(point))
        return false;
    if (QWidget* hit = window->childAt(point)) {
        if (qobject_cast<ConversationSelectableTextView*>(hit) || isInteractiveControl(hit))
            return false;
    }
    return beginSelectionFromNearestFragment(window, point);
}

// A point inside a view is that view's own press. Otherwise the nearest view takes the focus, so
// the keys and Ctrl+C act on it, and the drag starts there with no link.
bool ConversationTextSelectionCoordinator::beginSelectionFromNearestFragment(QWidget* window, const QPoint& point) {
    if (m_tracking)
        return false;
    const QList<SegmentEntry> entries = orderedEntries();
    for (const SegmentEntry& entry : entries) {
        if (entry.object->window() == window && windowRect(entry.object).contains(point))
            return false;
    }
    if (entries.isEmpty())
        return false;
    const SegmentEntry* best = nullptr;
    double bestScore = std::numeric_limits<double>::infinity();
    for (const SegmentEntry& entry : entries) {
        const double score = distanceScore(point, entry);
        if (score < bestScore) {
            best = &entry;
            bestScore = score;
        }
    }
    if (!best || !best->object)
        return false;
    best->object->setFocus(Qt::MouseFocusReason);
    return trackSelection(best->object, point, true, best->id);
}

// The preferred id is the one passed, else the view's preferred id, else its own id. The anchor is
// resolved with initial set, so every view is a candidate; a link is kept only for a press on a
// view, to open on a release that did not move.
bool ConversationTextSelectionCoordinator::trackSelection(ConversationSelectableTextView* view,
                                                          const QPoint& windowPoint, bool startedInEmptyArea,
                                                          const std::optional<QString>& preferredID) {
    if (m_tracking || !view || !view->window())
        return false;
    const QString preferred = preferredID.value_or(view->preferredSelectionID().value_or(view->selectionID()));
    const std::optional<SelectionPoint> anchor =
        resolveSelectionPoint(windowPoint, preferred, std::nullopt, windowPoint, true);
    if (!anchor)
        return false;
    Tracking tracking;
    tracking.view = view;
    tracking.window = view->window();
    tracking.scrollArea = enclosingScrollArea(view);
    tracking.preferredID = preferred;
    tracking.anchor = *anchor;
    tracking.pressPoint = windowPoint;
    tracking.lastPointerY = windowPoint.y();
    if (!startedInEmptyArea)
        tracking.link = view->linkValue(windowPoint);
    m_tracking = tracking;
    // A collapsed selection at the anchor, which empties every other view's selection at once.
    applySelection(*anchor, *anchor);
    installEmptyAreaMonitorIfNeeded();
    m_autoScrollTimer->start();
    return true;
}

void ConversationTextSelectionCoordinator::extendTo(const QPoint& point) {
    if (!m_tracking)
        return;
    const std::optional<SelectionPoint> focus =
        resolveSelectionPoint(point, m_tracking->preferredID, m_tracking->anchor, m_tracking->pressPoint, false);
    if (focus)
        applySelection(m_tracking->anchor, *focus);
}

// The tracking is copied before it is reset, for the link check below. A release that resolves to
// no text falls back to the anchor, leaving an empty selection.
void ConversationTextSelectionCoordinator::finishTracking(const QPoint& point) {
    if (!m_tracking)
        return;
    const Tracking tracking = *m_tracking;
    const std::optional<SelectionPoint> focus =
        resolveSelectionPoint(point, tracking.preferredID, tracking.anchor, tracking.pressPoint, false);
    applySelection(tracking.anchor, focus.value_or(tracking.anchor));
    m_tracking.reset();
    m_autoScrollTimer->stop();
    if (!tracking.moved && tracking.link) {
        openLink(*tracking.link);
        clearAllSelections();
    }
    if (!hasLiveFragment())
        removeEmptyAreaMonitor();
}

// The live cursor position in the tracked window's coordinates, for updates that come without a
// mouse event.
QPoint ConversationTextSelectionCoordinator::currentPointer() const {
    return m_tracking && m_tracking->window ? m_tracking->window->mapFromGlobal(QCursor::pos()) : QPoint();
}

// Only when the tick actually scrolled is the selection extended, since the text then moved under
// a pointer that may stand still.
void ConversationTextSelectionCoordinator::autoScrollTick() {
    if (!m_tracking)
        return;
    if (autoScroll(m_tracking->scrollArea, m_tracking->lastPointerY)) {
        const QPoint point = currentPointer();
        m_tracking->lastPointerY = point.y();
        extendTo(point);
    }
}

// The preferred view wins while the point is within its expanded rectangle; otherwise the nearest
// candidate by distanceScore is used. Null only when no view is registered or none qualifies.
std::optional<ConversationTextSelectionCoordinator::SelectionPoint>
ConversationTextSelectionCoordinator::resolveSelectionPoint(const QPoint& point,
                                                            const std::optional<QString>& preferredID,
                                                            const std::optional<SelectionPoint>& anchor,
                                                            const QPoint& pressPoint, bool initial) const {
    const QList<SegmentEntry> entries = orderedEntries();
    if (entries.isEmpty())
        return std::nullopt;
    if (preferredID) {
        const auto it = std::find_if(entries.cbegin(), entries.cend(),
                                     [&](const SegmentEntry& entry) { return entry.id == *preferredID; });
        if (it != entries.cend() && it->object && expandedRect(it->object).contains(point))
            return SelectionPoint{it->id, it->order, it->object->characterIndex(point)};
    }
    const QList<SegmentEntry> candidates = candidateEntries(entries, anchor, pressPoint, point, initial);
    const SegmentEntry* best = nullptr;
    double bestScore = std::numeric_limits<double>::infinity();
    for (const SegmentEntry& entry : candidates) {
        const double score = distanceScore(point, entry);
        if (score < bestScore) {
            best = &entry;
            bestScore = score;
        }
    }
    if (!best || !best->object)
        return std::nullopt;
    return SelectionPoint{best->id, best->order, best->object->characterIndex(point)};
}

// Once a drag leaves a 2 px band around the press vertically, only one view qualifies: from the
// anchor's view, the walk steps one view on per gap whose middle the pointer has passed. With the
// anchor view's bottom at 200 and the next view's top at 220, y 210 reaches the next. The
// direction is measured from the press, not from the last move.
QList<ConversationTextSelectionCoordinator::SegmentEntry> ConversationTextSelectionCoordinator::candidateEntries(
    const QList<SegmentEntry>& entries, const std::optional<SelectionPoint>& anchor, const QPoint& pressPoint,
    const QPoint& point, bool initial) const {
    if (!anchor || initial)
        return entries;
    const int dy = point.y() - pressPoint.y();
    if (std::abs(dy) < dragThreshold)
        return entries;
    const bool below = dy > 0;  // y grows downward
    const auto start = std::find_if(entries.cbegin(), entries.cend(),
                                    [&](const SegmentEntry& entry) { return entry.order == anchor->order; });
    // The anchor's view has gone: views on the drag's side of its order qualify, or every view
    // when none is there.
    if (start == entries.cend()) {
        QList<SegmentEntry> sided;
        for (const SegmentEntry& entry : entries) {
            if (below ? entry.order >= anchor->order : entry.order <= anchor->order)
                sided.append(entry);
        }
        return sided.isEmpty() ? entries : sided;
    }
    qsizetype current = start - entries.cbegin();
    // Step to the next text as soon as the pointer passes the middle of the gap between them.
    for (qsizetype next = current + (below ? 1 : -1); next >= 0 && next < entries.size(); next += below ? 1 : -1) {
        if (!entries[next].object || !entries[current].object)
            continue;
        const QRectF here = windowRect(entries[current].object);
        const QRectF there = windowRect(entries[next].object);
        const bool passed =
            below ? point.y() >= (here.bottom() + there.top()) / 2 : point.y() <= (there.bottom() + here.top()) / 2;
        if (!passed)
            break;
        current = next;
    }
    return {entries[current]};
}

// The lower-ordered point starts the selection. For an anchor at order 2 index 5 and a focus at
// order 4 index 3, view 2 selects from 5 to its end, view 3 whole and view 4 from 0 to 3, and all
// others are emptied. Within one view the range runs between the two indexes either way round.
void ConversationTextSelectionCoordinator::applySelection(const SelectionPoint& anchor, const SelectionPoint& focus) {
    const bool anchorFirst = anchor.order <= focus.order;
    const SelectionPoint& start = anchorFirst ? anchor : focus;
    const SelectionPoint& end = anchorFirst ? focus : anchor;
    const bool oneFragment = anchor.order == focus.order;
    for (const SegmentEntry& entry : orderedEntries()) {
        ConversationSelectableTextView* view = entry.object;
        const int g = entry.order;
        const qsizetype length = view->textLength();
        qsizetype location = 0;
        qsizetype count = 0;
        if (oneFragment && g == anchor.order) {
            location = std::min(anchor.index, focus.index);
            count = std::abs(anchor.index - focus.index);
        } else if (g < start.order || g > end.order) {
            location = 0;
            count = 0;
        } else if (g == start.order) {
            // Indexes are clamped to the view's current length, since texts can change during a
            // drag.
            location = std::clamp<qsizetype>(start.index, 0, length);
            count = length - location;
        } else {
            location = 0;
            count = g == end.order ? std::clamp<qsizetype>(end.index, 0, length) : length;
        }
        view->setSelectedRange(location, count);
    }
}

// Empties every live view's selection, for instance after a link opens or on a clearing press.
void ConversationTextSelectionCoordinator::clearAllSelections() {
    for (const SegmentEntry& entry : orderedEntries())
        entry.object->setSelectedRange(0, 0);
}

// True only when the bar moved. The zone is 28 px inside the viewport's top and bottom, and the
// step is the overshoot held between 4 and 22. With the viewport's bottom at 600, y 590 scrolls 18
// down, y 700 scrolls 22, and y 574 scrolls 4.
bool ConversationTextSelectionCoordinator::autoScroll(QAbstractScrollArea* scrollArea, int pointerY) const {
    if (!scrollArea || !scrollArea->viewport())
        return false;
    const QRectF clip = windowRect(scrollArea->viewport());
    bool bottomZone = false;
    qreal overshoot = 0;
    if (pointerY > clip.bottom() - autoScrollZone) {
        bottomZone = true;
        overshoot = pointerY - (clip.bottom() - autoScrollZone);
    } else if (pointerY < clip.top() + autoScrollZone) {
        overshoot = clip.top() + autoScrollZone - pointerY;
    } else {
        return false;
    }
    QScrollBar* bar = scrollArea->verticalScrollBar();
    const int largest = std::max(bar->maximum(), 0);
    if (largest == 0)
        return false;
    const int step =
        overshoot < minimumScrollStep ? minimumScrollStep : int(std::min<qreal>(overshoot, maximumScrollStep));
    const int value = std::clamp(bar->value() + (bottomZone ? step : -step), 0, largest);
    if (value == bar->value())
        return false;
    bar->setValue(value);
    return true;
}

// Each view with a valid selection gives that slice of its string(), in view order, and the slices
// are joined by a blank line and trimmed. Nothing, or only whitespace, gives nullopt.
std::optional<QString> ConversationTextSelectionCoordinator::combinedSelectedText() const {
    QStringList chunks;
    for (const SegmentEntry& entry : orderedEntries()) {
        if (!isValidSelection(entry.object))
            continue;
        const auto [location, length] = entry.object->selectedRange();
        chunks.append(entry.object->string().mid(location, length));
    }
    const QString text = chunks.join(QStringLiteral("\n\n")).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Only URLs that parse in strict mode and use http, https or mailto are handed to XdgUrlOpener,
// whose result is returned; anything else gives false.
bool ConversationTextSelectionCoordinator::openLink(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https" && scheme != u"mailto"))
        return false;
    return XdgUrlOpener::open(url);
}

#include "ui_kit/VirtualRowList.h"

#include "ui_kit/AccessibleRole.h"
#include "ui_kit/KeyboardFocus.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace {

// Rows kept hidden for reuse once they left the view; the rest are deleted.
constexpr int kSparePoolRows = 16;

const char* const rowListViewportProperty = "zumvelRowListViewport";

// The rows hold the viewport: it reads as a list of the rows shown, top to bottom, under the
// list's name. Pooled rows are hidden and left out.
class RowListAccessible : public QAccessibleWidget {
public:
    explicit RowListAccessible(QWidget* viewport) : QAccessibleWidget(viewport, QAccessible::List) {}

    QList<QWidget*> rows() const {
        QList<QWidget*> rows;
        for (QObject* child : widget()->children())
            if (child->isWidgetType() && !static_cast<QWidget*>(child)->isHidden())
                rows.append(static_cast<QWidget*>(child));
        std::stable_sort(rows.begin(), rows.end(), [](const QWidget* a, const QWidget* b) { return a->y() < b->y(); });
        return rows;
    }

    int childCount() const override { return int(rows().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> shown = rows();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() ? int(rows().indexOf(child->object())) : -1;
    }

    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty() && widget()->parentWidget())
            text = widget()->parentWidget()->accessibleName();
        return text;
    }
};

QAccessibleInterface* rowListFactory(const QString&, QObject* object) {
    if (object && object->isWidgetType() && VirtualRowList::isRowListViewport(object))
        return new RowListAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

VirtualRowList::VirtualRowList(Delegate& delegate, QWidget* parent)
    : QAbstractScrollArea(parent), m_delegate(delegate) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Tab reaches the rows through the list; a click on a row (a right click for its menu, say)
    // takes the keyboard from nowhere, as a click on a button does not.
    setFocusPolicy(Qt::TabFocus);
    static const bool readsAsList = [] {
        QAccessible::installFactory(rowListFactory);
        return true;
    }();
    Q_UNUSED(readsAsList);
    viewport()->setProperty(rowListViewportProperty, true);
    verticalScrollBar()->setSingleStep(20);
    m_measureTimer.setSingleShot(true);
    connect(&m_measureTimer, &QTimer::timeout, this, &VirtualRowList::measureSlice);
    computeTops();
}

VirtualRowList::~VirtualRowList() = default;

bool VirtualRowList::isRowListViewport(const QObject* object) {
    return object && object->property(rowListViewportProperty).toBool();
}

void VirtualRowList::setPadding(const QMargins& padding) {
    if (padding == m_padding)
        return;
    m_padding = padding;
    m_heightsWidth = -1;  // the row width may have changed
    layoutRows();
}

void VirtualRowList::setSpacing(int spacing) {
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    computeTops();
    layoutRows();
}

int VirtualRowList::rowWidth() const {
    return std::max(1, viewport()->width() - m_padding.left() - m_padding.right());
}

void VirtualRowList::guess(int index) {
    Entry& entry = m_entries.data()[index];
    if (entry.exact)
        ++m_inexactCount;
    entry.exact = false;
    entry.measure = m_delegate.measureRow(index, false);
    entry.height = m_delegate.rowHeight(entry.measure, rowWidth());
}

std::optional<qreal> VirtualRowList::exactMeasure(int index) const {
    if (index < 0 || index >= m_entries.size() || !m_entries.at(index).exact)
        return std::nullopt;
    return m_entries.at(index).measure;
}

bool VirtualRowList::measureExactly(int index) {
    Entry& entry = m_entries.data()[index];
    if (entry.exact)
        return false;
    entry.exact = true;
    --m_inexactCount;
    entry.measure = m_delegate.measureRow(index, true);
    const int height = m_delegate.rowHeight(entry.measure, rowWidth());
    if (height == entry.height)
        return false;
    entry.height = height;
    return true;
}

void VirtualRowList::setRows(const QList<QUuid>& keys, const QSet<QUuid>& changed) {
    setRows(
        int(keys.size()), [&keys](int index) { return keys.at(index); },
        [&](int, int index) { return !changed.contains(keys.at(index)); });
}

void VirtualRowList::adoptEntries(int first, int oldCount, QList<Entry>&& entries, const QList<int>& fresh,
                                  int inexact) {
    // A keyboard user who removes the focused row (a deletion) goes on from the row that takes
    // its place, the next one, or the one before it when it was the last; the focus would
    // otherwise fall back to the list, or down the window's tab chain.
    const auto focusedRow = m_keyOfRow.constFind(window()->focusWidget());
    const QUuid focusedKey = focusedRow == m_keyOfRow.cend() ? QUuid() : *focusedRow;
    const int focusedIndex = focusedKey.isNull() ? -1 : indexOf(focusedKey);
    // The old rows between the unchanged ends leave, the new ones take their place; the rows
    // after them only shift.
    for (int index = first; index < first + oldCount; ++index) {
        if (!m_entries.at(index).exact)
            --m_inexactCount;
    }
    const int newCount = int(entries.size());
    if (first == 0 && oldCount == m_entries.size()) {
        m_entries = std::move(entries);
    } else {
        if (newCount > oldCount)
            m_entries.insert(first + oldCount, newCount - oldCount, Entry{});
        else if (newCount < oldCount)
            m_entries.remove(first + newCount, oldCount - newCount);
        std::copy(entries.cbegin(), entries.cend(), m_entries.begin() + first);
    }
    m_inexactCount += inexact;
    const int width = rowWidth();
    Entry* entry = m_entries.data();
    for (const int index : fresh) {
        // Guessed: the entry counted as exact until here.
        entry[index].exact = false;
        entry[index].measure = m_delegate.measureRow(index, false);
        entry[index].height = m_delegate.rowHeight(entry[index].measure, width);
    }
    m_inexactCount += int(fresh.size());
    m_indexValid = false;
    m_measureCursor = 0;
    computeTops(first);
    layoutRows();
    if (focusedIndex >= 0 && !m_entries.isEmpty() && indexOf(focusedKey) < 0)
        focusRowAfterRemoval(std::min(focusedIndex, int(m_entries.size()) - 1));
}

QWidget* VirtualRowList::rowBroughtIntoView(int index) {
    const QRect rect = rowRect(index);
    const int offset = scrollOffset();
    if (rect.top() < offset || rect.bottom() >= offset + viewport()->height()) {
        setScrollOffset(rect.top() < offset ? rect.top() - m_padding.top()
                                            : rect.bottom() + 1 + m_padding.bottom() - viewport()->height());
        layoutRows();
    }
    return m_shown.value(m_entries.at(index).key);
}

void VirtualRowList::focusRowAfterRemoval(int index) {
    QWidget* row = m_shown.value(m_entries.at(index).key);
    if (!row)  // out of the built rows (other rows left with it)
        row = rowBroughtIntoView(index);
    if (row && row->focusPolicy() != Qt::NoFocus)
        row->setFocus(Qt::OtherFocusReason);
}

int VirtualRowList::indexInView(bool last) const {
    const int offset = scrollOffset();
    int index = 0;
    while (index + 1 < m_entries.size() && m_tops[index] + m_entries[index].height <= offset)
        ++index;
    if (last) {
        const int bottom = offset + viewport()->height();
        while (index + 1 < m_entries.size() && m_tops[index + 1] < bottom)
            ++index;
    }
    return index;
}

bool VirtualRowList::focusRow(int index, Qt::FocusReason reason) {
    QWidget* row = index >= 0 && index < m_entries.size() ? rowBroughtIntoView(index) : nullptr;
    if (!row || !(row->focusPolicy() & Qt::TabFocus))
        return false;
    const bool moving = std::exchange(m_movingFocus, true);
    row->setFocus(reason);
    m_movingFocus = moving;
    return true;
}

int VirtualRowList::entryIndex() const {
    if (const int last = m_keysWereOn.isNull() ? -1 : indexOf(m_keysWereOn); last >= 0)
        return last;
    const int first = indexInView(false);
    const int lastInView = indexInView(true);
    for (int index = first; index <= lastInView; ++index) {
        const QWidget* row = m_shown.value(m_entries.at(index).key);
        if (row && AccessibleRole::isCurrent(row))
            return index;
    }
    return first;
}

void VirtualRowList::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The list draws no focus of its own, so a Tab that lands on it goes on at once to its row,
    // and past the list when it has none.
    const bool next = event->reason() == Qt::TabFocusReason;
    if (!next && event->reason() != Qt::BacktabFocusReason)
        return;
    if (!m_entries.isEmpty() && focusRow(entryIndex(), event->reason()))
        return;
    QAbstractScrollArea::focusNextPrevChild(next);
}

bool VirtualRowList::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn: {
            auto* row = static_cast<QWidget*>(watched);
            const int index = indexOfRow(row);
            if (index < 0)
                break;
            // Shift+Tab from after the list reaches whichever row widget comes last in the
            // window's chain; the keyboard goes on from the list's own stop instead.
            if (!m_movingFocus && static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason) {
                const int entry = entryIndex();
                if (entry != index && focusRow(entry, Qt::BacktabFocusReason))
                    break;
            }
            m_keysWereOn = m_entries.at(index).key;
            break;
        }
        case QEvent::KeyPress:
            if (indexOfRow(static_cast<QWidget*>(watched)) >= 0 &&
                moveBetweenRows(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event)))
                return true;
            break;
        default:
            break;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool VirtualRowList::moveBetweenRows(QWidget* row, const QKeyEvent* key) {
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // A button takes Left and Right for Tab, out of the list too; in a list of rows they do nothing.
    if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)
        return true;
    const int index = indexOfRow(row);
    const std::optional<int> target = KeyboardFocus::rowForKey(key->key(), index, int(m_entries.size()));
    if (!target)
        return false;
    if (*target != index)
        focusRow(*target, Qt::OtherFocusReason);
    return true;
}

bool VirtualRowList::focusNextPrevChild(bool next) {
    // The rows are one stop: Tab from any of them goes to the nearest control before or after
    // the list. (Row widgets are made as the list scrolls, so their place in the window's chain
    // says nothing about the order of the items anyway.)
    QWidget* focused = QApplication::focusWidget();
    if (focused != this && indexOfRow(focused) < 0)
        return QAbstractScrollArea::focusNextPrevChild(next);
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    if (QWidget* neighbour = KeyboardFocus::neighbourOutside(this, next)) {
        neighbour->setFocus(reason);
        return true;
    }
    // Nothing else in the window takes the keys: the keyboard stays in the list.
    return !m_entries.isEmpty() && focusRow(entryIndex(), reason);
}

void VirtualRowList::refreshRows(const QList<QUuid>& keys) {
    bool any = false;
    for (const QUuid& key : keys) {
        if (m_shown.contains(key)) {
            m_dirty.insert(key);
            any = true;
        }
    }
    if (any)
        layoutRows();
}

void VirtualRowList::refreshSelection(const std::optional<QUuid>& before, const std::optional<QUuid>& after) {
    if (before == after)
        return;
    QList<QUuid> touched;
    if (before)
        touched.append(*before);
    if (after)
        touched.append(*after);
    refreshRows(touched);
}

void VirtualRowList::refreshAllRows(bool remeasure) {
    if (remeasure) {
        for (int i = 0; i < m_entries.size(); ++i)
            guess(i);
        m_measureCursor = 0;
        computeTops();
    }
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it)
        m_dirty.insert(it.key());
    layoutRows();
}

int VirtualRowList::indexOf(const QUuid& key) const {
    if (!m_indexValid) {
        m_index.clear();
        m_index.reserve(m_entries.size());
        for (int i = 0; i < m_entries.size(); ++i)
            m_index.insert(m_entries.at(i).key, i);
        m_indexValid = true;
    }
    return m_index.value(key, -1);
}

QList<QWidget*> VirtualRowList::builtRows() const {
    QList<std::pair<int, QWidget*>> rows;
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it)
        rows.append({indexOf(it.key()), it.value()});
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QWidget*> result;
    for (const auto& row : std::as_const(rows))
        result.append(row.second);
    return result;
}

std::optional<QUuid> VirtualRowList::keyOf(const QWidget* row) const {
    const auto found = m_keyOfRow.constFind(row);
    if (found == m_keyOfRow.cend())
        return std::nullopt;
    return *found;
}

int VirtualRowList::indexOfRow(const QWidget* row) const {
    const auto found = m_keyOfRow.constFind(row);
    return found == m_keyOfRow.cend() ? -1 : indexOf(*found);
}

QRect VirtualRowList::rowRect(int index) const {
    if (index < 0 || index >= m_entries.size())
        return {};
    return {m_padding.left(), m_tops[index], rowWidth(), m_entries[index].height};
}

int VirtualRowList::scrollOffset() const {
    return verticalScrollBar()->value();
}

void VirtualRowList::setScrollOffset(int offset) {
    verticalScrollBar()->setValue(offset);
}

void VirtualRowList::computeTops(int from) {
    // The tops before `from` stand.
    const qsizetype count = m_entries.size();
    m_tops.resize(count);
    const Entry* entry = m_entries.constData();
    int* top = m_tops.data();
    from = std::clamp<int>(from, 0, int(count));
    int y = from == 0 ? m_padding.top() : top[from - 1] + entry[from - 1].height + m_spacing;
    for (qsizetype i = from; i < count; ++i) {
        top[i] = y;
        y += entry[i].height + m_spacing;
    }
    m_contentHeight = (count > 0 ? y - m_spacing : y) + m_padding.bottom();
}

void VirtualRowList::updateScrollRange() {
    const int page = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(std::max(page, 1));
    m_settingOffset = true;
    bar->setRange(0, std::max(0, m_contentHeight - page));
    m_settingOffset = false;
}

std::pair<int, int> VirtualRowList::windowRange() const {
    if (m_entries.isEmpty())
        return {0, -1};
    const int viewportHeight = viewport()->height();
    const int margin = int(buildMargin * std::max(viewportHeight, 1));
    const int top = scrollOffset() - margin;
    const int bottom = scrollOffset() + viewportHeight + margin;
    // The first row whose bottom lies below the window's top, the last whose top lies above its bottom.
    int first = int(std::upper_bound(m_tops.cbegin(), m_tops.cend(), top) - m_tops.cbegin()) - 1;
    first = std::max(first, 0);
    if (m_tops.at(first) + m_entries.at(first).height <= top && first + 1 < m_entries.size())
        ++first;
    const int last = int(std::lower_bound(m_tops.cbegin(), m_tops.cend(), bottom) - m_tops.cbegin()) - 1;
    return {first, std::max(last, first)};
}

VirtualRowList::Anchor VirtualRowList::captureAnchor() const {
    Anchor anchor;
    const int offset = scrollOffset();
    anchor.atEnd = offset > 0 && offset == verticalScrollBar()->maximum();
    if (m_entries.isEmpty())
        return anchor;
    anchor.index = int(std::upper_bound(m_tops.cbegin(), m_tops.cend(), offset) - m_tops.cbegin()) - 1;
    anchor.index = std::max(anchor.index, 0);
    anchor.delta = m_tops.at(anchor.index) - offset;
    return anchor;
}

void VirtualRowList::restoreAnchor(const Anchor& anchor) {
    // When rows above the view change height, the row at its top stays where it is; a view at
    // the end of the list stays at the end.
    int wanted = scrollOffset();
    if (anchor.atEnd)
        wanted = verticalScrollBar()->maximum();
    else if (anchor.index >= 0 && anchor.index < m_tops.size())
        wanted = m_tops.at(anchor.index) - anchor.delta;
    if (wanted == scrollOffset())
        return;
    m_settingOffset = true;
    verticalScrollBar()->setValue(wanted);
    m_settingOffset = false;
}

void VirtualRowList::layoutRows() {
    if (m_inLayout)
        return;
    m_inLayout = true;
    const int width = rowWidth();
    if (width != m_heightsWidth) {
        m_heightsWidth = width;
        Entry* entry = m_entries.data();
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            entry[i].height = m_delegate.rowHeight(entry[i].measure, width);
        const Anchor anchor = captureAnchor();
        computeTops();
        updateScrollRange();
        restoreAnchor(anchor);
    }
    updateScrollRange();
    // Rows about to show are measured exactly first; that may change what lies in the window.
    std::pair<int, int> window = windowRange();
    for (int pass = 0; pass < 8; ++pass) {
        const Anchor anchor = captureAnchor();
        bool changed = false;
        for (int i = window.first; i <= window.second; ++i)
            changed = measureExactly(i) || changed;
        if (!changed)
            break;
        computeTops();
        updateScrollRange();
        restoreAnchor(anchor);
        window = windowRange();
    }
    placeRows(window.first, window.second);
    m_inLayout = false;
    scheduleMeasuring(measureDelayMs);
}

void VirtualRowList::placeRows(int first, int last) {
    const int offset = scrollOffset();
    const int width = rowWidth();
    QHash<QUuid, QWidget*> shown;
    shown.reserve(std::max(0, last - first + 1));
    QList<int> unbuilt;
    for (int i = first; i <= last; ++i) {
        const QUuid& key = m_entries[i].key;
        if (QWidget* row = m_shown.take(key))
            shown.insert(key, row);
        else
            unbuilt.append(i);
    }
    for (QWidget* row : std::as_const(m_shown))
        releaseRow(row);
    m_shown = std::move(shown);
    QList<QWidget*> appearing;
    for (int i : std::as_const(unbuilt)) {
        QWidget* row = acquireRow();
        m_shown.insert(m_entries[i].key, row);
        m_keyOfRow.insert(row, m_entries[i].key);
        m_dirty.insert(m_entries[i].key);
        appearing.append(row);
    }
    for (int i = first; i <= last && !m_entries.isEmpty(); ++i) {
        const Entry& entry = m_entries[i];
        QWidget* row = m_shown.value(entry.key);
        // Placed first, so a row is filled at its own width (a new row has another one).
        row->setGeometry(m_padding.left(), m_tops[i] - offset, width, entry.height);
        if (m_dirty.remove(entry.key)) {
            ++m_bindCount;
            m_delegate.bindRow(row, i);
        }
    }
    m_dirty.clear();
    for (QWidget* row : std::as_const(appearing))
        row->show();
    // deleteLater: a pooled row may be the one whose click led here.
    while (m_pool.size() > kSparePoolRows)
        m_pool.takeLast()->deleteLater();
}

QWidget* VirtualRowList::acquireRow() {
    if (!m_pool.isEmpty())
        return m_pool.takeLast();
    ++m_createdCount;
    QWidget* row = m_delegate.createRow(viewport());
    row->hide();
    // Rows are made long after the widgets around the list: in the window's tab chain they sit
    // right after the list, so that Tab from before the list reaches the list (and from it the
    // first row in view) and Tab from after it never comes back to a row.
    QWidget::setTabOrder(this, row);
    row->installEventFilter(this);
    return row;
}

void VirtualRowList::releaseRow(QWidget* row) {
    m_keyOfRow.remove(row);
    // Hiding the focused row would pass the focus on down the window's tab chain; the list keeps it.
    if (row == row->window()->focusWidget())
        setFocus(Qt::OtherFocusReason);
    row->hide();
    m_pool.append(row);
}

void VirtualRowList::scheduleMeasuring(int delayMs) {
    if (m_inexactCount > 0 && isVisible())
        m_measureTimer.start(delayMs);
}

void VirtualRowList::measureSlice() {
    if (m_inexactCount == 0 || !isVisible())
        return;
    QElapsedTimer slice;
    slice.start();
    const Anchor anchor = captureAnchor();
    // Only the tops from the first row whose height changed move.
    int firstChanged = int(m_entries.size());
    int measured = 0;
    for (qsizetype scanned = 0; m_inexactCount > 0 && scanned < m_entries.size(); ++scanned) {
        if (m_measureCursor >= m_entries.size())
            m_measureCursor = 0;
        const Entry& entry = m_entries.at(m_measureCursor);
        if (entry.exact) {
            ++m_measureCursor;
            continue;
        }
        const int index = int(m_measureCursor++);
        if (measureExactly(index))
            firstChanged = std::min(firstChanged, index);
        if (++measured >= measureSliceRows || slice.nsecsElapsed() >= measureSliceMicroseconds * 1000LL)
            break;
    }
    if (firstChanged < m_entries.size()) {
        m_inLayout = true;
        computeTops(firstChanged);
        updateScrollRange();
        restoreAnchor(anchor);
        m_inLayout = false;
        layoutRows();
    }
    scheduleMeasuring(0);
}

void VirtualRowList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

void VirtualRowList::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    layoutRows();
}

void VirtualRowList::scrollContentsBy(int, int) {
    if (m_settingOffset)
        return;
    layoutRows();
}

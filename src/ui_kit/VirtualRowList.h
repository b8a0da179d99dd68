#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMargins>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <optional>

class QKeyEvent;

// A vertical list of rows keyed by id that holds widgets only for the rows in or near the
// viewport, so a long list costs about as much as a short one.
//
// The owner keeps the items (in the order it hands the keys over) and implements the delegate:
// it makes row widgets, fills one with an item, and measures items. A measure does not depend on
// the width (a title's one-line width, say); a row's height follows from its measure and the
// row width, so a width change re-derives every height without measuring again. Items far from
// view start with a guess of their measure; rows that come near the view are measured
// exactly before they show, and the rest are measured in small slices once the list is shown
// and still, so the scroll range becomes exact without a widget per item. A change of the list
// touches only what changed: rows keep their widget and measure while their key stays, rows
// whose content changed are filled again, and rows that leave the view go back to a pool for the
// rows that come into it. Rows are placed by the list; their own size hints are not asked.
class VirtualRowList : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Whether the widget is a row list's viewport, which reads as the list of its rows.
    static bool isRowListViewport(const QObject* object);

    class Delegate {
    public:
        virtual ~Delegate() = default;
        // A new row widget, a child of parent; the list places and fills it before it shows.
        virtual QWidget* createRow(QWidget* parent) = 0;
        // Fills the row with the item at index (called when the row starts showing that item,
        // and again when the owner says the item changed). The row already has its size.
        virtual void bindRow(QWidget* row, int index) = 0;
        // The item's measure: exact, or a guess (asked for every new item, so it must cost
        // next to nothing) for an item far from view.
        virtual qreal measureRow(int index, bool exact) = 0;
        // The height of a row of this measure at a row width.
        virtual int rowHeight(qreal measure, int width) const = 0;
    };

    // Rows are built this far above and below the viewport, in viewport heights.
    static constexpr double buildMargin = 0.25;
    // Far rows are measured once the list has been still this long, in slices of at most this
    // much time and this many rows (one title can take long: a script whose fallback font is
    // not loaded yet), so the measuring never delays a paint, a scroll step or a click.
    static constexpr int measureDelayMs = 150;
    // Two lists measuring in the same round of the event loop stay well under 2 ms together.
    static constexpr int measureSliceMicroseconds = 400;
    static constexpr int measureSliceRows = 16;

    explicit VirtualRowList(Delegate& delegate, QWidget* parent = nullptr);
    ~VirtualRowList() override;

    // Space around the rows (inside the scrolled content) and between two rows.
    void setPadding(const QMargins& padding);
    QMargins padding() const { return m_padding; }
    void setSpacing(int spacing);
    int spacing() const { return m_spacing; }

    // The items now: `count` of them, keyAt(index) giving each one's key. An item whose key was
    // there before keeps its row widget and its measure unless sameContent(oldIndex, newIndex)
    // says it shows something else; then it is measured and filled again. The owner's items must
    // already be the new ones (the delegate is asked about them).
    //
    // `unchanged` may name how many items at the start and at the end are the same items as
    // before (same key, same content, in the same order): the list then looks only at the items
    // between them and edits its rows in place, so a change costs what changed.
    //
    // When the item of the focused row goes, the focus moves to the row that shows the next
    // item, or the one before when it was the last.
    //
    // The list is one stop of the window's Tab chain, as a list box is: Tab and Shift+Tab land on
    // the row the keys were on last (else the current one in view, else the first in view) and
    // leave the list from any row; Up, Down, Home and End move between the rows.
    struct UnchangedEnds {
        int leading = 0;
        int trailing = 0;
    };
    template <typename KeyAt, typename SameContent>
    void setRows(int count, KeyAt keyAt, SameContent sameContent, UnchangedEnds unchanged = {});
    // The same with the keys in order and the items whose content changed.
    void setRows(const QList<QUuid>& keys, const QSet<QUuid>& changed = {});
    // Fills the shown rows of these items again; their heights stay (a selection change, say).
    void refreshRows(const QList<QUuid>& keys);
    // The selection moved from one item to another (either may be none): fills both rows again.
    void refreshSelection(const std::optional<QUuid>& before, const std::optional<QUuid>& after);
    // Every item changed: shown rows are filled again, and with `remeasure` every measure is
    // dropped (a font change).
    void refreshAllRows(bool remeasure);

    int count() const { return int(m_entries.size()); }
    QUuid keyAt(int index) const { return m_entries.value(index).key; }
    int indexOf(const QUuid& key) const;
    // The widget that shows the item, while it is built (in or near view).
    QWidget* rowWidget(const QUuid& key) const { return m_shown.value(key); }
    // The built rows in list order.
    QList<QWidget*> builtRows() const;
    std::optional<QUuid> keyOf(const QWidget* row) const;
    // The index of the item a built row shows now, -1 for a widget that shows none. A row shows
    // one item after another as the list scrolls: a row's signal asks which one it shows.
    int indexOfRow(const QWidget* row) const;
    // A row's place in the scrolled content (the viewport shows it shifted by scrollOffset()).
    QRect rowRect(int index) const;
    int contentHeight() const { return m_contentHeight; }
    int scrollOffset() const;
    void setScrollOffset(int offset);
    // The item's exact measure, once it has one (a row about to show has).
    std::optional<qreal> exactMeasure(int index) const;
    // True once every item has its exact measure.
    bool isFullyMeasured() const { return m_inexactCount == 0; }

    // For tests and benchmarks: row widgets made so far, and fillings of a row with an item.
    int createdRowCount() const { return m_createdCount; }
    int bindCount() const { return m_bindCount; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab leaves the list from a row: the list is one stop.
    bool focusNextPrevChild(bool next) override;

private:
    struct Entry {
        QUuid key;
        qreal measure = 0;
        int height = 0;
        bool exact = false;
    };

    void adoptEntries(int first, int oldCount, QList<Entry>&& entries, const QList<int>& fresh, int inexact);
    // The widget of the item, scrolled into view when it is not (and built then).
    QWidget* rowBroughtIntoView(int index);
    void focusRowAfterRemoval(int index);
    // The first (or last) item whose row is at least partly in view.
    int indexInView(bool last) const;
    // Gives the focus to the item's row, brought into view; false when it cannot take it.
    bool focusRow(int index, Qt::FocusReason reason);
    // The item a Tab into the list lands on.
    int entryIndex() const;
    // Up, Down, Home and End on a row; whether the key was the list's.
    bool moveBetweenRows(QWidget* row, const QKeyEvent* key);
    int rowWidth() const;
    void guess(int index);
    bool measureExactly(int index);
    void computeTops(int from = 0);
    void updateScrollRange();
    std::pair<int, int> windowRange() const;
    // The row at the top of the view and how far its top lies from the view's top.
    struct Anchor {
        int index = -1;
        int delta = 0;
        bool atEnd = false;
    };
    Anchor captureAnchor() const;
    void restoreAnchor(const Anchor& anchor);
    void layoutRows();
    void placeRows(int first, int last);
    QWidget* acquireRow();
    void releaseRow(QWidget* row);
    void scheduleMeasuring(int delayMs);
    void measureSlice();

    Delegate& m_delegate;
    QMargins m_padding;
    int m_spacing = 0;
    QList<Entry> m_entries;
    QList<int> m_tops;
    int m_contentHeight = 0;
    int m_heightsWidth = -1;
    int m_inexactCount = 0;
    mutable QHash<QUuid, int> m_index;
    mutable bool m_indexValid = false;

    QHash<QUuid, QWidget*> m_shown;
    QHash<const QWidget*, QUuid> m_keyOfRow;
    QSet<QUuid> m_dirty;
    QList<QWidget*> m_pool;
    bool m_inLayout = false;
    bool m_settingOffset = false;

    QTimer m_measureTimer;
    int m_measureCursor = 0;

    int m_createdCount = 0;
    bool m_movingFocus = false;  // the list itself moves the focus to a row
    QUuid m_keysWereOn;          // the item whose row held the keyboard last
    int m_bindCount = 0;
};

template <typename KeyAt, typename SameContent>
void VirtualRowList::setRows(int count, KeyAt keyAt, SameContent sameContent, UnchangedEnds unchanged) {
    // Only the items between the unchanged ends are looked at; their rows are rebuilt in a small
    // list and put in place of the old ones between the same ends.
    const int oldCount = int(m_entries.size());
    const int leading = std::clamp(unchanged.leading, 0, std::min(oldCount, count));
    const int trailing = std::clamp(unchanged.trailing, 0, std::min(oldCount, count) - leading);
    const int oldEnd = oldCount - trailing;
    const int newCount = count - trailing - leading;
    // Walks the old and the new order side by side; a key out of step (moved, added or removed)
    // is set aside and matched through a hash at the end, so the usual changes (one session to
    // the top, one added, renamed or removed) cost one pass of comparisons over the middle.
    const Entry* old = m_entries.constData();
    QList<Entry> entries(newCount);
    Entry* now = entries.data();
    QList<int> fresh;
    int inexact = 0;
    // `from` counts in the old list, `to` in the new one; `now` holds the new middle only.
    const auto take = [&](int from, int to) {
        Entry& entry = now[to - leading];
        entry = old[from];
        if (!sameContent(from, to)) {
            m_dirty.insert(entry.key);
            entry.exact = true;  // guessed again below
            fresh.append(to);
        } else if (!entry.exact) {
            ++inexact;
        }
    };
    QHash<QUuid, int> looseOld;
    QList<int> looseNew;
    int i = leading;
    int j = leading;
    const int newEnd = count - trailing;
    while (i < oldEnd && j < newEnd) {
        const QUuid key = keyAt(j);
        if (old[i].key == key) {
            take(i++, j++);
        } else if (i + 1 < oldEnd && old[i + 1].key == key) {
            looseOld.insert(old[i].key, i);
            ++i;
        } else if (j + 1 < newEnd && old[i].key == keyAt(j + 1)) {
            looseNew.append(j++);
        } else {
            looseOld.insert(old[i].key, i);
            ++i;
            looseNew.append(j++);
        }
    }
    for (; i < oldEnd; ++i)
        looseOld.insert(old[i].key, i);
    const auto place = [&](int to) {
        const QUuid key = keyAt(to);
        if (!looseOld.isEmpty()) {
            if (const auto found = looseOld.constFind(key); found != looseOld.cend()) {
                take(*found, to);
                return;
            }
        }
        now[to - leading] = Entry{key, 0, 0, true};  // guessed below
        fresh.append(to);
    };
    for (const int to : std::as_const(looseNew))
        place(to);
    fresh.reserve(fresh.size() + newEnd - j);
    for (; j < newEnd; ++j)
        place(j);
    adoptEntries(leading, oldEnd - leading, std::move(entries), fresh, inexact);
}

#pragma once

#include <QEvent>
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <optional>

class ConversationSelectableTextView;
class QAbstractScrollArea;
class QMouseEvent;
class QTimer;
class QWidget;

// Joins the text views of one message list into one selection: press in one view and drag
// across the others in reading order, click the list's empty space to clear the selection (or,
// with none, to start one from the nearest text), and copy what is selected in all views at
// once. Views register with a selection id and an order that grows in reading order. Points are
// in the coordinates of the views' top-level window (y grows downward). GUI thread.
class ConversationTextSelectionCoordinator : public QObject {
    Q_OBJECT

public:
    // A resolved pointer position: a view, its order and a character index (UTF-16 units).
    struct SelectionPoint {
        QString id;
        int order = 0;
        qsizetype index = 0;

        friend bool operator==(const SelectionPoint&, const SelectionPoint&) = default;
    };

    explicit ConversationTextSelectionCoordinator(QObject* parent = nullptr);
    ~ConversationTextSelectionCoordinator() override;

    // An empty id registers nothing; a known id takes the new view and order.
    void registerView(ConversationSelectableTextView* view, const QString& id, int order);
    // Removes the entry only when it still holds this very view.
    void unregisterView(const QString& id, ConversationSelectableTextView* view);
    // Starts a drag selection from a press in the view (window point); true when it took the press.
    bool trackSelection(ConversationSelectableTextView* view, const QPoint& windowPoint, bool startedInEmptyArea,
                        const std::optional<QString>& preferredID);
    // What is selected in every view, in reading order, joined by one empty line and trimmed;
    // none when that leaves nothing.
    std::optional<QString> combinedSelectedText() const;
    void clearAllSelections();

    bool isTrackingSelection() const { return m_tracking.has_value(); }
    bool isMonitoringEmptyArea() const { return m_monitoring; }

    // Opens a link from a reply, but only a web or mail address (http, https, mailto).
    static bool openLink(const QString& link);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SegmentEntry {
        QPointer<ConversationSelectableTextView> object;
        QString id;
        int order = 0;
    };
    struct Tracking {
        QPointer<ConversationSelectableTextView> view;
        QPointer<QWidget> window;
        QPointer<QAbstractScrollArea> scrollArea;
        QString preferredID;
        SelectionPoint anchor;
        QPoint pressPoint;
        std::optional<QString> link;
        int lastPointerY = 0;
        bool moved = false;
    };

    QList<SegmentEntry> orderedEntries() const;
    bool hasLiveFragment() const;
    void installEmptyAreaMonitorIfNeeded();
    void removeEmptyAreaMonitor();
    bool handleEmptyAreaMouseDown(QWidget* receiver, QMouseEvent* event);
    bool shouldClearSelection(QWidget* window, const QPoint& point) const;
    bool beginSelectionFromEmptyArea(QWidget* window, const QPoint& point);
    bool beginSelectionFromNearestFragment(QWidget* window, const QPoint& point);
    std::optional<SelectionPoint> resolveSelectionPoint(const QPoint& point, const std::optional<QString>& preferredID,
                                                        const std::optional<SelectionPoint>& anchor,
                                                        const QPoint& pressPoint, bool initial) const;
    QList<SegmentEntry> candidateEntries(const QList<SegmentEntry>& entries,
                                         const std::optional<SelectionPoint>& anchor, const QPoint& pressPoint,
                                         const QPoint& point, bool initial) const;
    void applySelection(const SelectionPoint& anchor, const SelectionPoint& focus);
    bool autoScroll(QAbstractScrollArea* scrollArea, int pointerY) const;
    void extendTo(const QPoint& point);
    void finishTracking(const QPoint& point);
    void autoScrollTick();
    QPoint currentPointer() const;

    static bool isInteractiveControl(QWidget* view);
    static QAbstractScrollArea* enclosingScrollArea(QWidget* view);
    static QRectF windowRect(const QWidget* view);
    static QRectF expandedRect(const QWidget* view);
    static double distanceScore(const QPoint& point, const SegmentEntry& entry);

    QHash<QString, SegmentEntry> m_segments;
    std::optional<Tracking> m_tracking;
    QTimer* m_autoScrollTimer = nullptr;
    bool m_monitoring = false;
    const QEvent* m_lastFilteredEvent = nullptr;
    quint64 m_lastFilteredTimestamp = 0;
    QEvent::Type m_lastFilteredType = QEvent::None;
};

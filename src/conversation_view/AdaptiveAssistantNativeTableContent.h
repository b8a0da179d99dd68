#pragma once

#include "conversation_view/NativeMarkdownTableViewModel.h"
#include "conversation_view/SidewaysScrollArea.h"

#include <QBasicTimer>
#include <QList>
#include <QPointer>

#include <functional>

class NativeMarkdownTableView;
class OverlayScrollBar;

// Hosts a reply table at its own size in a sideways-scrolling area, and rebuilds the table's
// model whenever the area's floored width changes by more than half a pixel. A table is as tall
// as its rows, often taller than the message list around it: the vertical wheel always scrolls
// that list, and a table wider than the area moves sideways by Shift with the wheel, a sideways
// wheel or its bar. The thin bar shows that more of it lies beside and where the part in sight
// sits; it lies over the bottom edge of the part of the table that the list shows, so that it is
// seen whenever any of the table is.
class AdaptiveAssistantNativeTableContent : public SidewaysScrollArea {
    Q_OBJECT

public:
    using ViewModelFactory = std::function<NativeMarkdownTableViewModel(qreal availableWidth)>;

    explicit AdaptiveAssistantNativeTableContent(QWidget* parent = nullptr);

    // Sets the model builder and applies the model for the current width.
    void setViewModel(ViewModelFactory factory);
    // Takes a measured width: w = max(floor(width), 1) replaces the available width only when it
    // differs by more than 0.5; then the model is rebuilt (a long table's on the next turn).
    void updateAvailableWidth(qreal width);
    qreal availableWidth() const { return m_availableWidth; }
    NativeMarkdownTableView* table() const { return m_table; }
    // The bar over the bottom edge; shown only while the table is wider than the area.
    OverlayScrollBar* sidewaysBar() const { return m_bar; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void rebuild();
    void placeBar();
    // Follows the moves of the widgets between the area and the scrolling list it is in, and the
    // list's viewport, so that the bar stays in sight.
    void followEnclosingList();

    NativeMarkdownTableView* m_table = nullptr;
    OverlayScrollBar* m_bar = nullptr;
    ViewModelFactory m_factory;
    qreal m_availableWidth = 1;
    // A long table's rebuild at a new width waits for the next turn.
    QBasicTimer m_rebuildTimer;
    // The viewport of the scrolling list around the area, and the widgets in between.
    QPointer<QWidget> m_listViewport;
    QList<QPointer<QWidget>> m_between;
};

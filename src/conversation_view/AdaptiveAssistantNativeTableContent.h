#pragma once

#include "conversation_view/NativeMarkdownTableViewModel.h"

#include <QScrollArea>

#include <functional>

class NativeMarkdownTableView;

// Hosts a reply table at its own size in a sideways-scrolling area without scroll bars, and
// rebuilds the table's model whenever the area's floored width changes by more than half a pixel.
class AdaptiveAssistantNativeTableContent : public QScrollArea {
    Q_OBJECT

public:
    using ViewModelFactory = std::function<NativeMarkdownTableViewModel(qreal availableWidth)>;

    explicit AdaptiveAssistantNativeTableContent(QWidget* parent = nullptr);

    // Sets the model builder and applies the model for the current width.
    void setViewModel(ViewModelFactory factory);
    // Takes a measured width: w = max(floor(width), 1) replaces the available width only when it
    // differs by more than 0.5; then the model is rebuilt.
    void updateAvailableWidth(qreal width);
    qreal availableWidth() const { return m_availableWidth; }
    NativeMarkdownTableView* table() const { return m_table; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    NativeMarkdownTableView* m_table = nullptr;
    ViewModelFactory m_factory;
    qreal m_availableWidth = 1;
};

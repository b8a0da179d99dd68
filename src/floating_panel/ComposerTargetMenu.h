#pragma once

#include "config/ChatTargetItem.h"
#include "config/ColorScheme.h"
#include "ui_kit/PopupPlacement.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class ComposerControlButton;
class QVBoxLayout;

// The chat-target popover: a popup beside the composer's trigger listing every available
// target, the selected one with a checkmark and the one under the pointer highlighted. It opens
// 4 below the trigger, or above it when the screen ends below, and always lies on the screen.
// It is at least 220 wide and at most 320 (or the screen's width); a longer title wraps to two
// lines and is cut after the second. It opens with the keyboard on the selected target; Up and
// Down move between the targets and Return or Space takes one. It reports choices and hovering;
// the composer owns the highlight and the selection.
class ComposerTargetMenu : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        QList<ChatTargetItem> items;
        QString selectedID;
        std::optional<QString> hoveredID;
        ColorScheme colorScheme = ColorScheme::light;
        QString emptyText;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    static constexpr int minimumMenuWidth = 220;
    static constexpr int maximumMenuWidth = 320;
    static constexpr int gap = 4;

    explicit ComposerTargetMenu(QWidget* parent);
    void setInputs(const Inputs& inputs);
    // Sizes the menu to its rows and shows it beside the trigger.
    void popup(QWidget* trigger);
    // The side of the trigger the menu opened on.
    PopupPlacement::Edge edge() const { return m_edge; }
    const Inputs& inputs() const { return m_inputs; }
    ComposerControlButton* row(const QString& id) const { return m_rows.value(id); }
    QList<ComposerControlButton*> rows() const;

Q_SIGNALS:
    void targetChosen(const QString& id, bool isOpenClaw);
    void rowHoverChanged(const QString& id, bool hovered);
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildRows();
    void restyleRows();
    // Fits the size to the rows and places the menu beside the trigger.
    void fitAndPlace();

    Inputs m_inputs;
    QVBoxLayout* m_layout = nullptr;
    QHash<QString, ComposerControlButton*> m_rows;
    QList<QWidget*> m_rowOrder;
    QPointer<QWidget> m_trigger;
    PopupPlacement::Edge m_edge = PopupPlacement::Edge::below;
};

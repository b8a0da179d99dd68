#pragma once

#include "config/ChatTargetItem.h"
#include "config/ColorScheme.h"

#include <QHash>
#include <QWidget>

#include <optional>

class ComposerControlButton;
class QVBoxLayout;

// The chat-target popover: a popup under the composer's trigger listing every available
// target, the selected one with a checkmark and the one under the pointer highlighted.
// It reports choices and hovering; the composer owns the highlight and the selection.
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

    explicit ComposerTargetMenu(QWidget* parent);
    void setInputs(const Inputs& inputs);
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

    Inputs m_inputs;
    QVBoxLayout* m_layout = nullptr;
    QHash<QString, ComposerControlButton*> m_rows;
    QList<QWidget*> m_rowOrder;
};

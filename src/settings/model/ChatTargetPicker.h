#pragma once

#include "config/ChatTargetItem.h"
#include "settings/model/ColorSchemeAware.h"

#include <QWidget>

class HoverIconButton;
class QVBoxLayout;

// The chat-target picker under the page's header: one row per available target with a
// check on the selected one, and buttons that move the selected target up or down.
// With no targets only a hint. 260 wide; a popup.
class ChatTargetPicker : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    struct Inputs {
        QList<ChatTargetItem> targets;
        QString selectedID;
        bool canMoveUp = false;
        bool canMoveDown = false;
        QString emptyHint;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit ChatTargetPicker(QWidget* parent = nullptr);
    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    QWidget* row(const QString& id) const;
    QString checkedID() const;
    HoverIconButton* upButton() const { return m_up; }
    HoverIconButton* downButton() const { return m_down; }
    bool showsHintOnly() const;

Q_SIGNALS:
    void targetChosen(const QString& id);
    void moveRequested(int offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override { rebuild(); }

private:
    void rebuild();
    void fitHeight();

    Inputs m_inputs;
    bool m_hasInputs = false;
    QVBoxLayout* m_column = nullptr;
    HoverIconButton* m_up = nullptr;
    HoverIconButton* m_down = nullptr;
};

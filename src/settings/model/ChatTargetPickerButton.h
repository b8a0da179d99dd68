#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QAbstractButton>

class LineLimitedLabel;
class SymbolIconView;

// The button of the page's header that opens the chat-target picker: the current target's
// title in at most two lines, then a chevron that points up while the picker is open. Plain: no
// bezel.
class ChatTargetPickerButton : public QAbstractButton, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit ChatTargetPickerButton(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    LineLimitedLabel* titleLabel() const { return m_title; }
    SymbolIconView* chevron() const { return m_chevron; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override;

private:
    LineLimitedLabel* m_title;
    SymbolIconView* m_chevron;
    bool m_expanded = false;
};

#pragma once

#include "config/ColorScheme.h"
#include "markdown/StyledText.h"

#include <QPointer>
#include <QString>
#include <QTextOption>

#include <functional>
#include <optional>

class ConversationColorResolver;
class ConversationSelectableTextView;
class ConversationTextSelectionCoordinator;

// What one conversation text shows and how it joins the message list's selection. A view is
// created from it and brought up to date with each new value (ConversationSelectableTextView::
// apply); the conversation passes no line limit, registration on and no preferred id.
struct ConversationSelectableText {
    StyledText attributedText;
    // Colours are resolved when the text is put into the view; the built-in ones when null.
    ColorScheme colorScheme = ColorScheme::light;
    const ConversationColorResolver* colorResolver = nullptr;
    QPointer<ConversationTextSelectionCoordinator> selectionCoordinator;
    QString selectionID;
    int selectionOrder = 0;
    // 0 or less: no limit.
    int maximumNumberOfLines = 0;
    // How a limited text wraps; word wrapping without a limit.
    QTextOption::WrapMode lineBreakMode = QTextOption::WordWrap;
    // Table cells break anywhere, limit or not, and align by their column.
    bool wrapsAnywhere = false;
    Qt::Alignment alignment = Qt::AlignLeft;
    bool registerWithCoordinator = true;
    std::optional<QString> preferredSelectionID;
    // Called after the view was created or brought up to date.
    std::function<void(ConversationSelectableTextView& view)> onViewUpdate;
};

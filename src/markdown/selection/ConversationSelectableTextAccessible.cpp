/*
 * Exposes a ConversationSelectableTextView to Qt accessibility as read-only, multi-line static
 * text whose content is read through QAccessibleTextInterface rather than through its name. A
 * factory, installed once, gives the view class this object, and interface_cast hands out the text
 * interface. A reader's offsets pass through resolvedOffset, and textAtOffset then picks a range
 * through rangeAt. Graphemes, words and sentences come from a bounded forward walk inside the
 * paragraph, while lines and paragraphs come from the view's layout. The before and after queries
 * step one character past the range found at the offset and ask again; the single selection is
 * held by the view and set through setSelectedRange.
 */
#include "markdown/selection/ConversationSelectableTextAccessible.h"

#include "markdown/selection/ConversationSelectableTextView.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"
#include "ui_kit/AccessibleOnScreen.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Qt asks this for each object that needs an interface; only a widget with this exact class name
// gets one, and returning nullptr leaves every other object to Qt's own factories.
QAccessibleInterface* selectableTextFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ConversationSelectableTextView") && object && object->isWidgetType())
        return new ConversationSelectableTextAccessible(static_cast<ConversationSelectableTextView*>(object));
    return nullptr;
}

}  // namespace

ConversationSelectableTextAccessible::ConversationSelectableTextAccessible(ConversationSelectableTextView* view)
    : QAccessibleWidget(view, QAccessible::StaticText) {}

void ConversationSelectableTextAccessible::installFactory() {
    // A function-local static runs its initializer once, so repeated installFactory calls from
    // every new view install the factory only the first time.
    static const bool installed = [] {
        QAccessible::installFactory(selectableTextFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

ConversationSelectableTextView* ConversationSelectableTextAccessible::view() const {
    return static_cast<ConversationSelectableTextView*>(widget());
}

// Only the text interface is added here; every other interface type is answered by
// QAccessibleWidget.
void* ConversationSelectableTextAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString ConversationSelectableTextAccessible::text(QAccessible::Text kind) const {
    // The name is the owner's label, if any; the text itself is read through the text interface.
    return QAccessibleWidget::text(kind);
}

QAccessible::State ConversationSelectableTextAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.selectableText = true;
    state.multiLine = true;
    // A part of a conversation scrolled out of view is not showing.
    AccessibleOnScreen::applyTo(state, view());
    return state;
}

// --- Selection and caret

void ConversationSelectableTextAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    const auto [location, length] = view()->selectedRange();
    // Only selection index 0 exists; any other index, a negative location or an empty length all
    // report the range 0..0.
    if (selectionIndex != 0 || location < 0 || length <= 0) {
        *startOffset = *endOffset = 0;
        return;
    }
    *startOffset = int(location);
    *endOffset = int(std::min(location + length, view()->textLength()));
}

int ConversationSelectableTextAccessible::selectionCount() const {
    const auto [location, length] = view()->selectedRange();
    // Agrees with selection(): one selection exactly when selection() reports a non-empty range.
    return location >= 0 && length > 0 ? 1 : 0;
}

void ConversationSelectableTextAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void ConversationSelectableTextAccessible::removeSelection(int selectionIndex) {
    // Collapses the selection to an empty range at the current caret, keeping the caret where it
    // was.
    if (selectionIndex == 0)
        view()->setSelectedRange(cursorPosition(), 0);
}

void ConversationSelectableTextAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0)
        return;
    // Offsets may come in either order: (9, 4) becomes start 4 and end 9, so a length of 5 is set.
    const int start = resolvedOffset(std::min(startOffset, endOffset));
    const int end = resolvedOffset(std::max(startOffset, endOffset));
    view()->setSelectedRange(start, end - start);
}

int ConversationSelectableTextAccessible::cursorPosition() const {
    return int(view()->caretPosition());
}

void ConversationSelectableTextAccessible::setCursorPosition(int position) {
    // A caret is kept as an empty selection at the resolved offset.
    view()->setSelectedRange(resolvedOffset(position), 0);
}

// --- Text

int ConversationSelectableTextAccessible::characterCount() const {
    // The count is in UTF-16 units of the plain text, the unit every offset here uses.
    return int(view()->plainText().size());
}

// With 10 characters: -2 gives the caret, -1 gives 10, 15 gives 10 and -5 gives 0.
int ConversationSelectableTextAccessible::resolvedOffset(int offset) const {
    if (offset == -2)
        return cursorPosition();
    const int count = characterCount();
    if (offset == -1)
        return count;
    return std::clamp(offset, 0, count);
}

QString ConversationSelectableTextAccessible::text(int startOffset, int endOffset) const {
    const int start = resolvedOffset(startOffset);
    const int end = resolvedOffset(endOffset);
    // An empty or reversed range reads as empty text.
    if (end <= start)
        return {};
    return view()->plainText().mid(start, end - start);
}

std::pair<int, int> ConversationSelectableTextAccessible::paragraphAt(int offset) const {
    const int count = characterCount();
    // An offset outside the text gets an empty range at its end.
    if (offset < 0 || offset > count)
        return {count, count};
    const auto [start, end] = view()->paragraphAt(offset);
    return {int(start), std::min(int(end), count)};
}

std::pair<int, int> ConversationSelectableTextAccessible::lineAt(int offset) const {
    const BoundedTextLayout::Line line = view()->lineAt(offset);
    // A null rect means no laid-out line at this offset, so the paragraph is answered instead.
    if (line.rect.isNull())
        return paragraphAt(offset);
    // The last line of a paragraph ends with its line break, as a reader counts lines.
    if (line.lastOfParagraph)
        return {int(line.start), paragraphAt(offset).second};
    return {int(line.start), int(line.end)};
}

std::pair<int, int> ConversationSelectableTextAccessible::segmentAt(int offset,
                                                                    QTextBoundaryFinder::BoundaryType kind) const {
    // Characters, words and sentences end at a paragraph's end: the paragraph alone is walked,
    // once and forwards, each step past at least one character. (Qt's generic answer walks back
    // from the offset to the start of an item and then forwards without end when there is none:
    // a text that starts with a sign, "(hi)", held the application for good.)
    const auto [paragraphStart, paragraphEnd] = paragraphAt(offset);
    const QString paragraph = view()->plainText().mid(paragraphStart, paragraphEnd - paragraphStart);
    // The offset measured from the paragraph's start, as the boundary finder counts.
    const int inside = offset - paragraphStart;
    QTextBoundaryFinder finder(kind, paragraph);
    int from = 0;
    // toNextBoundary returns -1 when none is left, which ends the loop. In "hi there" with inside
    // 4, word boundaries 2 and 3 move from to 3, and 8 > 4 returns 3..8 shifted by the paragraph
    // start.
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        if (next > inside)
            return {paragraphStart + from, paragraphStart + int(next)};
        from = int(next);
    }
    // At or past the last boundary, the range runs from it to the paragraph's end.
    return {paragraphStart + from, paragraphEnd};
}

std::pair<int, int> ConversationSelectableTextAccessible::rangeAt(int offset,
                                                                  QAccessible::TextBoundaryType boundaryType) const {
    // ParagraphBoundary and NoBoundary both fall through to the paragraph. textAtOffset answers
    // NoBoundary itself, so that case does not arrive here from it.
    switch (boundaryType) {
        case QAccessible::CharBoundary:
            // A character as the user sees it: an emoji with its modifiers, a letter with its marks.
            return segmentAt(offset, QTextBoundaryFinder::Grapheme);
        case QAccessible::WordBoundary:
            return segmentAt(offset, QTextBoundaryFinder::Word);
        case QAccessible::SentenceBoundary:
            return segmentAt(offset, QTextBoundaryFinder::Sentence);
        case QAccessible::LineBoundary:
            return lineAt(offset);
        case QAccessible::ParagraphBoundary:
        case QAccessible::NoBoundary:
            break;
    }
    return paragraphAt(offset);
}

QString ConversationSelectableTextAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                           int* startOffset, int* endOffset) const {
    const int count = characterCount();
    const int at = resolvedOffset(offset);
    // NoBoundary means the whole text, whatever the offset.
    if (boundaryType == QAccessible::NoBoundary) {
        *startOffset = 0;
        *endOffset = count;
        return view()->plainText();
    }
    // An empty text, or an offset at its end, gives an empty range at the end.
    if (count == 0 || at >= count) {
        *startOffset = *endOffset = count;
        return {};
    }
    const auto [start, end] = rangeAt(at, boundaryType);
    *startOffset = start;
    *endOffset = end;
    return start < 0 ? QString() : text(start, end);
}

QString ConversationSelectableTextAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                               int* startOffset, int* endOffset) const {
    int start = -1;
    int end = -1;
    textAtOffset(offset, boundaryType, &start, &end);
    const int at = resolvedOffset(offset);
    // One character before the range found: if the word at 5 spans 4..9, offset 3 is asked next.
    // With no range found, the step is back from the offset itself.
    const int before = (start >= 0 && start < end ? start : at) - 1;
    // Nothing lies before the text's start, so -1..-1 is reported.
    if (before < 0) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(before, boundaryType, startOffset, endOffset);
}

QString ConversationSelectableTextAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                              int* startOffset, int* endOffset) const {
    int start = -1;
    int end = -1;
    textAtOffset(offset, boundaryType, &start, &end);
    // The range's end is the next offset asked: a word at 4..9 leads to 9. With no range found,
    // the next offset is one past the offset itself.
    const int after = start >= 0 && start < end ? end : resolvedOffset(offset) + 1;
    // Nothing follows the text's end, so -1..-1 is reported.
    if (after >= characterCount()) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(after, boundaryType, startOffset, endOffset);
}

// --- Geometry

QRect ConversationSelectableTextAccessible::characterRect(int offset) const {
    const ConversationSelectableTextView* shown = view();
    const QRectF local = shown->characterRect(resolvedOffset(offset));
    // A rect without height means no character is laid out there, and an empty QRect is reported.
    if (local.height() <= 0)
        return {};
    // A reader expects screen coordinates, so the view's local rect is mapped to global.
    return QRect(shown->mapToGlobal(local.topLeft().toPoint()), local.size().toSize());
}

int ConversationSelectableTextAccessible::offsetAtPoint(const QPoint& point) const {
    const ConversationSelectableTextView* shown = view();
    const QPoint local = shown->mapFromGlobal(point);
    // A point outside the view has no offset, so -1 is returned.
    if (!shown->rect().contains(local))
        return -1;
    return int(std::clamp<qsizetype>(shown->indexAt(local), 0, characterCount()));
}

void ConversationSelectableTextAccessible::scrollToSubstring(int, int) {
    // The message list keeps its own scrolling; a text is brought into view with its message.
}

QString ConversationSelectableTextAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    // No attributes are told: one run over the whole text.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    // No attributes are given for any offset: a single empty run covers 0 to the character count.
    return {};
}

#pragma once

#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

class ConversationSelectableTextView;

// A conversation text as a screen reader reads it: read-only static text that it reads through
// the text interface (the text, its length, characters, words, lines and paragraphs at an offset,
// the caret and the selection), not through its name. The name is only what the view's owner
// gives it (none for a reply), so telling a reader that the text grew never carries the whole
// text again. GUI thread.
class ConversationSelectableTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ConversationSelectableTextAccessible(ConversationSelectableTextView* view);

    // Installs the factory that gives every ConversationSelectableTextView this interface; once.
    static void installFactory();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    ConversationSelectableTextView* view() const;
    // An offset as a reader passes it: -2 is the caret, -1 the end; clamped to the text.
    int resolvedOffset(int offset) const;
    // The visual line or the paragraph around an offset: [start, end).
    std::pair<int, int> lineAt(int offset) const;
    std::pair<int, int> paragraphAt(int offset) const;
    // The character, word or sentence around an offset, within its paragraph: [start, end).
    std::pair<int, int> segmentAt(int offset, QTextBoundaryFinder::BoundaryType kind) const;
    // What a reader asks for around an offset inside the text, by our own bounded walks: [start, end).
    std::pair<int, int> rangeAt(int offset, QAccessible::TextBoundaryType boundaryType) const;
};

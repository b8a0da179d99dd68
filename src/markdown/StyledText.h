#pragma once

#include "config/ColorScheme.h"
#include "markdown/ConversationTextStyle.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class ConversationColorResolver;
class QTextCursor;
class QTextDocument;

// One run of styled text: a range of the string (UTF-16 code units) and its
// attributes; a run without a style carries no attributes at all.
struct StyledTextRun {
    qsizetype start = 0;
    qsizetype length = 0;
    std::optional<ConversationTextStyle> style;

    friend bool operator==(const StyledTextRun&, const StyledTextRun&) = default;
};

// Immutable styled conversation text: a string and the runs that cover it.
// Copies share one value, so it is cheap to keep in caches and safe to read
// from any thread; StyledTextBuilder makes it. Colours are roles, resolved
// only when the text is put into a document.
class StyledText {
public:
    StyledText();

    const QString& string() const { return m_data->string; }
    const QList<StyledTextRun>& runs() const { return m_data->runs; }
    bool isEmpty() const { return m_data->string.isEmpty(); }
    // The style at a position; none outside the text or on an unstyled run.
    std::optional<ConversationTextStyle> styleAt(qsizetype position) const;
    // True when both are the very same value (not merely equal).
    bool isSharedWith(const StyledText& other) const { return m_data == other.m_data; }

    // Replaces the document's content with this text (never read as HTML or
    // Markdown), its colours resolved for the scheme. GUI thread.
    void writeTo(QTextDocument& document, const ConversationColorResolver& resolver, ColorScheme scheme) const;
    // The same as writeTo for a document that holds `shown`, written by writeTo (or this) with
    // the same resolver and scheme: only the paragraphs from the first difference on are written
    // again, so that a text that grows at its end costs what it grew, in the writing and in the
    // layout that follows. GUI thread.
    void writeOver(QTextDocument& document, const ConversationColorResolver& resolver, ColorScheme scheme,
                   const StyledText& shown) const;

    friend bool operator==(const StyledText& a, const StyledText& b) {
        return a.m_data == b.m_data || (a.string() == b.string() && a.runs() == b.runs());
    }

private:
    friend class StyledTextBuilder;
    // Inserts the text from `from` on at the cursor, and styles its paragraphs.
    void writeFrom(QTextCursor& cursor, qsizetype from, const ConversationColorResolver& resolver,
                   ColorScheme scheme) const;
    struct Data {
        QString string;
        QList<StyledTextRun> runs;
    };
    explicit StyledText(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

    std::shared_ptr<const Data> m_data;
};

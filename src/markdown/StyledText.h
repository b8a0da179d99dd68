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
    // The characters [from, to) with their styles.
    StyledText mid(qsizetype from, qsizetype to) const;
    // The first position at which the two differ, in a character or in the style of one (the
    // shorter length when one starts the other).
    qsizetype firstDifference(const StyledText& other) const;
    // Where a tab advances to in a document of this text: four spaces of its first styled run's
    // font; none without a styled run.
    std::optional<qreal> tabStopDistance() const;

    // Replaces the document's content with this text (never read as HTML or
    // Markdown), its colours resolved for the scheme. GUI thread.
    void writeTo(QTextDocument& document, const ConversationColorResolver& resolver, ColorScheme scheme) const;
    // The same as writeTo for a document that holds `shown`, written by writeTo (or this) with
    // the same resolver and scheme: only the paragraphs from the first difference on are written
    // again, so that a text that grows at its end costs what it grew, in the writing and in the
    // layout that follows. Returns the document position from which it wrote (0 when it wrote the
    // whole text), or the text's length when the document already held it. GUI thread.
    qsizetype writeOver(QTextDocument& document, const ConversationColorResolver& resolver, ColorScheme scheme,
                        const StyledText& shown) const;

    // Equal strings and equal runs. A text made from the start of the other (StyledTextBuilder)
    // is compared from where it was cut only.
    friend bool operator==(const StyledText& a, const StyledText& b) {
        if (a.m_data == b.m_data)
            return true;
        if (a.string().size() != b.string().size() || a.runs().size() != b.runs().size())
            return false;
        const Alike alike = a.alikeStart(b);
        return alike.runs == a.runs().size() && alike.characters == a.string().size();
    }

private:
    friend class StyledTextBuilder;
    // How two texts start alike: their first `runs` runs are equal, and so is every character
    // before `characters`, which is at most where those runs end.
    struct Alike {
        qsizetype runs = 0;
        qsizetype characters = 0;
    };
    Alike alikeStart(const StyledText& other) const;
    // What the two are known to share by how they were made, without a look.
    Alike knownAlike(const StyledText& other) const;
    // Inserts the text from `from` on at the cursor, and styles its paragraphs.
    void writeFrom(QTextCursor& cursor, qsizetype from, const ConversationColorResolver& resolver,
                   ColorScheme scheme) const;
    struct Data {
        QString string;
        QList<StyledTextRun> runs;
        // The text this one was made from by keeping its start, when it was: its first
        // `originRuns` runs and `originCharacters` characters are this text's own.
        std::weak_ptr<const Data> origin;
        qsizetype originRuns = 0;
        qsizetype originCharacters = 0;
    };
    explicit StyledText(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

    std::shared_ptr<const Data> m_data;
};

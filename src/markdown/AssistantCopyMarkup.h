#pragma once

#include <QList>
#include <QString>

// Reads the copy-markup tags "<zumvel_copy>" and "</zumvel_copy>" with which
// the model marks text for copying, and splits a reply at them.
namespace AssistantCopyMarkup {

inline constexpr QLatin1StringView openingTag{"<zumvel_copy>"};
inline constexpr QLatin1StringView closingTag{"</zumvel_copy>"};

struct Segment {
    QString text;
    bool isCopyBody = false;

    friend bool operator==(const Segment&, const Segment&) = default;
};

// The ordinary and copy-body chunks of a text in order. Tags are found in any
// letter case; an unclosed opening tag makes the rest of the text a copy body.
// Copy bodies are trimmed, ordinary chunks are not.
QList<Segment> segments(const QString& text);
// The same, also giving where each segment's text begins in `text` (an
// ordinary segment at its first character, a copy body behind its opening tag).
QList<Segment> segments(const QString& text, QList<qsizetype>* starts);

// The text without a piece of a tag still arriving at its end: a "<", "</"
// or longer beginning of either tag in any letter case. A streaming reply
// holds such a piece back until it is complete or plainly not a tag.
QString withoutPartialTagAtEnd(const QString& text);

// Whether a copy block is open after `line`, given whether one was open
// before it: the tags of the line read in the order segments() reads them.
bool copyBlockOpenAfter(QStringView line, bool openBefore);

// The text with every tag spelled exactly removed.
QString removingExactTags(QString text);

}  // namespace AssistantCopyMarkup

#pragma once

#include <QString>

// Counts the user-perceived characters (grapheme clusters) of a growing text
// without rescanning it: appending re-examines only the last cluster, which the
// new text may extend (a combining mark, an emoji modifier).
class GraphemeCounter {
public:
    // Counts `text` from scratch.
    void reset(const QString& text);
    // `text` is the previous text with something appended.
    void appended(const QString& text);
    qsizetype count() const { return m_count; }

private:
    qsizetype m_count = 0;
    qsizetype m_lastClusterStart = 0;  // where the last counted cluster begins
};

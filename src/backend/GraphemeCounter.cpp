#include "backend/GraphemeCounter.h"

#include <QTextBoundaryFinder>

namespace {

// Counts the clusters of text[from..] and returns where the last one starts.
qsizetype countFrom(const QString& text, qsizetype from, qsizetype* lastStart) {
    const QStringView tail = QStringView(text).mid(from);
    if (tail.isEmpty()) {
        *lastStart = from;
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail.data(), tail.size());
    qsizetype clusters = 0;
    qsizetype start = 0;
    qsizetype previous = 0;
    while ((start = finder.toNextBoundary()) != -1) {
        ++clusters;
        *lastStart = from + previous;
        previous = start;
    }
    return clusters;
}

}  // namespace

void GraphemeCounter::reset(const QString& text) {
    m_lastClusterStart = 0;
    m_count = countFrom(text, 0, &m_lastClusterStart);
}

void GraphemeCounter::appended(const QString& text) {
    if (m_count == 0) {
        reset(text);
        return;
    }
    // The last cluster may grow; everything before it is settled.
    m_count = m_count - 1 + countFrom(text, m_lastClusterStart, &m_lastClusterStart);
}

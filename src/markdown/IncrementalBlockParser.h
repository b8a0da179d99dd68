#pragma once

#include "markdown/MarkdownBlock.h"

#include <QList>
#include <QString>

// Parses a text that grows at its end, giving exactly what
// MarkdownBlockParser::parseBlocks gives for the whole text, but re-parsing only
// from the last top-level block that no later text can change any more.
//
// A top-level block is settled once the next one has started on a line of its
// own, at the left margin, after a blank line, outside any copy body: Markdown
// never reopens a closed block, so the blocks before that line are final. Texts
// where that reasoning does not hold (link reference definitions, which act
// across the whole text, carriage returns, which move line numbers) are parsed
// whole. A text that does not continue the previous one starts afresh.
class IncrementalBlockParser {
public:
    explicit IncrementalBlockParser(bool isStreaming) : m_isStreaming(isStreaming) {}

    // The blocks of the whole text: settledBlocks() then restBlocks().
    QList<MarkdownBlock> parse(const QString& text);
    // Parses the text as parse() does, without putting the two parts together: a caller that
    // keeps what it made of the settled blocks reads only the new ones and the rest.
    void update(const QString& text);
    // The same for the text source[0, length), read in place: a caller whose text is the start of
    // a longer one does not copy it for every update.
    void update(const QString& source, qsizetype length);
    void reset();

    // The leading blocks that stay as they are while the text keeps growing (those not let go of,
    // see forgetSettledBlocks), and the blocks after them, of the last text.
    const QList<MarkdownBlock>& settledBlocks() const { return m_settledBlocks; }
    const QList<MarkdownBlock>& restBlocks() const { return m_restBlocks; }
    // Characters of the last text that lie before the settled cut (for tests and benchmarks).
    qsizetype settledLength() const { return m_cut; }
    // How many leading blocks of the last result are settled: they stay as
    // they are while the text keeps growing.
    qsizetype settledBlockCount() const { return m_forgottenBlocks + m_settledBlocks.size(); }
    // Lets go of the settled blocks so far, for a caller that keeps what it made of them:
    // settledBlocks() then holds only those settled after (parse() gives only those either).
    // A reply of tens of thousands of small blocks kept them all twice, here and as its parts.
    void forgetSettledBlocks();
    // Counts the times settled blocks were given up (another text, a whole-text rule): a
    // caller that built on them starts again when it changed.
    int restarts() const { return m_restarts; }

private:
    void dropSettled();
    // Parses source[0, length); `received`, when given, is what a whole parse reads instead.
    void updateText(const QString& source, qsizetype length, const QString* received);
    // Whether the text goes on from the last one's settled part.
    bool continuesSettled(QStringView text) const;
    // Settles a long new part of source[0, length) in steps, each a parse of a bounded stretch.
    void settleInSteps(const QString& source, qsizetype length);
    // The parse of source[0, length) from the settled cut on.
    void parseFromCut(const QString& source, qsizetype length, const QString* received);

    bool m_isStreaming;
    qsizetype m_cut = 0;  // the settled part is m_lastText[0, m_cut)
    qsizetype m_lastLength = 0;  // the last text is m_lastText[0, m_lastLength)
    QList<MarkdownBlock> m_settledBlocks;
    qsizetype m_forgottenBlocks = 0;  // settled blocks let go of, before m_settledBlocks
    QList<MarkdownBlock> m_restBlocks;
    bool m_haveLast = false;
    QString m_lastText;
    int m_restarts = 0;
};

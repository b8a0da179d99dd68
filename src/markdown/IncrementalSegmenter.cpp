/*
 * Turns a text that grows at its end into display segments. Each update feeds the text to the
 * block parser, adds newly settled blocks to the kept grouping once, and regroups the unsettled
 * rest from a continuation of that grouping into the open segments. SettlingSegmentList keeps a
 * settled prefix in one list and needs a fixed order: beginUpdate(), then settled appends, then
 * unsettled ones.
 */
#include "markdown/IncrementalSegmenter.h"

IncrementalSegmenter::IncrementalSegmenter(bool isStreaming, const QString& idPrefix) : m_parser(isStreaming) {
    m_grouping.idPrefix = idPrefix;
}

void IncrementalSegmenter::reset() {
    m_parser.reset();
    // Synced here so the next update does not restart the fresh grouping a second time.
    m_parserRestarts = m_parser.restarts();
    restartGrouping();
    m_open.clear();
}

void IncrementalSegmenter::restartGrouping() {
    AssistantDisplaySegment::Grouping fresh;
    fresh.idPrefix = m_grouping.idPrefix;
    m_grouping = fresh;
    m_grouped = 0;
    ++m_restarts;
}

void IncrementalSegmenter::update(const QString& text) {
    m_parser.update(text);
    segmentParsed();
}

void IncrementalSegmenter::update(const QString& source, qsizetype length) {
    m_parser.update(source, length);
    segmentParsed();
}

void IncrementalSegmenter::segmentParsed() {
    // A parser restart, or fewer settled blocks than were already grouped, means the kept segments
    // no longer match the text, so grouping starts over and restarts() rises.
    if (m_parser.restarts() != m_parserRestarts || m_parser.settledBlockCount() < m_grouped) {
        m_parserRestarts = m_parser.restarts();
        restartGrouping();
    }
    // The settled blocks are grouped once; their segments keep what of them is shown.
    const QList<MarkdownBlock>& settled = m_parser.settledBlocks();
    // Forgotten blocks still count: with 10 settled and 3 kept, first is 7, so block 7 is at index
    // 0.
    const qsizetype first = m_parser.settledBlockCount() - settled.size();
    for (; m_grouped < m_parser.settledBlockCount(); ++m_grouped)
        m_grouping.add(settled.at(m_grouped - first));
    m_parser.forgetSettledBlocks();
    AssistantDisplaySegment::Grouping rest = m_grouping.continuation();
    for (const MarkdownBlock& block : m_parser.restBlocks())
        rest.add(block);
    m_open = rest.finished();
}

void SettlingSegmentList::restart() {
    // Let go of, not emptied in place: a list shared with a display still shown would be given
    // a new buffer as large as the old one.
    m_list = QList<AssistantDisplaySegment>();
    m_settled = 0;
    ++m_epoch;
}

void SettlingSegmentList::beginUpdate() {
    m_list.resize(m_settled);
}

void SettlingSegmentList::appendSettled(const QList<AssistantDisplaySegment>& segments, qsizetype from) {
    // Settled segments may only follow settled ones; otherwise an unsettled segment appended
    // earlier would end up inside the settled prefix.
    Q_ASSERT(m_list.size() == m_settled);
    for (qsizetype i = from; i < segments.size(); ++i)
        m_list.append(segments.at(i));
    m_settled = m_list.size();
}

void SettlingSegmentList::appendSettled(const AssistantDisplaySegment& segment) {
    Q_ASSERT(m_list.size() == m_settled);
    m_list.append(segment);
    m_settled = m_list.size();
}

void SettlingSegmentList::appendUnsettled(const QList<AssistantDisplaySegment>& segments, qsizetype from) {
    for (qsizetype i = from; i < segments.size(); ++i)
        m_list.append(segments.at(i));
}

void SettlingSegmentList::appendUnsettled(const AssistantDisplaySegment& segment) {
    m_list.append(segment);
}

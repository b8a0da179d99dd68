#include "markdown/AssistantDisplaySegment.h"

void AssistantDisplaySegment::Grouping::flushRegularSegment() {
    if (pending.isEmpty())
        return;
    AssistantDisplaySegment segment;
    segment.id = idPrefix + QLatin1String("regular-") + QString::number(groups++);
    segment.kind = Kind::regular;
    segment.blocks = pending;
    closed.append(segment);
    pending.clear();
}

void AssistantDisplaySegment::Grouping::add(const MarkdownBlock& block) {
    AssistantDisplaySegment segment;
    switch (block.kind) {
        case MarkdownBlock::Kind::code:
            segment.kind = Kind::code;
            segment.language = block.language;
            segment.text = block.text;
            break;
        case MarkdownBlock::Kind::copyBody:
            segment.kind = Kind::copyBody;
            segment.text = block.text;
            break;
        case MarkdownBlock::Kind::table:
            segment.kind = Kind::table;
            segment.table = block.table;
            break;
        default:
            pending.append(block);
            return;
    }
    flushRegularSegment();
    segment.id = idPrefix + QLatin1String("special-") + QString::number(specials++);
    closed.append(segment);
}

QList<AssistantDisplaySegment> AssistantDisplaySegment::Grouping::finished() const {
    if (pending.isEmpty())
        return closed;
    Grouping last = *this;
    last.flushRegularSegment();
    return last.closed;
}

AssistantDisplaySegment::Grouping AssistantDisplaySegment::Grouping::continuation() const {
    Grouping next;
    next.idPrefix = idPrefix;
    next.pending = pending;
    next.groups = groups;
    next.specials = specials;
    return next;
}

QList<AssistantDisplaySegment> AssistantDisplaySegment::segments(const QList<MarkdownBlock>& blocks,
                                                                 const QString& idPrefix) {
    Grouping grouping;
    grouping.idPrefix = idPrefix;
    for (const MarkdownBlock& block : blocks)
        grouping.add(block);
    return grouping.finished();
}

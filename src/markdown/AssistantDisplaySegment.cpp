/*
 * Groups parsed blocks into display segments. Grouping is a fold: ordinary blocks collect in
 * pending until a code, copy-body or table block closes them into one regular segment ahead of
 * itself, with separate id counters. AlikeSharing matches segments by kind and position against an
 * earlier list, so that equal ones reuse its data.
 */
#include "markdown/AssistantDisplaySegment.h"

void AssistantDisplaySegment::Grouping::flushRegularSegment() {
    // With nothing pending, no empty regular segment is made and the group counter does not
    // advance.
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
    // Pending ordinary blocks are closed first, so the regular group keeps its place before this
    // special block.
    flushRegularSegment();
    segment.id = idPrefix + QLatin1String("special-") + QString::number(specials++);
    closed.append(segment);
}

QList<AssistantDisplaySegment> AssistantDisplaySegment::Grouping::finished() const {
    if (pending.isEmpty())
        return closed;
    // Flushes a copy, so this grouping can go on taking blocks with its pending group still open
    // and unnumbered.
    Grouping last = *this;
    last.flushRegularSegment();
    return last.closed;
}

AssistantDisplaySegment::Grouping AssistantDisplaySegment::Grouping::continuation() const {
    // The counters and pending blocks carry over, so the ids it hands out continue this grouping's
    // numbering.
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

bool AssistantDisplaySegment::sameContent(const AssistantDisplaySegment& other) const {
    return kind == other.kind && blocks == other.blocks && language == other.language && text == other.text &&
           table == other.table;
}

AssistantDisplaySegment::AlikeSharing::AlikeSharing(const QList<AssistantDisplaySegment>& from) : m_from(from) {
    for (qsizetype i = 0; i < m_from.size(); ++i)
        m_fromByKind[int(m_from.at(i).kind)].append(i);
}

void AssistantDisplaySegment::AlikeSharing::share(AssistantDisplaySegment& segment) {
    if (m_from.isEmpty())
        return;
    // The counter advances even when nothing is shared, so the k-th segment of a kind is compared
    // only with the k-th of that kind in `from`.
    const qsizetype k = m_taken[int(segment.kind)]++;
    const QList<qsizetype> ofKind = m_fromByKind.value(int(segment.kind));
    if (k >= ofKind.size())
        return;
    const AssistantDisplaySegment& old = m_from.at(ofKind.at(k));
    if (!segment.sameContent(old))
        return;
    // The old segment is copied whole so that its implicitly shared strings and lists are reused;
    // only the new id is kept.
    QString id = std::move(segment.id);
    segment = old;
    segment.id = std::move(id);
}

void AssistantDisplaySegment::shareAlike(QList<AssistantDisplaySegment>& segments,
                                         const QList<AssistantDisplaySegment>& from) {
    if (from.isEmpty())
        return;
    AlikeSharing sharing(from);
    for (AssistantDisplaySegment& segment : segments)
        sharing.share(segment);
}

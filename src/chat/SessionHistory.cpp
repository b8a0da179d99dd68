/*
 * Keeps the session history in order as a list of blocks of about blockSize rows, with m_starts
 * holding the index of each block's first row. insertAt and removeAt change one block, split or
 * merge it, and then renumberFrom recomputes the starts after it. upsert finds a summary's place
 * by binary search on updatedAt, most recent first. Because blocks are QLists, a copied history
 * shares the blocks it has not changed, and equality and commonEnds skip any block two histories
 * share instead of comparing its rows.
 */
#include "chat/SessionHistory.h"

#include <algorithm>

// Cuts the rows into blocks by ceiling division: were blockSize 100, 250 rows would give blocks
// starting at 0, 100 and 200, the last holding 50.
SessionHistory::SessionHistory(const QList<ChatSessionSummary>& rows) : m_size(rows.size()) {
    m_blocks.reserve((rows.size() + blockSize - 1) / blockSize);
    m_starts.reserve(m_blocks.capacity());
    for (qsizetype start = 0; start < rows.size(); start += blockSize) {
        m_blocks.append(rows.mid(start, blockSize));
        m_starts.append(start);
    }
}

qsizetype SessionHistory::blockOf(qsizetype index) const {
    // A list walks every index of a long history by at(): blocks hold about blockSize rows, so
    // the block at index / blockSize, or one beside it, is nearly always the one; only a history
    // much reshaped by changes needs the search.
    const qsizetype count = m_starts.size();
    if (count == 0)
        return 0;
    const qsizetype* starts = m_starts.constData();
    const auto holds = [&](qsizetype block) {
        return block >= 0 && block < count && starts[block] <= index &&
               (block + 1 == count || index < starts[block + 1]);
    };
    // The guess is clamped to the last block: were blockSize 100 with starts 0, 100 and 180, index
    // 190 guesses block 1, which ends at 179, so block 2 beside it is taken.
    const qsizetype guess = std::min(index / blockSize, count - 1);
    for (const qsizetype block : {guess, guess - 1, guess + 1}) {
        if (holds(block))
            return block;
    }
    // The first start past index follows the block that holds it; max keeps an index before every
    // start at block 0.
    const auto after = std::upper_bound(m_starts.cbegin(), m_starts.cend(), index);
    return std::max<qsizetype>(after - m_starts.cbegin() - 1, 0);
}

const ChatSessionSummary& SessionHistory::at(qsizetype index) const {
    Q_ASSERT(index >= 0 && index < m_size);
    const qsizetype block = blockOf(index);
    return m_blocks.at(block).at(index - m_starts.at(block));
}

// A linear scan over every row, returning -1 when the id is absent.
qsizetype SessionHistory::indexOf(const QUuid& id) const {
    for (qsizetype block = 0; block < m_blocks.size(); ++block) {
        const QList<ChatSessionSummary>& rows = m_blocks.at(block);
        const ChatSessionSummary* row = rows.constData();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (row[i].id == id)
                return m_starts.at(block) + i;
        }
    }
    return -1;
}

QList<ChatSessionSummary> SessionHistory::toList() const {
    QList<ChatSessionSummary> rows;
    rows.reserve(m_size);
    for (const QList<ChatSessionSummary>& block : m_blocks)
        rows.append(block);
    return rows;
}

void SessionHistory::renumberFrom(qsizetype block) {
    // Each start is the previous block's start plus its size, so the blocks before `block` keep
    // theirs; a negative block counts from 0.
    for (qsizetype i = std::max<qsizetype>(block, 0); i < m_blocks.size(); ++i)
        m_starts[i] = i == 0 ? 0 : m_starts.at(i - 1) + m_blocks.at(i - 1).size();
}

void SessionHistory::insertAt(qsizetype index, const ChatSessionSummary& summary) {
    // blockOf answers 0 for an empty history, but no block 0 exists yet, so the first row makes
    // one.
    if (m_blocks.isEmpty()) {
        m_blocks.append(QList<ChatSessionSummary>{summary});
        m_starts.append(0);
        m_size = 1;
        return;
    }
    // For index == m_size, blockOf gives the last block, so the row is appended at its end.
    const qsizetype block = blockOf(index);
    // Only this block is copied, and only when another copy of the history still holds it.
    QList<ChatSessionSummary>& rows = m_blocks[block];
    rows.insert(index - m_starts.at(block), summary);
    ++m_size;
    // A block that reached twice blockSize keeps its first blockSize rows and gives the rest to a
    // new block after it, whose placeholder start renumberFrom then sets.
    if (rows.size() >= 2 * blockSize) {
        QList<ChatSessionSummary> tail = rows.mid(blockSize);
        rows.resize(blockSize);
        m_blocks.insert(block + 1, std::move(tail));
        m_starts.insert(block + 1, 0);
    }
    renumberFrom(block + 1);
}

void SessionHistory::removeAt(qsizetype index) {
    qsizetype block = blockOf(index);
    m_blocks[block].removeAt(index - m_starts.at(block));
    --m_size;
    const qsizetype left = m_blocks.at(block).size();
    // An emptied block is dropped, and renumbering from `block` starts at the one that moved into
    // its place.
    if (left == 0) {
        m_blocks.removeAt(block);
        m_starts.removeAt(block);
    } else if (left < blockSize / 4) {
        // A block that shrank to a few rows joins a neighbour, so the blocks stay few.
        if (block + 1 < m_blocks.size() && left + m_blocks.at(block + 1).size() < 2 * blockSize) {
            m_blocks[block].append(m_blocks.at(block + 1));
            m_blocks.removeAt(block + 1);
            m_starts.removeAt(block + 1);
        } else if (block > 0 && left + m_blocks.at(block - 1).size() < 2 * blockSize) {
            m_blocks[block - 1].append(m_blocks.at(block));
            m_blocks.removeAt(block);
            m_starts.removeAt(block);
            // The merged rows now live in the previous block, so renumbering starts there.
            --block;
        }
    }
    renumberFrom(block);
}

bool SessionHistory::upsert(const ChatSessionSummary& summary) {
    const qsizetype oldIndex = indexOf(summary.id);
    ChatSessionSummary moved = summary;
    if (oldIndex >= 0)
        moved.createdAt = at(oldIndex).createdAt;
    // The history without the old summary, where the moved one goes; a new session counts as
    // listed after every other, so the equally recent ones stay before it.
    const qsizetype remaining = oldIndex >= 0 ? m_size - 1 : m_size;
    // Maps an index of the history without the old row: indexes at or past oldIndex skip over it.
    const auto remainingAt = [&](qsizetype index) -> const ChatSessionSummary& {
        return at(oldIndex >= 0 && index >= oldIndex ? index + 1 : index);
    };
    // Whether the summary at `index` stays before the moved one: it is more recent, or as recent
    // and listed before it.
    const auto staysBefore = [&](qsizetype index) {
        const QDateTime& other = remainingAt(index).updatedAt;
        return other > moved.updatedAt || (other == moved.updatedAt && (oldIndex < 0 || index < oldIndex));
    };
    qsizetype low = 0;
    // Example: updatedAt 10, 8, 8, 5, with the row at index 3 saved again at 8: every remaining
    // row stays before it, low ends at 3, the old place; a new session at 8 would also land at 3,
    // after both 8s.
    for (qsizetype high = remaining; low < high;) {
        const qsizetype middle = low + (high - low) / 2;
        if (staysBefore(middle))
            low = middle + 1;
        else
            high = middle;
    }
    // The row keeps its place and is overwritten there; false means nothing changed, createdAt
    // included.
    if (oldIndex >= 0 && low == oldIndex) {
        if (at(oldIndex) == moved)
            return false;
        const qsizetype block = blockOf(oldIndex);
        m_blocks[block][oldIndex - m_starts.at(block)] = moved;
        return true;
    }
    // low counts positions in the history without the old row, which is exactly what removeAt
    // leaves.
    if (oldIndex >= 0)
        removeAt(oldIndex);
    insertAt(low, moved);
    return true;
}

bool SessionHistory::remove(const QUuid& id) {
    const qsizetype index = indexOf(id);
    if (index < 0)
        return false;
    removeAt(index);
    return true;
}

bool operator==(const SessionHistory& a, const SessionHistory& b) {
    // Equal sizes and either the same block array or every row matching from the start.
    return a.m_size == b.m_size &&
           (a.m_blocks.constData() == b.m_blocks.constData() || SessionHistory::commonLeading(a, b) == a.m_size);
}

bool SessionHistory::sharesBlock(const SessionHistory& a, qsizetype blockA, const SessionHistory& b, qsizetype blockB) {
    const QList<ChatSessionSummary>& left = a.m_blocks.at(blockA);
    const QList<ChatSessionSummary>& right = b.m_blocks.at(blockB);
    // Equal data pointers and sizes mean the very same rows, so a block untouched since a copy is
    // not compared row by row.
    return left.constData() == right.constData() && left.size() == right.size();
}

qsizetype SessionHistory::commonLeading(const SessionHistory& a, const SessionHistory& b) {
    const qsizetype limit = std::min(a.m_size, b.m_size);
    qsizetype leading = 0;
    // A block both share is skipped whole, otherwise rows are compared.
    qsizetype blockA = 0, offsetA = 0, blockB = 0, offsetB = 0;
    while (leading < limit) {
        // A whole block is skipped only when both sides sit at a block boundary and it does not
        // pass the shorter history's end.
        if (offsetA == 0 && offsetB == 0 && sharesBlock(a, blockA, b, blockB) &&
            leading + a.m_blocks.at(blockA).size() <= limit) {
            leading += a.m_blocks.at(blockA).size();
            ++blockA;
            ++blockB;
            continue;
        }
        if (!(a.m_blocks.at(blockA).at(offsetA) == b.m_blocks.at(blockB).at(offsetB)))
            break;
        ++leading;
        if (++offsetA == a.m_blocks.at(blockA).size()) {
            ++blockA;
            offsetA = 0;
        }
        if (++offsetB == b.m_blocks.at(blockB).size()) {
            ++blockB;
            offsetB = 0;
        }
    }
    return leading;
}

SessionHistory::CommonEnds SessionHistory::commonEnds(const SessionHistory& a, const SessionHistory& b) {
    CommonEnds ends;
    const qsizetype limit = std::min(a.m_size, b.m_size);
    ends.leading = commonLeading(a, b);
    // From the end, over what the start left; offsets count back from a block's end.
    qsizetype blockA = a.m_blocks.size() - 1;
    qsizetype blockB = b.m_blocks.size() - 1;
    qsizetype offsetA = 0, offsetB = 0;
    // The trailing run stops where the leading one ends, so no row counts twice: for a = x, y, z
    // and b = x, z, leading is 1, trailing can reach only 1, and z gives it.
    while (ends.trailing < limit - ends.leading) {
        if (offsetA == 0 && offsetB == 0 && sharesBlock(a, blockA, b, blockB) &&
            ends.trailing + a.m_blocks.at(blockA).size() <= limit - ends.leading) {
            ends.trailing += a.m_blocks.at(blockA).size();
            --blockA;
            --blockB;
            continue;
        }
        const QList<ChatSessionSummary>& rowsA = a.m_blocks.at(blockA);
        const QList<ChatSessionSummary>& rowsB = b.m_blocks.at(blockB);
        if (!(rowsA.at(rowsA.size() - 1 - offsetA) == rowsB.at(rowsB.size() - 1 - offsetB)))
            break;
        ++ends.trailing;
        if (++offsetA == rowsA.size()) {
            --blockA;
            offsetA = 0;
        }
        if (++offsetB == rowsB.size()) {
            --blockB;
            offsetB = 0;
        }
    }
    return ends;
}

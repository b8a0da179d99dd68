#pragma once

#include "chat/ChatSessionSummary.h"

#include <QList>
#include <QUuid>

#include <initializer_list>
#include <iterator>

// The session history, newest first, as a value. Its rows lie in blocks of about a hundred that
// copies of the history share, so handing the history on copies no rows, and a change (a save
// moving one session to the top, a new, renamed or removed session) copies only the block or two
// it touches when another copy still holds them, instead of every row of a long history.
class SessionHistory {
public:
    // Rows per block: a new block holds this many, and one that grows to twice as many splits.
    static constexpr qsizetype blockSize = 128;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ChatSessionSummary;
        using difference_type = qsizetype;
        using pointer = const ChatSessionSummary*;
        using reference = const ChatSessionSummary&;

        const_iterator() = default;
        reference operator*() const { return m_history->m_blocks.at(m_block).at(m_offset); }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (++m_offset == m_history->m_blocks.at(m_block).size()) {
                ++m_block;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_block == b.m_block && a.m_offset == b.m_offset;
        }

    private:
        friend class SessionHistory;
        const_iterator(const SessionHistory* history, qsizetype block, qsizetype offset)
            : m_history(history), m_block(block), m_offset(offset) {}
        const SessionHistory* m_history = nullptr;
        qsizetype m_block = 0;
        qsizetype m_offset = 0;
    };
    using value_type = ChatSessionSummary;
    using iterator = const_iterator;

    SessionHistory() = default;
    // The rows in the order given.
    SessionHistory(const QList<ChatSessionSummary>& rows);  // NOLINT: a list reads as a history
    SessionHistory(std::initializer_list<ChatSessionSummary> rows) : SessionHistory(QList<ChatSessionSummary>(rows)) {}

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    const ChatSessionSummary& at(qsizetype index) const;
    const ChatSessionSummary& operator[](qsizetype index) const { return at(index); }
    const ChatSessionSummary& first() const { return m_blocks.first().first(); }
    const ChatSessionSummary& last() const { return m_blocks.last().last(); }
    // The index of the session with this id, -1 when it is not listed.
    qsizetype indexOf(const QUuid& id) const;
    bool contains(const QUuid& id) const { return indexOf(id) >= 0; }
    QList<ChatSessionSummary> toList() const;
    // True when both are the same copy of one history (no row compared): a cheap "unchanged".
    bool isSharedWith(const SessionHistory& other) const {
        return m_size == other.m_size && m_blocks.constData() == other.m_blocks.constData();
    }

    const_iterator begin() const { return {this, 0, 0}; }
    const_iterator end() const { return {this, m_blocks.size(), 0}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // Puts `summary` in: a listed session takes the new title and update time (its creation
    // time stays) and a new one is added. The order is the one a stable sort of the whole
    // history by update time, newest first, would give (a new session counts as listed after
    // every other), but only the one summary moves. False when nothing changed.
    bool upsert(const ChatSessionSummary& summary);
    // Takes the session with this id out; false when it was not listed.
    bool remove(const QUuid& id);
    // Adds a row at the end, whatever its time (building a history up in order).
    void append(const ChatSessionSummary& summary) { insertAt(m_size, summary); }

    // How many rows two histories have in common at their start and at their end (the same rows
    // in the same order, counted from either end, never overlapping). Blocks both still share
    // count whole, so for a history and its copy from before a change this costs about what
    // the change touched.
    struct CommonEnds {
        qsizetype leading = 0;
        qsizetype trailing = 0;
    };
    static CommonEnds commonEnds(const SessionHistory& a, const SessionHistory& b);

    friend bool operator==(const SessionHistory& a, const SessionHistory& b);

private:
    // True when both still share the block: the same rows, none compared.
    static bool sharesBlock(const SessionHistory& a, qsizetype blockA, const SessionHistory& b, qsizetype blockB);
    // How many rows the two have in common from their start.
    static qsizetype commonLeading(const SessionHistory& a, const SessionHistory& b);
    // The block that holds `index` (for index == size(), the last block).
    qsizetype blockOf(qsizetype index) const;
    void insertAt(qsizetype index, const ChatSessionSummary& summary);
    void removeAt(qsizetype index);
    void renumberFrom(qsizetype block);

    // Never an empty block; m_starts holds each block's first index.
    QList<QList<ChatSessionSummary>> m_blocks;
    QList<qsizetype> m_starts;
    qsizetype m_size = 0;
};

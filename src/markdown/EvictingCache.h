#pragma once

#include <QCache>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <algorithm>
#include <optional>

// A thread-safe cache of values keyed by exact strings, bounded by an entry count and by the bytes
// its keys and values take together; it drops the least recently used entries beyond either. An
// entry counts as at least its share of the bytes (the budget over the count), so small entries
// are kept as many as the count allows, and a few long ones cannot hold megabytes: bounded by
// count alone, texts of tens of kilobytes each kept hundreds of them, long after their chat was
// left. The values are copied out under the lock, so they should be cheap to copy (implicitly
// shared Qt values or shared pointers). Texts longer than `longestKey` are not kept: a reply that
// long is prepared for the view that shows it, and kept here its megabytes would outlive the chat
// it belongs to.
template <class Value>
class EvictingCache {
public:
    static constexpr qsizetype longestKey = 64 * 1024;
    static constexpr qsizetype defaultByteBudget = 2 * 1024 * 1024;
    // The bytes a value takes, near enough (its texts and lists).
    using BytesOf = qsizetype (*)(const Value&);

    EvictingCache(qsizetype countLimit, BytesOf bytesOf, qsizetype byteBudget = defaultByteBudget)
        : m_bytesOf(bytesOf), m_leastCost(std::max<qsizetype>(byteBudget / std::max<qsizetype>(countLimit, 1), 1)),
          m_cache(byteBudget) {}

    std::optional<Value> value(const QString& key) const {
        QMutexLocker locker(&m_mutex);
        if (const Value* found = m_cache.object(key))
            return *found;
        return std::nullopt;
    }

    void insert(const QString& key, const Value& value) {
        if (key.size() > longestKey)
            return;
        const qsizetype bytes = key.size() * qsizetype(sizeof(QChar)) + m_bytesOf(value);
        QMutexLocker locker(&m_mutex);
        m_cache.insert(key, new Value(value), std::max(bytes, m_leastCost));
    }

    qsizetype count() const {
        QMutexLocker locker(&m_mutex);
        return m_cache.count();
    }

private:
    const BytesOf m_bytesOf;
    const qsizetype m_leastCost;
    mutable QMutex m_mutex;
    mutable QCache<QString, Value> m_cache;
};

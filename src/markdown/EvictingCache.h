#pragma once

#include <QCache>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <optional>

// A thread-safe cache of values keyed by exact strings, bounded by an entry
// count; it drops the least recently used entry beyond the limit. The values
// are copied out under the lock, so they should be cheap to copy (implicitly
// shared Qt values or shared pointers). Texts longer than `longestKey` are not
// kept: a reply that long is prepared for the view that shows it, and kept here
// its megabytes would outlive the chat it belongs to.
template <class Value>
class EvictingCache {
public:
    static constexpr qsizetype longestKey = 64 * 1024;

    explicit EvictingCache(qsizetype countLimit) : m_cache(countLimit) {}

    std::optional<Value> value(const QString& key) const {
        QMutexLocker locker(&m_mutex);
        if (const Value* found = m_cache.object(key))
            return *found;
        return std::nullopt;
    }

    void insert(const QString& key, const Value& value) {
        if (key.size() > longestKey)
            return;
        QMutexLocker locker(&m_mutex);
        m_cache.insert(key, new Value(value), 1);
    }

    qsizetype count() const {
        QMutexLocker locker(&m_mutex);
        return m_cache.count();
    }

private:
    mutable QMutex m_mutex;
    mutable QCache<QString, Value> m_cache;
};

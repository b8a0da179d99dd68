#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// Typed reads of stored record fields: a missing or null key gives the fallback,
// a key of the wrong JSON type gives nothing, which fails the whole record.
namespace JsonReading {

inline std::optional<QString> string(const QJsonObject& object, QLatin1StringView key, const QString& fallback = {}) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

inline std::optional<bool> boolean(const QJsonObject& object, QLatin1StringView key, bool fallback) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

// An array of strings; a non-string element fails it like a wrong type.
inline std::optional<QStringList> stringList(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return QStringList();
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

}  // namespace JsonReading

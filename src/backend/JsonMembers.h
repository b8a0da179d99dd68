#pragma once

#include <QJsonObject>
#include <QString>

#include <cmath>

#include <optional>

// Typed reads of JSON members: a member of another type counts as missing.
namespace JsonMembers {

inline std::optional<QString> stringMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

inline std::optional<int> integerMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || std::abs(number) > 2147483647.0)
        return std::nullopt;
    return static_cast<int>(number);
}

// A JSON number that is a whole 64-bit value.
inline std::optional<qint64> int64Member(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || std::abs(number) > 9.2e18)
        return std::nullopt;
    return value.toInteger(static_cast<qint64>(number));
}

}  // namespace JsonMembers

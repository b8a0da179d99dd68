#pragma once

#include <QString>

// Why a reply was not written into another application; `message` is what the user is shown.
struct WriteBackError {
    // No other application to write into, or it is no longer in front when the paste is due.
    static QString noTargetMessage() { return QStringLiteral("未找到可回填的外部区域"); }

    QString message;

    friend bool operator==(const WriteBackError&, const WriteBackError&) = default;
};

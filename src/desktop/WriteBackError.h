#pragma once

#include <QString>

// Why a reply was not written into another application; `message` is what the user is shown.
struct WriteBackError {
    // No other application to write into, or it is no longer in front when the paste is due.
    static QString noTargetMessage() { return QStringLiteral("未找到可回填的外部区域"); }

    QString message;
    // The reply is on the clipboard and the user can paste it with Control+V: the keys could not
    // be sent into the target (a native Wayland window without the desktop's remote keyboard).
    bool readyToPaste = false;

    friend bool operator==(const WriteBackError&, const WriteBackError&) = default;
};

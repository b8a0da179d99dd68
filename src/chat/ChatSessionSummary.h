#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

// One row of the session history.
struct ChatSessionSummary {
    QUuid id;
    QString title;
    QDateTime createdAt;  // the time passed with the session's first save
    QDateTime updatedAt;  // the time of its latest save; the history sorts by it

    friend bool operator==(const ChatSessionSummary&, const ChatSessionSummary&) = default;
};

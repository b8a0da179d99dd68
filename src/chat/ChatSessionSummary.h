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

// `history`, newest first, with `summary` put in: a listed session takes the new title and update
// time (its creation time stays) and a new one is added. The result is what a stable sort by
// update time, newest first, would give, but only the one summary moves, so a save in a long
// history does not sort it all again.
QList<ChatSessionSummary> withSessionUpserted(QList<ChatSessionSummary> history, const ChatSessionSummary& summary);

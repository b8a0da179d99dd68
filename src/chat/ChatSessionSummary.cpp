#include "chat/ChatSessionSummary.h"

#include <algorithm>

QList<ChatSessionSummary> withSessionUpserted(QList<ChatSessionSummary> history, const ChatSessionSummary& summary) {
    const auto found = std::find_if(history.cbegin(), history.cend(),
                                    [&summary](const ChatSessionSummary& s) { return s.id == summary.id; });
    // A new session counts as listed after every other: the equally recent ones stay before it.
    const qsizetype oldIndex = found - history.cbegin();
    ChatSessionSummary moved = summary;
    if (found != history.cend()) {
        moved.createdAt = found->createdAt;
        history.removeAt(oldIndex);
    }
    // Whether the summary at `index` stays before the moved one: it is more recent, or as recent
    // and listed before it (the removal shifted only those listed after it).
    const auto staysBefore = [&](qsizetype index) {
        const QDateTime& other = history.at(index).updatedAt;
        return other > moved.updatedAt || (other == moved.updatedAt && index < oldIndex);
    };
    qsizetype low = 0;
    for (qsizetype high = history.size(); low < high;) {
        const qsizetype middle = low + (high - low) / 2;
        if (staysBefore(middle))
            low = middle + 1;
        else
            high = middle;
    }
    history.insert(low, moved);
    return history;
}

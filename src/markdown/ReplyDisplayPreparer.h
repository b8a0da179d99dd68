#pragma once

#include "markdown/AssistantDisplaySegment.h"
#include "markdown/StyledText.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// What a reply too long to be parsed and styled on the GUI thread shows, prepared on a worker
// thread: its display segments and the styled text of each segment drawn as text, made as a
// message view makes them. Parsing and styling a paragraph of millions of characters takes
// hundreds of milliseconds; a streamed reply would take that at every piece.
//
// One preparation runs at a time. Asked again meanwhile, the preparer prepares the latest ask once
// the running one is done: a stream that outruns the worker is shown at the worker's pace and
// whole once it ends. A streaming reply is prepared as it grows, its settled part parsed once, as
// on the GUI thread. GUI thread; the worker touches only its own state.
class ReplyDisplayPreparer : public QObject {
    Q_OBJECT

public:
    // Replies longer than this are prepared off the GUI thread.
    static constexpr qsizetype longReply = 64 * 1024;

    struct Ask {
        QString text;
        bool isPending = false;
        bool isError = false;
        qreal fontSize = 16;

        friend bool operator==(const Ask& a, const Ask& b) {
            return a.isPending == b.isPending && a.isError == b.isError && a.fontSize == b.fontSize &&
                   (a.text.isSharedWith(b.text) || a.text == b.text);
        }
    };
    struct Display {
        Ask ask;
        QList<AssistantDisplaySegment> segments;
        // Per segment: what a regular, code or copy segment draws (nothing for a table).
        QList<StyledText> texts;
        // With no segments: the whole text styled.
        StyledText whole;
        // The column widths a streaming table has shown so far.
        std::optional<QList<qreal>> streamingColumnWidths;
        // Per table segment of many cells, by its index, unless streamingColumnWidths are given:
        // its columns' widths as their texts take them (MarkdownTableWidths), measured here rather
        // than when the table is shown. A smaller table is measured as it is shown.
        QHash<qsizetype, QList<qreal>> tableColumnWidths;
        // How many leading segments are those of the display prepared before this one, unchanged.
        qsizetype unchanged = 0;
        quint64 sequence = 0;
    };

    explicit ReplyDisplayPreparer(QObject* parent = nullptr);
    ~ReplyDisplayPreparer() override;

    // The display of exactly this ask when it is the last one prepared; otherwise asks for it (the
    // latest ask wins) and gives none.
    std::shared_ptr<const Display> displayFor(const Ask& ask);
    // The last display prepared, whatever it was asked for.
    std::shared_ptr<const Display> lastDisplay() const { return m_last; }
    bool isPreparing() const { return m_running; }
    // Lets go of a display: freed on the pool when this was the last hold on it (a reply of tens of
    // thousands of parts took 100 ms and more to free on the GUI thread).
    static void freeOnPool(std::shared_ptr<const Display> display);
    // Runs on the pool once what this preparer held is freed, after it is gone: a reply of tens of
    // thousands of parts leaves hundreds of megabytes free with the allocator, which the owner may
    // give back then rather than once the whole pool is idle (another reply's preparation keeps
    // it busy for seconds). Set before the first ask.
    void setAfterFreed(std::function<void()> afterFreed);
    // Runs on the pool after a preparation of a streaming reply that grew by hundreds of
    // kilobytes since the last run (a stream that outran its display), and after one of a finished
    // reply that long (parsed whole): what parsing took and let go of, which the owner may give
    // back then. Set before the first ask.
    void setAfterGrowth(std::function<void()> afterGrowth);

Q_SIGNALS:
    // A display was prepared: displayFor gives it for its ask now.
    void prepared();

private:
    struct Worker;
    // By value: the caller's ask may be m_waiting, which start() clears.
    void start(Ask ask);

    std::shared_ptr<Worker> m_worker;
    std::shared_ptr<const Display> m_last;
    std::optional<Ask> m_waiting;
    bool m_running = false;
};

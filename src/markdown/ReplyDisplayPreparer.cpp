#include "markdown/ReplyDisplayPreparer.h"

#include "markdown/AssistantSegmentChooser.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/MarkdownBlockParser.h"
#include "markdown/MarkdownTableWidths.h"
#include "markdown/StyledTextBuilder.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QThreadPool>

namespace {

ConversationColor bodyColor(bool isError) {
    return ConversationColor::of(isError ? ConversationColorRole::errorText : ConversationColorRole::primaryText);
}

}  // namespace

// The state a reply's preparations share, used by one preparation at a time on the pool.
struct ReplyDisplayPreparer::Worker {
    // Run once the worker is freed, on the pool, last of what the preparer held (a preparation
    // still running holds the worker until it ends).
    std::function<void()> afterFreed;
    AssistantSegmentChooser chooser;
    // The styled text of each streaming regular segment as last prepared, with its blocks and
    // where each block's text ends: a segment that grows by blocks styles only its new ones.
    struct Styled {
        QList<MarkdownBlock> blocks;
        QList<qsizetype> ends;
        StyledText text;
    };
    QHash<QString, Styled> streamed;
    bool streamedError = false;
    qreal streamedFontSize = 0;
    quint64 sequence = 0;

    // What the message view draws of a streaming group of blocks: the same text as the builder's
    // streaming entry point gives, made from the last one made for the segment.
    StyledText streamedGroup(const AssistantDisplaySegment& segment, const Ask& ask,
                             QHash<QString, Styled>& next) const {
        const Styled before =
            streamedError == ask.isError && streamedFontSize == ask.fontSize ? streamed.value(segment.id) : Styled();
        qsizetype same = 0;
        const qsizetype common = std::min(segment.blocks.size(), before.blocks.size());
        while (same < common && segment.blocks.at(same) == before.blocks.at(same))
            ++same;
        Styled made;
        if (same == segment.blocks.size() && same == before.blocks.size()) {
            made = before;
        } else {
            StyledTextBuilder builder =
                same == 0 ? StyledTextBuilder() : StyledTextBuilder(before.text, before.ends.at(same - 1));
            made.ends = before.ends.mid(0, same);
            ConversationAttributedTextBuilder::appendBlocks(builder, segment.blocks, same, bodyColor(ask.isError),
                                                            ask.fontSize, &made.ends);
            made.blocks = segment.blocks;
            made.text = builder.build();
        }
        next.insert(segment.id, made);
        return made.text;
    }

    std::shared_ptr<const Display> prepare(const Ask& ask) {
        auto display = std::make_shared<Display>();
        display->ask = ask;
        display->segments = chooser.assistantSegments(ask.text, ask.isPending);
        display->unchanged = chooser.unchangedCount();
        display->sequence = ++sequence;
        if (const auto& snapshot = chooser.tableAccumulator().snapshot(); ask.isPending && snapshot)
            display->streamingColumnWidths = snapshot->columnWidths;
        namespace Builder = ConversationAttributedTextBuilder;
        QHash<QString, Styled> next;
        for (const AssistantDisplaySegment& segment : display->segments) {
            switch (segment.kind) {
                case AssistantDisplaySegment::Kind::regular:
                    // A finished one through the cache the views read, as they would make it.
                    display->texts.append(ask.isPending ? streamedGroup(segment, ask, next)
                                                        : Builder::attributedTextForBlocks(segment.blocks, ask.isError,
                                                                                           false, ask.fontSize));
                    break;
                case AssistantDisplaySegment::Kind::code:
                    display->texts.append(Builder::codeText(segment.text, ask.isError, ask.fontSize));
                    break;
                case AssistantDisplaySegment::Kind::copyBody:
                    display->texts.append(
                        Builder::attributedTextForCopyBody(segment.text, ask.isError, ask.isPending, ask.fontSize));
                    break;
                case AssistantDisplaySegment::Kind::table:
                    // A table of a hundred thousand rows takes ~20 ms to measure, which would hold
                    // the window as it is shown; a streaming one has the widths streamed so far.
                    if (!display->streamingColumnWidths)
                        display->tableColumnWidths.insert(
                            display->texts.size(),
                            MarkdownTableWidths::measured(segment.table.headers, segment.table.rows,
                                                          segment.table.columnCount(), ask.fontSize));
                    display->texts.append(StyledText());
                    break;
            }
        }
        streamed = next;
        streamedError = ask.isError;
        streamedFontSize = ask.fontSize;
        if (display->segments.isEmpty())
            display->whole = Builder::attributedTextForMarkdown(ask.text, ask.isError, ask.isPending, ask.fontSize);
        return display;
    }
};

void ReplyDisplayPreparer::freeOnPool(std::shared_ptr<const Display> display) {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (pool && display && display.use_count() == 1)
        pool->start([display = std::move(display)]() mutable { display.reset(); });
}

ReplyDisplayPreparer::ReplyDisplayPreparer(QObject* parent)
    : QObject(parent), m_worker(new Worker, [](Worker* worker) {
          const std::function<void()> afterFreed = std::move(worker->afterFreed);
          delete worker;
          if (afterFreed)
              afterFreed();
      }) {}

ReplyDisplayPreparer::~ReplyDisplayPreparer() {
    // A reply of tens of thousands of parts: its last display and the worker's parse of it take
    // tens of milliseconds to free, which would hold the window as its chat is left. Freed on the
    // pool instead.
    if (QThreadPool* pool = QThreadPool::globalInstance()) {
        pool->start([worker = std::move(m_worker), last = std::move(m_last)]() mutable {
            last.reset();
            worker.reset();
        });
    }
}

void ReplyDisplayPreparer::setAfterFreed(std::function<void()> afterFreed) {
    m_worker->afterFreed = std::move(afterFreed);
}

std::shared_ptr<const ReplyDisplayPreparer::Display> ReplyDisplayPreparer::displayFor(const Ask& ask) {
    if (m_last && m_last->ask == ask)
        return m_last;
    if (m_running)
        m_waiting = ask;
    else
        start(ask);
    return nullptr;
}

void ReplyDisplayPreparer::start(Ask ask) {
    m_running = true;
    m_waiting.reset();
    QPointer<ReplyDisplayPreparer> self(this);
    // The worker's state goes with the preparation: a view gone meanwhile frees it once it ends.
    std::shared_ptr<Worker> worker = m_worker;
    QThreadPool::globalInstance()->start([self, worker, ask = std::move(ask)] {
        std::shared_ptr<const Display> display = worker->prepare(ask);
        // The pool's threads outlive the reply by half a minute and run other work: the memos the
        // preparation left on this one (a reply of megabytes, parsed) would keep its memory after
        // its chat was left. They seldom serve the next preparation, which may run elsewhere.
        MarkdownBlockParser::forgetStreamingMemo();
        ConversationAttributedTextBuilder::forgetStreamingMemos();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, display = std::move(display)]() mutable {
                // The display this one replaces, or this one when its view went meanwhile, is freed
                // on the pool when nothing else holds it: a reply of tens of thousands of parts
                // took 100 ms and more to free here.
                if (!self) {
                    freeOnPool(std::move(display));
                    return;
                }
                self->m_running = false;
                std::shared_ptr<const Display> previous = std::exchange(self->m_last, std::move(display));
                if (self->m_waiting && !(*self->m_waiting == self->m_last->ask))
                    self->start(*self->m_waiting);
                else
                    self->m_waiting.reset();
                Q_EMIT self->prepared();
                freeOnPool(std::move(previous));
            },
            Qt::QueuedConnection);
    });
}

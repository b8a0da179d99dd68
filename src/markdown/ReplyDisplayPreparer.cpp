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

#include <atomic>

namespace {

// How much a streaming reply grows between two runs of the after-growth hook, at least.
constexpr qsizetype kGrowthToGiveBack = 256 * 1024;

ConversationColor bodyColor(bool isError) {
    return ConversationColor::of(isError ? ConversationColorRole::errorText : ConversationColorRole::primaryText);
}

// Whether a finished table's columns are measured with its display rather than as it is shown: a
// table of over a thousand cells takes milliseconds to measure, a smaller one microseconds.
bool measuredBeforeShown(const MarkdownTableData& table) {
    return table.rows.size() * std::max<qsizetype>(table.columnCount(), 1) >
           4 * MarkdownTableWidths::measuredCellsPerColumn;
}

}  // namespace

// The state a reply's preparations share, used by one preparation at a time on the pool.
struct ReplyDisplayPreparer::Worker {
    // Run once the worker is freed, on the pool, last of what the preparer held (a preparation
    // still running holds the worker until it ends).
    std::function<void()> afterFreed;
    // Run on the pool after a preparation of a streaming reply grown by megabytes since the last
    // run, and the length it was run at.
    std::function<void()> afterGrowth;
    qsizetype grownFrom = 0;
    // The display prepared last, while something holds it (the view that shows it).
    std::weak_ptr<const Display> lastPrepared;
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
    // Set on the GUI thread once the preparer is gone: a preparation still running then is of no
    // use to anyone. A finished reply of tens of thousands of parts takes seconds to style and
    // measure, and a hundred megabytes more than the display shown: a chat left as its long reply
    // ended went on taking them into the next chat.
    std::atomic<bool> abandoned = false;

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

    // Per part of `display`, the text the display before has for it, when that one was made as
    // this one's would be. While the reply streams, for the parts the chooser left as they were
    // since that display (every one of its parts but a table's, which has no text). Once it ends,
    // for a part the same as the one there of its kind and order (the k-th code block against the
    // k-th code block): regular parts and code blocks, whose texts depend on their content, the
    // error colour and the font size alone.
    static QList<const StyledText*> textsAlike(const Display& before, const Display& display) {
        QList<const StyledText*> alike(display.segments.size(), nullptr);
        if (before.ask.isError != display.ask.isError || before.ask.fontSize != display.ask.fontSize)
            return alike;
        using Kind = AssistantDisplaySegment::Kind;
        if (display.ask.isPending) {
            if (!before.ask.isPending || before.sequence + 1 != display.sequence)
                return alike;
            const qsizetype unchanged = std::min(display.unchanged, before.texts.size());
            for (qsizetype i = 0; i < unchanged; ++i) {
                if (display.segments.at(i).kind != Kind::table)
                    alike[i] = &before.texts.at(i);
            }
            return alike;
        }
        if (before.texts.size() != before.segments.size())
            return alike;
        const auto sameKinds = [](Kind kind) { return kind == Kind::regular || kind == Kind::code; };
        QHash<int, QList<qsizetype>> beforeByKind;
        for (qsizetype i = 0; i < before.segments.size(); ++i) {
            if (sameKinds(before.segments.at(i).kind))
                beforeByKind[int(before.segments.at(i).kind)].append(i);
        }
        QHash<int, qsizetype> taken;
        for (qsizetype i = 0; i < display.segments.size(); ++i) {
            const AssistantDisplaySegment& segment = display.segments.at(i);
            if (!sameKinds(segment.kind))
                continue;
            const qsizetype k = taken[int(segment.kind)]++;
            const QList<qsizetype>& ofKind = beforeByKind[int(segment.kind)];
            if (k >= ofKind.size())
                continue;
            const AssistantDisplaySegment& old = before.segments.at(ofKind.at(k));
            const bool same = segment.kind == Kind::regular ? old.blocks == segment.blocks : old.text == segment.text;
            if (same)
                alike[i] = &before.texts.at(ofKind.at(k));
        }
        return alike;
    }

    std::shared_ptr<const Display> prepare(const Ask& ask) {
        auto display = std::make_shared<Display>();
        display->ask = ask;
        if (abandoned.load(std::memory_order_relaxed))
            return display;
        // A finished reply is made whole, from its blocks: what the streaming one kept to style its
        // growing groups goes before that is parsed, not after it is made.
        if (!ask.isPending)
            streamed.clear();
        display->segments = chooser.assistantSegments(ask.text, ask.isPending);
        display->unchanged = chooser.unchangedCount();
        display->sequence = ++sequence;
        if (const auto& snapshot = chooser.tableAccumulator().snapshot(); ask.isPending && snapshot)
            display->streamingColumnWidths = snapshot->columnWidths;
        namespace Builder = ConversationAttributedTextBuilder;
        // A display is made while the one before is still shown, and mostly shows the same parts:
        // a part that came out the same takes that display's text of it, the same value, rather
        // than a copy of its own (some 30 MB for a reply of tens of thousands of parts, every time
        // a streaming reply's display was made again, and once more as it ended).
        const std::shared_ptr<const Display> before = lastPrepared.lock();
        const QList<const StyledText*> alike = before ? textsAlike(*before, *display) : QList<const StyledText*>();
        QHash<QString, Styled> next;
        for (const AssistantDisplaySegment& segment : display->segments) {
            // What is left of an abandoned preparation is freed unseen (a half made display).
            if (display->texts.size() % 256 == 0 && abandoned.load(std::memory_order_relaxed))
                return display;
            if (const qsizetype at = display->texts.size(); at < alike.size() && alike.at(at)) {
                display->texts.append(*alike.at(at));
                // A streaming group's blocks and their ends go on to the next display's.
                if (ask.isPending && segment.kind == AssistantDisplaySegment::Kind::regular) {
                    if (const auto found = streamed.constFind(segment.id); found != streamed.cend())
                        next.insert(segment.id, *found);
                }
                continue;
            }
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
                    // A small one is measured as it is shown, in microseconds: measured here, the
                    // tens of thousands of small tables of a long reply took most of a second
                    // before any of them could be shown.
                    if (!display->streamingColumnWidths && measuredBeforeShown(segment.table))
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
    m_worker->abandoned = true;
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

void ReplyDisplayPreparer::setAfterGrowth(std::function<void()> afterGrowth) {
    m_worker->afterGrowth = std::move(afterGrowth);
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
        worker->lastPrepared = display;
        // The pool's threads outlive the reply by half a minute and run other work: the memos the
        // preparation left on this one (a reply of megabytes, parsed) would keep its memory after
        // its chat was left. They seldom serve the next preparation, which may run elsewhere.
        MarkdownBlockParser::forgetStreamingMemo();
        ConversationAttributedTextBuilder::forgetStreamingMemos();
        // A stream that outran its display brings megabytes at once: what parsing them took and
        // let go of stayed with the allocator, resident, under the next preparation's growth (some
        // 40 MB of a reply of small tables while it streamed). Given back as a stream grows by
        // that much, not at every preparation: each one reads the whole heap.
        // A finished reply that long was parsed again whole, beside the display still shown: what
        // that let go of is given back before its display is shown, which the window then makes
        // views for (some 70 MB of a reply of small parts were still resident then).
        const bool grown = ask.isPending ? ask.text.size() - worker->grownFrom >= kGrowthToGiveBack
                                         : ask.text.size() >= kGrowthToGiveBack;
        if (worker->afterGrowth && grown) {
            worker->grownFrom = ask.isPending ? ask.text.size() : 0;
            worker->afterGrowth();
        }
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

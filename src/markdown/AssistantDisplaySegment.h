#pragma once

#include "markdown/MarkdownBlock.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

// One section of a reply as the conversation view draws it: a group of ordinary
// blocks shown as one selectable text, or one special block (a code card, a
// copy card, a native table). Only the fields of its kind are set.
struct AssistantDisplaySegment {
    enum class Kind { regular, code, copyBody, table };

    QString id;
    Kind kind = Kind::regular;
    QList<MarkdownBlock> blocks;      // regular: one or more blocks that are no code, copy body or table
    std::optional<QString> language;  // code
    QString text;                     // code: the content; copy body: its text
    MarkdownTableData table;          // table

    // Groups blocks into segments. Groups are numbered "regular-0", "regular-1", …
    // and special blocks "special-0", … separately, each from 0; `idPrefix` goes
    // before every id, so that segments of different sources in one reply keep
    // distinct ids.
    static QList<AssistantDisplaySegment> segments(const QList<MarkdownBlock>& blocks,
                                                   const QString& idPrefix = QString());

    // The grouping above as a fold over blocks, so that a list that grows at
    // its end can be grouped from where the last grouping stopped.
    struct Grouping {
        QString idPrefix;
        QList<AssistantDisplaySegment> closed;
        QList<MarkdownBlock> pending;
        int groups = 0;
        int specials = 0;

        void add(const MarkdownBlock& block);
        void flushRegularSegment();
        // The closed segments and the pending group.
        QList<AssistantDisplaySegment> finished() const;
        // This grouping with none of its segments closed yet: fed the same blocks, it closes
        // exactly what this one would close after them, without copying what this one closed.
        Grouping continuation() const;
    };

    // Makes each segment it is given, in order, that is the same as the one of its kind and order
    // in `from` (the k-th table against the k-th table), its id aside, share that one's content:
    // the segments of a finished reply parsed again whole kept a second copy of every text and
    // cell beside those of the reply as it streamed, tens of megabytes for a long reply of small
    // parts.
    class AlikeSharing {
    public:
        explicit AlikeSharing(const QList<AssistantDisplaySegment>& from);
        void share(AssistantDisplaySegment& segment);

    private:
        QList<AssistantDisplaySegment> m_from;
        QHash<int, QList<qsizetype>> m_fromByKind;
        QHash<int, qsizetype> m_taken;
    };
    static void shareAlike(QList<AssistantDisplaySegment>& segments, const QList<AssistantDisplaySegment>& from);
    // The same content, whatever the ids.
    bool sameContent(const AssistantDisplaySegment& other) const;

    friend bool operator==(const AssistantDisplaySegment&, const AssistantDisplaySegment&) = default;
};

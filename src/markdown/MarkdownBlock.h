#pragma once

#include "markdown/MarkdownTableData.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One block of a parsed reply, its inline formatting reduced to plain text.
// Only the fields of its kind are set; the others keep their defaults, so
// equality compares the kind and that kind's payload.
struct MarkdownBlock {
    enum class Kind { heading, paragraph, unorderedList, orderedList, table, code, copyBody, quote, divider };

    Kind kind = Kind::paragraph;
    int level = 0;                    // heading: 1 to 6 as the document gives it
    QString text;                     // heading, paragraph, copy body, quote; the content of code
    QStringList items;                // lists: one plain text per item
    int start = 0;                    // ordered list: the number of the first item
    MarkdownTableData table;          // table
    std::optional<QString> language;  // code: the fence's info string, absent when none

    static MarkdownBlock heading(int level, const QString& text);
    static MarkdownBlock paragraph(const QString& text);
    static MarkdownBlock unorderedList(const QStringList& items);
    static MarkdownBlock orderedList(int start, const QStringList& items);
    static MarkdownBlock makeTable(const MarkdownTableData& table);
    static MarkdownBlock code(const std::optional<QString>& language, const QString& content);
    static MarkdownBlock copyBody(const QString& text);
    static MarkdownBlock quote(const QString& text);
    static MarkdownBlock divider();

    // The block's canonical textual form: the kind's name and every field of
    // the kind, texts quoted and escaped. Equal blocks give equal forms and
    // different blocks different forms; the render caches key on it.
    QString canonicalText() const;
    // The forms of the blocks in order, in brackets.
    static QString canonicalText(const QList<MarkdownBlock>& blocks);

    friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
};

/*
 * Checks MarkdownTableData's Markdown writer and its normalising accessors against literal tables
 * given as headers, rows and alignments. The cases fix the rules: a missing alignment is written
 * as left, a short row gains empty cells, a longer row or alignment list widens the table with
 * empty headers, a pipe in a cell is escaped and a line break becomes a space, and a table with no
 * headers and no cells writes nothing.
 */
#include "markdown/MarkdownTableData.h"

#include <gtest/gtest.h>

namespace {

using A = MarkdownTableColumnAlignment;

struct WriterCase {
    const char* name;
    MarkdownTableData table;
    const char* expected;
};

TEST(MarkdownTableDataTest, WriterPadsEscapesAndNormalises) {
    const WriterCase cases[] = {
        {"alignments", {{"a", "b"}, {{"1", "2"}}, {A::right, A::center}}, "| a | b |\n| ---: | :---: |\n| 1 | 2 |"},
        {"short row", {{"a", "b"}, {{"x"}}, {}}, "| a | b |\n| :--- | :--- |\n| x |  |"},
        {"long row widens",
         {{"a"}, {{"1", "2"}}, {A::left, A::right, A::center}},
         "| a |  |\n| :--- | ---: |\n| 1 | 2 |"},
        {"escaping", {{"a|b"}, {{"line\nbreak"}}, {}}, "| a\\|b |\n| :--- |\n| line break |"},
        {"headers only", {{"h"}, {}, {}}, "| h |\n| :--- |"},
        {"nothing", {{}, {}, {}}, ""},
        {"rows without cells", {{}, {{}, {}}, {}}, ""},
    };
    for (const WriterCase& c : cases)
        EXPECT_EQ(c.table.markdownText(), QString::fromUtf8(c.expected)) << c.name;
}

TEST(MarkdownTableDataTest, NormalisedAccessors) {
    const MarkdownTableData table{{"a", "b", "c"}, {{"1"}, {"1", "2", "3", "4"}}, {A::center}};
    // 4 comes from the longest row, past the 3 headers and the 1 alignment.
    EXPECT_EQ(table.columnCount(), 4);
    EXPECT_EQ(table.normalizedRows(), (QList<QStringList>{{"1", "", "", ""}, {"1", "2", "3", "4"}}));
    EXPECT_EQ(table.normalizedAlignments(), (QList<A>{A::center, A::left, A::left, A::left}));
    EXPECT_FALSE(MarkdownTableData::hasNonEmptyCell({"", ""}, {{""}}));
    // A cell holding one space counts as non-empty: cells are not trimmed.
    EXPECT_TRUE(MarkdownTableData::hasNonEmptyCell({""}, {{"", " "}}));
}

}  // namespace

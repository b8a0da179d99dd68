#pragma once

#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace TestSupport {

// Whether two documents hold the same: the same text, and in each paragraph the same paragraph
// format, the same character format of its own and the same fragments (text and character format).
// Says where they first differ when they do.
inline ::testing::AssertionResult sameDocuments(const QTextDocument& a, const QTextDocument& b) {
    if (a.toPlainText() != b.toPlainText() || a.blockCount() != b.blockCount())
        return ::testing::AssertionFailure() << "text:\n" << a.toPlainText().toStdString() << "\n---- instead of\n"
                                             << b.toPlainText().toStdString();
    for (QTextBlock x = a.begin(), y = b.begin(); x.isValid(); x = x.next(), y = y.next()) {
        if (x.blockFormat() != y.blockFormat() || x.charFormat() != y.charFormat())
            return ::testing::AssertionFailure()
                   << "formats of paragraph " << x.blockNumber() << ": " << x.text().toStdString();
        QTextBlock::iterator i = x.begin(), j = y.begin();
        for (; !i.atEnd() && !j.atEnd(); ++i, ++j) {
            if (i.fragment().text() != j.fragment().text() || i.fragment().charFormat() != j.fragment().charFormat())
                return ::testing::AssertionFailure() << "fragment " << i.fragment().text().toStdString() << " / "
                                                     << j.fragment().text().toStdString();
        }
        if (i.atEnd() != j.atEnd())
            return ::testing::AssertionFailure() << "fragments of paragraph " << x.blockNumber();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace TestSupport

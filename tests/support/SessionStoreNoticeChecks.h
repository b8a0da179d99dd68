#pragma once

// What both history lists' notice of a chat history that cannot be read or saved must look like.
#include "TestSupport.h"
#include "floating_panel/SessionStoreNoticeView.h"
#include "ui_kit/MiddleElidedText.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace SessionStoreNoticeChecks {

// Where a child of the notice lies in the sidebar's column.
inline QRect rectIn(const QWidget* child, const QWidget* ancestor) {
    return {child->mapTo(ancestor, QPoint(0, 0)), child->size()};
}

// The notice laid out as the app's notices are: the title over the cause over the file's line,
// the wrapped texts whole at the width they got, the line cut in the middle with the whole path
// in its tooltip, all inside `column` with `padding` on its sides and above.
inline void expectNoticeLaidOut(const SessionStoreNoticeView& notice, const QWidget& column, int padding) {
    QLabel* title = notice.titleLabel();
    QLabel* cause = notice.causeLabel();
    MiddleElidedText* place = notice.placeLabel();
    for (QLabel* wrapped : {title, cause}) {
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return wrapped->height() >= wrapped->heightForWidth(wrapped->width());
        })) << wrapped->objectName().toStdString()
            << ": " << wrapped->height() << " < " << wrapped->heightForWidth(wrapped->width());
    }
    EXPECT_GT(title->font().weight(), cause->font().weight());
    EXPECT_GE(cause->y(), title->geometry().bottom() + 1 + SessionStoreNoticeView::titleGap);
    EXPECT_GE(place->y(), cause->geometry().bottom() + 1 + SessionStoreNoticeView::placeGap);
    for (QWidget* part : {static_cast<QWidget*>(title), static_cast<QWidget*>(cause), static_cast<QWidget*>(place)}) {
        const QRect shown = rectIn(part, &column);
        EXPECT_GE(shown.left(), padding) << part->objectName().toStdString();
        EXPECT_LE(shown.right(), column.width() - padding) << part->objectName().toStdString();
        EXPECT_GE(shown.top(), padding) << part->objectName().toStdString();
    }
    // One line, as tall as it is drawn (Chinese and Japanese letters come from a taller font),
    // showing the whole text when it fits, else its two ends around "…".
    const QString full = place->text();
    const QString shown = place->displayedText();
    const QFontMetrics metrics = place->fontMetrics();
    EXPECT_LE(metrics.horizontalAdvance(shown), place->width());
    EXPECT_GE(place->height(), metrics.boundingRect(QRect(0, 0, 1 << 20, 1 << 10), Qt::TextSingleLine, shown).height());
    if (metrics.horizontalAdvance(full) > place->width()) {
        ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(full.startsWith(shown.section(QChar(0x2026), 0, 0))) << shown.toStdString();
        EXPECT_TRUE(full.endsWith(shown.section(QChar(0x2026), 1))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("sqlite3"))) << shown.toStdString();
    } else {
        EXPECT_EQ(shown, full);
    }
    EXPECT_EQ(place->toolTip(), place->copiedText().toHtmlEscaped());
}

}  // namespace SessionStoreNoticeChecks

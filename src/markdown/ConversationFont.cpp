#include "markdown/ConversationFont.h"

#include <QFontDatabase>

QFont ConversationFont::toFont() const {
    QFont font =
        QFontDatabase::systemFont(family == Family::monospace ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(italic);
    return font;
}

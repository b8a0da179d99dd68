/*
 * Builds the QFont for a description from AppFont, then sets weight and italic again so that both
 * families carry them.
 */
#include "markdown/ConversationFont.h"

#include "config/AppFont.h"

QFont ConversationFont::toFont() const {
    QFont font = family == Family::monospace ? AppFont::monospaceFont(pointSize)
                                             : AppFont::systemFont(pointSize, static_cast<QFont::Weight>(weight));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(italic);
    return font;
}

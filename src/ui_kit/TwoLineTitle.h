#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// A title shown in at most two lines of a width: whole on one line when its one-line width fits,
// otherwise its first line as far as the line breaks and the rest on a second line, cut with an
// ellipsis. Line breaks inside the title count as spaces. Because the one-line width alone
// decides the line count, a list knows a row's height from that width (measured once per title
// and font) at any width, without laying the title out.
namespace TwoLineTitle {

QString flattened(const QString& title);
// The title's width on one line in the font, as it is drawn.
qreal naturalWidth(const QString& title, const QFont& font);
inline int lineCount(qreal naturalWidth, qreal available) {
    return naturalWidth <= available ? 1 : 2;
}
// The lines to draw in the available width (one or two). A list that has measured the title
// passes its one-line width, so the title is not shaped again to find it.
QStringList lines(const QString& title, const QFont& font, qreal available, qreal knownWidth = -1);

// A guess of a title's one-line width from its length alone, for rows far from view that are
// not measured yet: East Asian characters draw about one em, Latin ones about half.
inline qreal guessedWidth(const QString& title, qreal fontSize) {
    return qreal(title.size()) * 0.75 * fontSize;
}

}  // namespace TwoLineTitle

#include "markdown/selection/BoundedTextLayout.h"

#include "markdown/ConversationColorResolver.h"
#include "markdown/ConversationTextStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// A long paragraph is cut within this many characters before a part's limit, at a sentence's end
// when one is there, else at the last line break opportunity, else at the limit.
constexpr qsizetype kCutWindow = 512;
// The characters after a cut that the line break rules look at.
constexpr qsizetype kCutLookahead = 8;
// How far back, in parts, the start of a paragraph (or a part laid out at the width) may be for the
// parts between to be laid out first, when one is laid out, so that it starts where their lines end:
// a paragraph of a few parts is drawn as one wherever it is first drawn. Further into a paragraph of
// megabytes, only the part just before is: see layOut.
constexpr qsizetype kPartsSettledBefore = 4;

bool endsSentence(QChar c) {
    switch (c.unicode()) {
        case u'.':
        case u'!':
        case u'?':
        case u'\u3002':  // 。
        case u'\uFF01':  // ！
        case u'\uFF1F':  // ？
        case u'\u2026':  // …
            return true;
        default:
            return false;
    }
}

// Qt keeps a document's lengths in 1/64 of a pixel.
qreal fixedPoint(qreal value) {
    return std::round(value * 64) / 64;
}

}  // namespace

struct BoundedTextLayout::Piece {
    // Where cutting the text puts the piece: [cutStart, cutEnd).
    qsizetype cutStart = 0;
    qsizetype cutEnd = 0;
    // What it draws: [start, end). A part of a paragraph draws its lines but the last, which it hands
    // over to the next part (`end` is where that line starts), and starts with the line the part
    // before handed over (`start` is that part's `end`): laid out at the width, the parts break
    // their lines where one document of the paragraph does, and no cut shows. Its document holds
    // [start, cutEnd).
    qsizetype start = 0;
    qsizetype end = 0;
    // Starts inside a paragraph (a part after its first), ends inside one (a part before its last).
    bool continues = false;
    bool continued = false;
    // One past the last character whose change could cut this piece otherwise.
    qsizetype decidedBy = 0;
    std::unique_ptr<QTextDocument> document;
    // What the document holds, and with which colours; current while `written`.
    StyledText shown;
    const ConversationColorResolver* shownResolver = nullptr;
    ColorScheme shownScheme = ColorScheme::light;
    bool written = false;
    // The document's height and its last paragraph's spacing below, laid out at `measuredWidth`.
    qreal height = -1;
    qreal spacingBelow = 0;
    qreal measuredWidth = -1;
    quint64 used = 0;

    bool isMeasured(qreal width) const { return height >= 0 && measuredWidth == width; }
};

BoundedTextLayout::BoundedTextLayout() {
    cutFrom(0, 0);
}

BoundedTextLayout::~BoundedTextLayout() = default;

// --- Text and options

qsizetype BoundedTextLayout::setText(const StyledText& text, const ConversationColorResolver& resolver,
                                     ColorScheme scheme) {
    const bool sameColors = m_resolver == &resolver && m_scheme == scheme;
    if (sameColors && text.isSharedWith(m_text))
        return text.string().size();
    // Colours are resolved when a piece is written: they change no height.
    qsizetype differ = text.firstDifference(m_text);
    const bool sameText = differ == text.string().size() && differ == m_text.string().size();
    m_text = text;
    m_resolver = &resolver;
    m_scheme = scheme;
    if (!sameColors) {
        for (const auto& piece : m_pieces)
            piece->written = false;
    }
    if (sameText)
        return sameColors ? differ : 0;
    const qreal tabStop = text.tabStopDistance().value_or(80);
    if (tabStop != m_tabStop) {
        m_tabStop = tabStop;
        differ = 0;
    }
    // What the first line of the text is made of gives the estimates before anything is measured.
    if (const std::optional<ConversationTextStyle> first = text.styleAt(0)) {
        const QFontMetricsF metrics(first->font.toFont());
        m_lineHeight = metrics.lineSpacing() + first->paragraph.lineSpacing;
        m_characterWidth = std::max(metrics.averageCharWidth(), 1.0);
    }
    qsizetype from = 0;
    while (from < qsizetype(m_pieces.size()) && m_pieces[from]->decidedBy <= differ)
        ++from;
    cutFrom(from, differ);
    return sameColors ? differ : 0;
}

bool BoundedTextLayout::setTextOption(QTextOption::WrapMode wrapMode, Qt::Alignment alignment) {
    if (wrapMode == m_wrapMode && alignment == m_alignment)
        return false;
    m_wrapMode = wrapMode;
    m_alignment = alignment;
    for (const auto& piece : m_pieces) {
        if (piece->document)
            applyOption(*piece->document);
        forgetMeasure(*piece);
    }
    invalidateTops(0);
    return true;
}

bool BoundedTextLayout::setWidth(qreal width) {
    width = std::max(width, 1.0);
    if (width == m_width)
        return false;
    // The lines grow as the width shrinks: the estimates follow, until pieces are measured anew.
    m_heightPerCharacter *= m_width / width;
    m_width = width;
    m_measuredCharacters = 0;
    m_measuredHeight = 0;
    m_unmeasured = 0;
    for (const auto& piece : m_pieces) {
        if (!piece->isMeasured(width))
            ++m_unmeasured;
    }
    invalidateTops(0);
    return true;
}

void BoundedTextLayout::applyOption(QTextDocument& document) const {
    QTextOption option = document.defaultTextOption();
    if (option.wrapMode() == m_wrapMode && option.alignment() == m_alignment && option.tabStopDistance() == m_tabStop)
        return;
    option.setWrapMode(m_wrapMode);
    option.setAlignment(m_alignment);
    option.setTabStopDistance(m_tabStop);
    document.setDefaultTextOption(option);
}

// --- Cutting

qsizetype BoundedTextLayout::paragraphSeam(qsizetype from, qsizetype limit) const {
    const QString& text = m_text.string();
    const qsizetype low = std::max(from + 1, limit - kCutWindow);
    const qsizetype viewStart = std::max(from, low - kCutLookahead);
    const qsizetype viewEnd = std::min(text.size(), limit + kCutLookahead);
    const QStringView view = QStringView(text).mid(viewStart, viewEnd - viewStart);
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, view);
    qsizetype lastBreak = -1;
    qsizetype lastSentence = -1;
    for (qsizetype at = lines.toNextBoundary(); at >= 0; at = lines.toNextBoundary()) {
        const qsizetype position = viewStart + at;
        if (position <= low)
            continue;
        if (position > limit)
            break;
        lastBreak = position;
        qsizetype before = position - 1;
        while (before > from && text.at(before).isSpace())
            --before;
        if (endsSentence(text.at(before)))
            lastSentence = position;
    }
    if (lastSentence >= 0)
        return lastSentence;
    if (lastBreak >= 0)
        return lastBreak;
    // No opportunity (one long word): cut between two characters as they show.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, view);
    characters.setPosition(limit - viewStart);
    if (!characters.isAtBoundary())
        characters.toPreviousBoundary();
    const qsizetype cut = viewStart + std::max<qsizetype>(characters.position(), 0);
    return cut > from ? cut : limit;
}

void BoundedTextLayout::cutFrom(qsizetype from, qsizetype differ) {
    from = std::min<qsizetype>(from, m_pieces.size());
    // The pieces from `from` on are made again; a document of one that starts where a new one
    // starts is written over rather than anew.
    std::vector<std::unique_ptr<Piece>> old;
    for (qsizetype i = from; i < qsizetype(m_pieces.size()); ++i)
        old.push_back(std::move(m_pieces[i]));
    m_pieces.resize(from);
    const QString& text = m_text.string();
    const qsizetype length = text.size();
    qsizetype position = 0;
    bool inParagraph = false;
    if (from > 0) {
        const Piece& previous = *m_pieces.back();
        inParagraph = previous.continued;
        position = previous.continued ? previous.cutEnd : previous.cutEnd + 1;
    }
    std::size_t reuse = 0;
    const auto add = [&](qsizetype start, qsizetype end, bool continues, bool continued, qsizetype decidedBy) {
        std::unique_ptr<Piece> piece;
        while (reuse < old.size() && old[reuse]->cutStart < start)
            ++reuse;
        if (reuse < old.size() && old[reuse]->cutStart == start && old[reuse]->continues == continues)
            piece = std::move(old[reuse++]);
        else
            piece = std::make_unique<Piece>();
        // A part starts where the part before it ends its lines.
        const qsizetype shownStart = continues && !m_pieces.empty() ? m_pieces.back()->end : start;
        // A piece that ends before the first change holds what it held.
        const bool same =
            piece->cutEnd == end && piece->continued == continued && end < differ && piece->start == shownStart;
        piece->cutStart = start;
        piece->cutEnd = end;
        piece->continues = continues;
        piece->continued = continued;
        piece->decidedBy = decidedBy;
        if (!same) {
            piece->start = shownStart;
            piece->end = end;
            piece->written = false;
            piece->height = -1;
            piece->measuredWidth = -1;
        }
        m_pieces.push_back(std::move(piece));
    };
    while (true) {
        if (inParagraph) {
            // The rest of a long paragraph, in parts.
            const qsizetype newline = text.indexOf(QLatin1Char('\n'), position);
            const qsizetype paragraphEnd = newline < 0 ? length : newline;
            qsizetype start = position;
            while (paragraphEnd - start > pieceCharacters + kCutLookahead) {
                const qsizetype cut = paragraphSeam(start, start + pieceCharacters);
                add(start, cut, true, true, start + pieceCharacters + kCutLookahead + 1);
                start = cut;
            }
            add(start, paragraphEnd, true, false, newline < 0 ? length + 1 : paragraphEnd + 1);
            if (newline < 0)
                break;
            position = newline + 1;
            inParagraph = false;
            continue;
        }
        // Whole paragraphs, as many as fit; an empty one always joins (no piece starts with one).
        qsizetype end = position;
        qsizetype pieceEnd = -1;
        bool last = false;
        bool longParagraph = false;
        while (true) {
            const qsizetype newline = text.indexOf(QLatin1Char('\n'), end);
            const qsizetype paragraphEnd = newline < 0 ? length : newline;
            if (pieceEnd < 0 && paragraphEnd - position > pieceCharacters + kCutLookahead) {
                longParagraph = true;
                break;
            }
            if (pieceEnd >= 0 && paragraphEnd - position > pieceCharacters && paragraphEnd > end)
                break;
            pieceEnd = paragraphEnd;
            if (newline < 0) {
                last = true;
                break;
            }
            end = newline + 1;
        }
        if (longParagraph) {
            // A paragraph too long for one piece: its first part, then the rest.
            const qsizetype cut = paragraphSeam(position, position + pieceCharacters);
            add(position, cut, false, true, position + pieceCharacters + kCutLookahead + 1);
            position = cut;
            inParagraph = true;
            continue;
        }
        add(position, pieceEnd, false, false,
            last ? length + 1 : std::min(length + 1, std::max(pieceEnd + 1, position + pieceCharacters + 1)));
        if (last)
            break;
        position = pieceEnd + 1;
    }
    m_unmeasured = 0;
    m_measuredCharacters = 0;
    m_measuredHeight = 0;
    for (const auto& piece : m_pieces) {
        if (piece->isMeasured(m_width)) {
            m_measuredCharacters += piece->end - piece->start;
            m_measuredHeight += piece->height;
        } else {
            ++m_unmeasured;
        }
    }
    invalidateTops(0);
}

StyledText BoundedTextLayout::sliceOf(const Piece& piece) const {
    return m_text.mid(piece.start, piece.cutEnd);
}

std::pair<qsizetype, qsizetype> BoundedTextLayout::pieceRange(qsizetype piece) const {
    const Piece& shown = *m_pieces.at(piece);
    return {shown.start, shown.end};
}

qsizetype BoundedTextLayout::pieceAt(qsizetype position) const {
    // The last piece that starts at or before the position.
    const auto after =
        std::upper_bound(m_pieces.begin(), m_pieces.end(), position,
                         [](qsizetype p, const std::unique_ptr<Piece>& piece) { return p < piece->start; });
    return std::max<qsizetype>(after - m_pieces.begin() - 1, 0);
}

// --- Writing and laying out

qsizetype BoundedTextLayout::writePiece(Piece& piece) {
    const StyledText slice = sliceOf(piece);
    if (piece.written && piece.document)
        return slice.string().size();
    qsizetype from = 0;
    if (!piece.document) {
        piece.document = std::make_unique<QTextDocument>();
        piece.document->setDocumentMargin(0);
        piece.document->setUndoRedoEnabled(false);
        piece.document->setTextWidth(m_width);
        slice.writeTo(*piece.document, *m_resolver, m_scheme);
    } else if (piece.shownResolver == m_resolver && piece.shownScheme == m_scheme) {
        from = slice.writeOver(*piece.document, *m_resolver, m_scheme, piece.shown);
    } else {
        slice.writeTo(*piece.document, *m_resolver, m_scheme);
    }
    applyOption(*piece.document);
    // A part of a paragraph: only the paragraph's first line is indented, only its last spaced.
    QTextDocument& document = *piece.document;
    if (piece.continues) {
        QTextBlockFormat format = document.firstBlock().blockFormat();
        if (format.textIndent() != 0) {
            format.setTextIndent(0);
            QTextCursor(document.firstBlock()).setBlockFormat(format);
        }
    }
    if (piece.continued) {
        QTextBlockFormat format = document.lastBlock().blockFormat();
        if (format.bottomMargin() != 0) {
            format.setBottomMargin(0);
            QTextCursor(document.lastBlock()).setBlockFormat(format);
        }
    }
    piece.shown = slice;
    piece.shownResolver = m_resolver;
    piece.shownScheme = m_scheme;
    piece.written = true;
    return from;
}

void BoundedTextLayout::forgetMeasure(Piece& piece) {
    if (piece.height >= 0 && piece.measuredWidth == m_width) {
        m_measuredCharacters -= piece.end - piece.start;
        m_measuredHeight -= piece.height;
        ++m_unmeasured;
    }
    piece.height = -1;
    piece.measuredWidth = -1;
}

bool BoundedTextLayout::layOut(qsizetype index) {
    // A part of a paragraph starts where the lines of the part before end. When the paragraph's
    // start, or a part laid out at the width, is a few parts back, the parts between are laid out
    // first, in order: the part then starts where one document of the paragraph starts that line.
    // Deeper into a paragraph of megabytes, where that start is known only once all before it is laid
    // out (the measuring does that, in order, a bounded time per turn), only the part just before is
    // laid out first, from its own cut: a few lines into a text, its lines break where they would
    // whatever came before, so this part starts where they run. Laying out the four parts before it
    // there bought no exact start and held an open of the paragraph's end twice as long.
    const auto startsUnsettled = [this](qsizetype part) {
        return part > 0 && m_pieces.at(part)->continues && !m_pieces.at(part - 1)->isMeasured(m_width);
    };
    qsizetype first = index;
    while (index - first < kPartsSettledBefore && startsUnsettled(first))
        --first;
    if (startsUnsettled(first))
        first = index - 1;
    bool changed = false;
    for (qsizetype before = first; before < index; ++before)
        changed = layOutPiece(before) || changed;
    return layOutPiece(index) || changed;
}

void BoundedTextLayout::handOver(qsizetype index, qsizetype at) {
    // The part after starts anew where this one now ends, and so ends anew where its cut is, until
    // the next laying out finds where its own last line starts.
    const qsizetype count = qsizetype(m_pieces.size());
    for (; index < count; ++index) {
        Piece& piece = *m_pieces[index];
        if (piece.end == at)
            return;
        piece.end = at;
        if (!piece.continued || index + 1 >= count)
            return;
        Piece& next = *m_pieces[index + 1];
        forgetMeasure(next);
        next.start = at;
        next.written = false;
        at = next.cutEnd;
    }
}

bool BoundedTextLayout::layOutPiece(qsizetype index) {
    Piece& piece = *m_pieces.at(index);
    touch(piece);
    const qreal before = pieceHeight(index);
    if (!piece.written || !piece.document)
        writePiece(piece);
    QTextDocument& document = *piece.document;
    if (document.textWidth() != m_width)
        document.setTextWidth(m_width);
    // A document lays itself out when its size is asked for; written again, it may not be yet.
    qreal height = document.size().height();
    if (piece.isMeasured(m_width))
        return false;
    // The last line of a part goes on in the next part, which draws it: this one is as high as the
    // lines before it.
    qsizetype end = piece.cutEnd;
    if (piece.continued && m_wrapMode != QTextOption::NoWrap) {
        const QTextBlock last = document.lastBlock();
        const QTextLayout* layout = last.layout();
        if (layout && layout->lineCount() > 1) {
            const QTextLine line = layout->lineAt(layout->lineCount() - 1);
            end = piece.start + last.position() + line.textStart();
            height = layout->position().y() + line.y();
        }
    }
    handOver(index, end);
    piece.height = height;
    piece.spacingBelow = fixedPoint(document.lastBlock().blockFormat().bottomMargin());
    piece.measuredWidth = m_width;
    m_measuredCharacters += piece.end - piece.start;
    m_measuredHeight += piece.height;
    --m_unmeasured;
    const qreal after = pieceHeight(index);
    invalidateTops(index + 1);
    return after != before;
}

qreal BoundedTextLayout::estimatedHeight(const Piece& piece) const {
    const qsizetype characters = piece.end - piece.start;
    if (m_heightPerCharacter > 0)
        return fixedPoint(m_heightPerCharacter * qreal(characters));
    const qreal perLine = std::max(std::floor(m_width / m_characterWidth), 1.0);
    return fixedPoint(m_lineHeight * std::max(std::ceil(qreal(characters) / perLine), 1.0));
}

qreal BoundedTextLayout::pieceHeight(qsizetype index) const {
    const Piece& piece = *m_pieces.at(index);
    const bool last = index + 1 == qsizetype(m_pieces.size());
    if (piece.isMeasured(m_width))
        return piece.height + (last ? 0 : piece.spacingBelow);
    return estimatedHeight(piece);
}

void BoundedTextLayout::invalidateTops(qsizetype from) const {
    m_topsValid = std::min(m_topsValid, std::max<qsizetype>(from, 0));
}

void BoundedTextLayout::updateTops() const {
    const qsizetype count = m_pieces.size();
    m_tops.resize(count + 1);
    if (m_topsValid == 0) {
        m_tops[0] = 0;
        m_topsValid = 1;
    }
    for (qsizetype i = m_topsValid; i <= count; ++i)
        m_tops[i] = m_tops[i - 1] + pieceHeight(i - 1);
    m_topsValid = count + 1;
}

qreal BoundedTextLayout::height() const {
    updateTops();
    return m_tops.back();
}

qreal BoundedTextLayout::pieceTop(qsizetype piece) const {
    updateTops();
    return m_tops.at(std::clamp<qsizetype>(piece, 0, m_pieces.size()));
}

qsizetype BoundedTextLayout::pieceAtY(qreal y) const {
    updateTops();
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end() - 1, y);
    return std::clamp<qsizetype>(after - m_tops.begin() - 1, 0, qsizetype(m_pieces.size()) - 1);
}

qsizetype BoundedTextLayout::laidOutPieceAtY(qreal y) {
    qsizetype index = pieceAtY(y);
    for (int tries = 0; tries < 3 && !isPieceLaidOut(index); ++tries) {
        layOut(index);
        index = pieceAtY(y);
    }
    layOut(index);
    return index;
}

bool BoundedTextLayout::isPieceLaidOut(qsizetype piece) const {
    return m_pieces.at(piece)->isMeasured(m_width);
}

int BoundedTextLayout::laidOutPieceCount() const {
    return int(
        std::count_if(m_pieces.begin(), m_pieces.end(), [](const auto& piece) { return piece->document != nullptr; }));
}

const QTextDocument& BoundedTextLayout::pieceDocument(qsizetype piece) {
    layOut(piece);
    const QTextDocument& document = *m_pieces.at(piece)->document;
    evict();
    return document;
}

bool BoundedTextLayout::layOutRange(qreal top, qreal bottom) {
    bool changed = false;
    // Laying a piece out moves the ones after it: the range is looked up again after each.
    for (qsizetype index = pieceAtY(top); index < qsizetype(m_pieces.size()); ++index) {
        if (pieceTop(index) >= bottom && index > pieceAtY(top))
            break;
        changed = layOut(index) || changed;
    }
    evict();
    return changed;
}

void BoundedTextLayout::refreshEstimates() {
    // The estimates follow what was measured only here: laying a piece out to draw it or to hit
    // it moves the pieces after it, never those before.
    const qreal perCharacter = m_measuredCharacters > 0 ? m_measuredHeight / qreal(m_measuredCharacters) : 0;
    if (perCharacter == m_heightPerCharacter)
        return;
    m_heightPerCharacter = perCharacter;
    if (m_unmeasured > 0)
        invalidateTops(0);
}

bool BoundedTextLayout::measure(qsizetype characters, QDeadlineTimer deadline) {
    bool changed = false;
    qsizetype spent = 0;
    const auto more = [&] { return spent < characters && (spent == 0 || !deadline.hasExpired()); };
    // Those laid out before first: they are the ones drawn.
    for (int pass = 0; pass < 2 && m_unmeasured > 0; ++pass) {
        for (qsizetype index = 0; index < qsizetype(m_pieces.size()) && more(); ++index) {
            Piece& piece = *m_pieces[index];
            if (piece.isMeasured(m_width) || (pass == 0 && !piece.document))
                continue;
            spent += piece.end - piece.start;
            changed = layOut(index) || changed;
        }
    }
    const qreal before = height();
    refreshEstimates();
    evict();
    return changed || height() != before;
}

qreal BoundedTextLayout::heightAt(qreal width) {
    width = std::max(width, 1.0);
    if (width == m_width)
        return height();
    qreal sum = 0;
    if (length() > keptPieces * pieceCharacters / 4 || !isMeasured()) {
        // Scaled by the lines' lengths: a rough answer for a text too long to lay out twice.
        return fixedPoint(height() * m_width / width);
    }
    if (std::any_of(m_pieces.begin(), m_pieces.end(), [](const auto& piece) { return piece->continued; })) {
        // Where the parts of a paragraph hand their lines over depends on the width: laid out in
        // order at it, then again at the width of the view.
        const qreal previous = m_width;
        setWidth(width);
        measure(length());
        sum = height();
        setWidth(previous);
        measure(length());
        return sum;
    }
    for (qsizetype index = 0; index < qsizetype(m_pieces.size()); ++index) {
        layOut(index);
        QTextDocument& document = *m_pieces[index]->document;
        document.setTextWidth(width);
        sum += document.size().height();
        if (index + 1 < qsizetype(m_pieces.size()))
            sum += fixedPoint(document.lastBlock().blockFormat().bottomMargin());
        document.setTextWidth(m_width);
    }
    return sum;
}

void BoundedTextLayout::touch(Piece& piece) {
    piece.used = ++m_uses;
}

void BoundedTextLayout::evict() {
    if (m_pieces.size() <= std::size_t(keptPieces))
        return;
    std::vector<Piece*> laidOut;
    for (const auto& piece : m_pieces) {
        if (piece->document)
            laidOut.push_back(piece.get());
    }
    if (laidOut.size() <= std::size_t(keptPieces))
        return;
    std::sort(laidOut.begin(), laidOut.end(), [](const Piece* a, const Piece* b) { return a->used < b->used; });
    // Forgotten, a piece keeps its height; it is written and laid out again when asked for.
    for (std::size_t i = 0; i + keptPieces < laidOut.size(); ++i) {
        laidOut[i]->document.reset();
        laidOut[i]->written = false;
        laidOut[i]->shown = StyledText();
    }
}

// --- Drawing and reading back

void BoundedTextLayout::draw(QPainter* painter, const QRectF& clip, const QPalette& palette, qsizetype selectionStart,
                             qsizetype selectionLength, const QColor& selectionColor) {
    if (m_pieces.empty())
        return;
    const qsizetype selectionEnd = selectionStart + std::max<qsizetype>(selectionLength, 0);
    const bool selecting = selectionStart >= 0 && selectionLength > 0;
    QTextCharFormat selectionFormat;
    selectionFormat.setBackground(selectionColor);
    const QPen pen = painter->pen();
    qsizetype index = laidOutPieceAtY(clip.top());
    // The pieces above the first keep their places while it and those after are laid out.
    qreal top = pieceTop(index);
    for (; index < qsizetype(m_pieces.size()) && top < clip.bottom(); ++index) {
        layOut(index);
        const Piece& piece = *m_pieces[index];
        const QTextDocument& document = *piece.document;
        const QRectF local = clip.translated(0, -top);
        // Each paragraph as a document of the whole text draws it (QTextDocumentLayout's own
        // drawing of a paragraph): the selection given by where it lies in the whole text, so that
        // a selection running in from the piece before, or on past the paragraph separator after
        // it, shows as it would there; placed by its position, the painter left as it is, as the
        // document places a paragraph.
        for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            const QRectF bounds = layout->boundingRect().translated(layout->position());
            if (bounds.bottom() < local.top())
                continue;
            if (bounds.top() > local.bottom())
                break;
            QList<QTextLayout::FormatRange> ranges;
            if (selecting) {
                const qsizetype blockStart = piece.start + block.position();
                // A part of a paragraph ends without a separator.
                const bool separated = !(piece.continued && block == document.lastBlock());
                const qsizetype blockLength = block.length() - (separated ? 0 : 1);
                const qsizetype start = selectionStart - blockStart;
                const qsizetype end = std::min(selectionEnd - blockStart, blockLength);
                if (start < blockLength && end > 0 && end > start)
                    ranges.append({int(start), int(end - start), selectionFormat});
            }
            painter->setPen(palette.color(QPalette::Text));
            QRectF drawn = clip;
            if (piece.end < piece.cutEnd && block == document.lastBlock()) {
                // The last line is the next part's to draw (a line starting at the bottom is left out).
                drawn.setBottom(std::min(clip.bottom(), top + piece.height - 0.25));
                if (drawn.bottom() <= drawn.top())
                    continue;
            }
            layout->draw(painter, QPointF(0, top), ranges, drawn);
        }
        top += pieceHeight(index);
    }
    painter->setPen(pen);
    evict();
}

qreal BoundedTextLayout::changedTop(qsizetype position) {
    const qsizetype index = pieceAt(position);
    Piece& piece = *m_pieces.at(index);
    // A piece not laid out was not drawn: its top is enough.
    if (!piece.document && m_pieces.size() > std::size_t(keptPieces))
        return pieceTop(index);
    layOut(index);
    const QTextDocument& document = *piece.document;
    const QTextBlock block =
        document.findBlock(int(std::clamp<qsizetype>(position - piece.start, 0, piece.end - piece.start)));
    const qreal top = pieceTop(index) + (block.isValid() ? document.documentLayout()->blockBoundingRect(block).top()
                                                         : pieceHeight(index));
    evict();
    return top;
}

qsizetype BoundedTextLayout::hitTest(const QPointF& point) {
    if (m_pieces.empty())
        return 0;
    const qsizetype index = laidOutPieceAtY(point.y());
    const Piece& piece = *m_pieces[index];
    const QPointF local(point.x(), point.y() - pieceTop(index));
    const int hit = piece.document->documentLayout()->hitTest(local, Qt::FuzzyHit);
    evict();
    return std::clamp<qsizetype>(piece.start + std::max(hit, 0), 0, length());
}

BoundedTextLayout::Line BoundedTextLayout::lineAt(qsizetype position) {
    Line result;
    const qsizetype index = pieceAt(position);
    layOut(index);
    const Piece& piece = *m_pieces[index];
    const QTextDocument& document = *piece.document;
    const int local = int(std::clamp<qsizetype>(position - piece.start, 0, piece.end - piece.start));
    const QTextBlock block = document.findBlock(local);
    const QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
    if (!layout || layout->lineCount() == 0) {
        result.start = result.end = position;
        return result;
    }
    QTextLine line = layout->lineForTextPosition(local - block.position());
    if (!line.isValid())
        line = layout->lineAt(layout->lineCount() - 1);
    const QRectF blockRect = document.documentLayout()->blockBoundingRect(block);
    result.rect =
        QRectF(blockRect.left() + line.x(), pieceTop(index) + blockRect.top() + line.y(), line.width(), line.height());
    result.start = piece.start + block.position() + line.textStart();
    result.end = result.start + line.textLength();
    result.lastOfParagraph =
        line.lineNumber() == layout->lineCount() - 1 && !(piece.continued && block == document.lastBlock());
    evict();
    return result;
}

QRectF BoundedTextLayout::caretRect(qsizetype position) {
    const qsizetype index = pieceAt(position);
    layOut(index);
    const Piece& piece = *m_pieces[index];
    const QTextDocument& document = *piece.document;
    const int local = int(std::clamp<qsizetype>(position - piece.start, 0, piece.end - piece.start));
    const QTextBlock block = document.findBlock(local);
    const QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
    if (!layout || layout->lineCount() == 0)
        return QRectF(0, pieceTop(index), 1, 0);
    const int inBlock = local - block.position();
    QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        line = layout->lineAt(layout->lineCount() - 1);
    const QRectF blockRect = document.documentLayout()->blockBoundingRect(block);
    const qreal x = line.cursorToX(inBlock);
    return QRectF(blockRect.left() + x, pieceTop(index) + blockRect.top() + line.y(), 1, line.height());
}

QRectF BoundedTextLayout::characterRect(qsizetype position) {
    const qsizetype index = pieceAt(position);
    layOut(index);
    const Piece& piece = *m_pieces[index];
    const QTextDocument& document = *piece.document;
    const int at = int(std::clamp<qsizetype>(position - piece.start, 0, piece.end - piece.start));
    const QTextBlock block = document.findBlock(at);
    const QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
    if (!layout || layout->lineCount() == 0)
        return {};
    const int inBlock = at - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return {};
    const QRectF blockRect = document.documentLayout()->blockBoundingRect(block);
    const qreal x = line.cursorToX(inBlock);
    const qreal next = inBlock + 1 <= line.textStart() + line.textLength() ? line.cursorToX(inBlock + 1) : x;
    return QRectF(blockRect.left() + std::min(x, next), pieceTop(index) + blockRect.top() + line.y(),
                  std::max(std::abs(next - x), 1.0), line.height());
}

std::pair<qsizetype, qsizetype> BoundedTextLayout::paragraphAt(qsizetype position) const {
    const QString& text = m_text.string();
    position = std::clamp<qsizetype>(position, 0, text.size());
    const qsizetype start = position == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), position - 1) + 1;
    const qsizetype newline = text.indexOf(QLatin1Char('\n'), position);
    return {start, newline < 0 ? text.size() : newline + 1};
}

qsizetype BoundedTextLayout::moved(qsizetype position, QTextCursor::MoveOperation operation) {
    switch (operation) {
        case QTextCursor::Start:
            return 0;
        case QTextCursor::End:
            return length();
        default:
            break;
    }
    const qsizetype index = pieceAt(position);
    layOut(index);
    const Piece& piece = *m_pieces[index];
    const int local = int(std::clamp<qsizetype>(position - piece.start, 0, piece.end - piece.start));
    QTextCursor cursor(piece.document.get());
    cursor.setPosition(local);
    cursor.movePosition(operation);
    const qsizetype count = qsizetype(m_pieces.size());
    if (cursor.position() != local || count == 1)
        return piece.start + cursor.position();
    // At a piece's edge: on into the next or back into the one before, as through one document.
    switch (operation) {
        case QTextCursor::Left:
        case QTextCursor::PreviousCharacter:
        case QTextCursor::PreviousWord:
        case QTextCursor::WordLeft: {
            if (index == 0 || local != 0)
                return position;
            const Piece& before = *m_pieces[index - 1];
            if (!before.continued)
                return before.end;  // onto the paragraph separator, as one step left does
            layOut(index - 1);
            QTextCursor back(m_pieces[index - 1]->document.get());
            back.setPosition(int(before.end - before.start));
            back.movePosition(operation);
            return before.start + back.position();
        }
        case QTextCursor::Right:
        case QTextCursor::NextCharacter:
        case QTextCursor::NextWord:
        case QTextCursor::WordRight:
            if (index + 1 < count && !piece.continued && local == piece.end - piece.start)
                return m_pieces[index + 1]->start;
            return position;
        case QTextCursor::Up:
        case QTextCursor::PreviousBlock:
            if (index == 0)
                return position;
            return hitTest(QPointF(caretRect(position).left(), pieceTop(index) - 1));
        case QTextCursor::Down:
        case QTextCursor::NextBlock:
            if (index + 1 >= count)
                return position;
            return hitTest(QPointF(caretRect(position).left(), pieceTop(index + 1) + 1));
        default:
            return position;
    }
}

std::pair<qsizetype, qsizetype> BoundedTextLayout::wordAt(qsizetype position) {
    const qsizetype index = pieceAt(position);
    layOut(index);
    const Piece& piece = *m_pieces[index];
    QTextCursor cursor(piece.document.get());
    cursor.setPosition(int(std::clamp<qsizetype>(position - piece.start, 0, piece.end - piece.start)));
    cursor.select(QTextCursor::WordUnderCursor);
    evict();
    return {piece.start + cursor.selectionStart(), piece.start + cursor.selectionEnd()};
}

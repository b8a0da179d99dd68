#pragma once

#include "config/ColorScheme.h"
#include "markdown/StyledText.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QRectF>
#include <QTextCursor>
#include <QTextOption>

#include <memory>
#include <utility>
#include <vector>

class ConversationColorResolver;
class QPainter;
class QPalette;
class QTextDocument;

// A styled text laid out in pieces of bounded length, each in a document of its own, stacked. Qt
// lays a document's paragraph out whole, and the whole document again at every new width: a reply
// of megabytes, or one paragraph of millions of characters, would hold the window for seconds. A
// piece holds whole paragraphs, as many as fit in `pieceCharacters`; a longer paragraph is cut into
// parts at a line break opportunity (a sentence's end where there is one near). The cuts depend on
// the text alone, never on how it arrived, on the width or on what was laid out before. A part
// hands its last line over to the next part, which starts with it: laid out in order at the width,
// the parts break the paragraph's lines where one document of it does, so that no cut shows, and
// stacked, the pieces draw what one document of the whole text draws. A part laid out before the
// parts ahead of it were, where the paragraph's start is more than a few parts back, starts where
// the lines of the part just before it end as that part is laid out from its own cut, until the
// parts ahead are laid out in order.
//
// A piece is laid out when it is asked for (drawn, hit, measured) and forgotten again when many
// others were asked for since; the height of a piece not laid out at the width is an estimate by
// the pieces that were. Positions are in UTF-16 units of the text (a paragraph separator is one),
// points in the layout's coordinates (y from the top of the first piece). GUI thread.
class BoundedTextLayout {
public:
    // The longest piece of whole paragraphs, and the longest part of a longer paragraph.
    static constexpr qsizetype pieceCharacters = 8192;
    // How many pieces stay laid out at most (the text's own pieces are kept while they are few).
    static constexpr int keptPieces = 24;

    BoundedTextLayout();
    ~BoundedTextLayout();
    BoundedTextLayout(const BoundedTextLayout&) = delete;
    BoundedTextLayout& operator=(const BoundedTextLayout&) = delete;

    // Takes a text with its colours; a text written before with the same colours is written again
    // from its first difference on only. Returns that position (the length when nothing changed).
    qsizetype setText(const StyledText& text, const ConversationColorResolver& resolver, ColorScheme scheme);
    // Each true when it changed (every piece is then laid out anew when next asked for).
    bool setTextOption(QTextOption::WrapMode wrapMode, Qt::Alignment alignment);
    bool setWidth(qreal width);

    const StyledText& text() const { return m_text; }
    qsizetype length() const { return m_text.string().size(); }
    qreal width() const { return m_width; }
    QTextOption::WrapMode wrapMode() const { return m_wrapMode; }
    Qt::Alignment alignment() const { return m_alignment; }

    // --- Pieces
    qsizetype pieceCount() const { return qsizetype(m_pieces.size()); }
    // [start, end) of what a piece draws; the paragraph separator after a piece of whole paragraphs
    // is in none. A part of a paragraph ends where its last line starts once it was laid out.
    std::pair<qsizetype, qsizetype> pieceRange(qsizetype piece) const;
    // The piece that holds a position (at a part's cut: the part after it).
    qsizetype pieceAt(qsizetype position) const;
    qsizetype pieceAtY(qreal y) const;
    qreal pieceTop(qsizetype piece) const;
    bool isPieceLaidOut(qsizetype piece) const;
    // The piece's document, laid out at the width.
    const QTextDocument& pieceDocument(qsizetype piece);
    // How many pieces hold a laid-out document now.
    int laidOutPieceCount() const;

    // --- Heights
    // Exact for the pieces laid out at the width, estimated for the others.
    qreal height() const;
    // Whether every piece has been laid out at the width (the height is exact).
    bool isMeasured() const { return m_unmeasured == 0; }
    // Lays out the pieces that reach into [top, bottom); true when a height changed.
    bool layOutRange(qreal top, qreal bottom);
    // Lays out pieces not measured yet, in order, until `characters` were laid out by this call or
    // all were, or the deadline passed (after one piece at least); true when a height changed. The
    // pieces laid out only to be measured are forgotten again when more than keptPieces are laid out.
    bool measure(qsizetype characters, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // The height at another width: exact when every piece is laid out there, else estimated.
    qreal heightAt(qreal width);

    // --- Drawing and reading back
    // Draws what reaches into `clip` (layout coordinates) with the selection's background.
    void draw(QPainter* painter, const QRectF& clip, const QPalette& palette, qsizetype selectionStart,
              qsizetype selectionLength, const QColor& selectionColor);
    // Where drawing must start again after a change from `position` on: the top of its paragraph
    // when its piece is laid out, else of its piece.
    qreal changedTop(qsizetype position);
    // The insertion position nearest a point.
    qsizetype hitTest(const QPointF& point);
    // The line of a position: its rectangle and its text [start, end).
    struct Line {
        QRectF rect;
        qsizetype start = 0;
        qsizetype end = 0;
        bool lastOfParagraph = false;
    };
    Line lineAt(qsizetype position);
    // The rectangle of the character after a position (at least a pixel wide), on its line.
    QRectF characterRect(qsizetype position);
    // Where the caret of a position stands: x on the line, the line's top and height.
    QRectF caretRect(qsizetype position);
    // The paragraph around a position: [start, end), its separator included when there is one.
    std::pair<qsizetype, qsizetype> paragraphAt(qsizetype position) const;
    // A position moved as a text cursor moves it.
    qsizetype moved(qsizetype position, QTextCursor::MoveOperation operation);
    // The word under a position, as a text cursor selects it: [start, end).
    std::pair<qsizetype, qsizetype> wordAt(qsizetype position);

private:
    struct Piece;

    // Cuts the text into pieces from piece `from` on (the pieces before stay); the text changed
    // from `differ` on.
    void cutFrom(qsizetype from, qsizetype differ);
    qsizetype paragraphSeam(qsizetype from, qsizetype limit) const;
    StyledText sliceOf(const Piece& piece) const;
    // Writes the piece's text into its document when it differs; returns the local position from
    // which it wrote (the piece's length when nothing).
    qsizetype writePiece(Piece& piece);
    // Lays the piece out at the width, and the parts of its paragraph before it first when they were
    // not; true when a height changed.
    bool layOut(qsizetype index);
    bool layOutPiece(qsizetype index);
    // The piece at `index` now ends at `at`, and the part after it starts there.
    void handOver(qsizetype index, qsizetype at);
    // The piece at a height, laid out (laying it out may move it).
    qsizetype laidOutPieceAtY(qreal y);
    qreal pieceHeight(qsizetype index) const;
    qreal estimatedHeight(const Piece& piece) const;
    void refreshEstimates();
    void forgetMeasure(Piece& piece);
    void updateTops() const;
    void invalidateTops(qsizetype from) const;
    void touch(Piece& piece);
    void evict();
    void applyOption(QTextDocument& document) const;

    StyledText m_text;
    const ConversationColorResolver* m_resolver = nullptr;
    ColorScheme m_scheme = ColorScheme::light;
    QTextOption::WrapMode m_wrapMode = QTextOption::WordWrap;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    qreal m_tabStop = 80;
    qreal m_width = 1;
    std::vector<std::unique_ptr<Piece>> m_pieces;
    // Sums over the pieces measured at the width, for the estimates.
    qsizetype m_measuredCharacters = 0;
    qreal m_measuredHeight = 0;
    qsizetype m_unmeasured = 0;
    // The height a character takes in the pieces measured, as of the last measure(); 0 before.
    qreal m_heightPerCharacter = 0;
    // The line height and characters per line of the text's first font, for estimates before any
    // piece was measured.
    qreal m_lineHeight = 20;
    qreal m_characterWidth = 8;
    quint64 m_uses = 0;
    mutable std::vector<qreal> m_tops;
    mutable qsizetype m_topsValid = 0;
};

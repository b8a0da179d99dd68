#pragma once

#include "markdown/selection/BoundedTextLayout.h"
#include "markdown/selection/ConversationSelectableText.h"

#include <QBasicTimer>
#include <QPointer>
#include <QTextDocument>
#include <QWidget>

#include <optional>
#include <utility>

// The one text view of the conversation: read-only styled text without a background of its
// own, which draws its own selection highlight (in every view of a cross-view selection, focused
// or not), shows a pointing hand over links, hands single presses to the message list's
// selection coordinator and copies the cross-view selection as plain text. It takes the focus
// from Tab as from a click, so the keys alone select (Ctrl+A, Shift with the arrows, Home and
// End) and copy (Ctrl+C). Its height follows its width (heightForWidth).
//
// The text is laid out in bounded pieces (BoundedTextLayout): a text of megabytes is laid out
// where it is drawn, its height elsewhere estimated until then. Laid out to be drawn, it may
// find itself taller or shorter than estimated: it then says so (laidOutHeightChanged). GUI thread.
class ConversationSelectableTextView : public QWidget {
    Q_OBJECT

public:
    // While a text keeps changing, a screen reader is told of it at most this often.
    static constexpr int announceIntervalMs = 1000;

    // A selected range in UTF-16 units; location -1 means none.
    using Range = std::pair<qsizetype, qsizetype>;

    // How the view repaints when it grows. Qt walks every view that repaints only what it gains
    // (static contents) in the window whenever another widget is resized in place: a long reply's
    // thousands of table cells counted among them made each new part slower to lay out than the
    // one before. A short text that does not grow in place (a table cell) draws itself whole.
    enum class Growth { drawsNewPartOnly, drawsWhole };

    // Creates the view, registers it and shows the text.
    explicit ConversationSelectableTextView(const ConversationSelectableText& text, QWidget* parent = nullptr,
                                            Growth growth = Growth::drawsNewPartOnly);
    // Unregisters the view.
    ~ConversationSelectableTextView() override;

    // Brings the view up to date: coordinator, id, order and text (replaced only when it differs).
    void apply(const ConversationSelectableText& text);
    // Takes a width: the view and its document get that width (at least 1); returns it by the
    // laid-out text's height (at least 1).
    QSize sizeThatFits(int width);

    ConversationTextSelectionCoordinator* selectionCoordinator() const { return m_coordinator; }
    QString selectionID() const { return m_selectionID; }
    int selectionOrder() const { return m_selectionOrder; }
    std::optional<QString> preferredSelectionID() const { return m_preferredSelectionID; }

    // The document of the text's first piece: the whole text while it fits one piece.
    const QTextDocument& document() const { return m_layout.pieceDocument(0); }
    const BoundedTextLayout& layout() const { return m_layout; }
    // The text as a document gives it as plain text (no-break spaces as spaces).
    QString string() const;
    // The text as given, one character per position (a line break per paragraph).
    const QString& plainText() const;
    qsizetype textLength() const { return plainText().size(); }
    Range selectedRange() const { return m_selection; }
    // Where the keys' selection moves its end (or the selection's end): the caret a reader follows.
    qsizetype caretPosition() const;
    // Selects the range and redraws.
    void setSelectedRange(qsizetype location, qsizetype length);
    // Takes a new text and keeps the selection, cut to the new end.
    void replaceAttributedText(const StyledText& text, const ConversationColorResolver& resolver, ColorScheme scheme);

    // The insertion index at a point in window coordinates: the end below the view, 0 above it.
    qsizetype characterIndex(const QPoint& windowPoint) const;
    // The insertion index nearest a point in the view's own coordinates.
    qsizetype indexAt(const QPointF& point) const;
    // The rectangle of the character at a position and of its line, in the view's coordinates.
    QRectF characterRect(qsizetype position) const;
    BoundedTextLayout::Line lineAt(qsizetype position) const { return m_layout.lineAt(position); }
    std::pair<qsizetype, qsizetype> paragraphAt(qsizetype position) const { return m_layout.paragraphAt(position); }
    // Lays out what reaches into a rectangle of the view before it is drawn; true when that made
    // the text's height other than it was (the view then asks its owner to measure it again).
    bool layOutVisible(const QRect& rect);
    // Where the piece that holds a point's line starts, and how far below its top the point is:
    // a place in the text that stays put while pieces elsewhere are measured.
    std::pair<qsizetype, qreal> anchorAt(qreal y) const;
    // The y of such a place now.
    qreal yOfAnchor(const std::pair<qsizetype, qreal>& anchor) const;
    // The link under a point in window coordinates.
    std::optional<QString> linkValue(const QPoint& windowPoint) const;

    // Whether the view draws the focus mark itself (the default). An owner with room around the
    // view draws it there instead, so the ring stays clear of the text.
    void setDrawsFocusMark(bool draws);
    bool drawsFocusMark() const { return m_drawsFocusMark; }

    // Tells a screen reader at once what changed of the text since it was last told (a reply that
    // streamed while it kept quiet, see AccessibleEventGate): one change, or none. Not told, the
    // text counts as told: the keyboard came to it, and a reader reads what it comes to whole.
    void settlePendingChange(bool tell);
    // Whether the text differs from the one a screen reader was last told of.
    bool hasUntoldChange() const { return m_toldText && *m_toldText != plainText(); }
    // Whether that change adds text (is more than a removal).
    bool hasUntoldInsertion() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

public Q_SLOTS:
    // The cross-view selection, else this view's own, as plain text through the clipboard monitor.
    void copy();

Q_SIGNALS:
    // The text's height changed by itself: pieces laid out to be drawn or hit measured otherwise
    // than they were estimated.
    void laidOutHeightChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void applyLineSettings(const ConversationSelectableText& text);
    qsizetype localIndex(const QPointF& point) const;
    QPoint toWindow(const QPointF& local) const;
    int laidOutHeight(int width) const;
    // The height of the text as laid out at the document's current width.
    int measuredHeight() const;
    // Each true when it changed the layout, which it then draws again whole. Setting the option
    // or the width lays the whole text out again, even when nothing changed; a streaming reply sets
    // the same ones on every update.
    bool applyTextOption(QTextOption::WrapMode wrapMode, Qt::Alignment alignment);
    bool applyTextWidth(int width);
    // Selects from anchor to caret (either way round) as the keys asked, alone in the list.
    void selectByKeys(qsizetype anchor, qsizetype caret);
    // Tells a screen reader what changed of the text, from the text it was last told of.
    void textChanged(const QString& previous);
    void announceTextChange();
    // After a piece was laid out to be drawn or hit: the owner measures again when it changed.
    void noteLaidOutHeight(qreal before);

    mutable BoundedTextLayout m_layout;
    bool m_heightChangeNoted = false;
    QPointer<ConversationTextSelectionCoordinator> m_coordinator;
    QString m_selectionID;
    int m_selectionOrder = 0;
    std::optional<QString> m_preferredSelectionID;
    int m_maximumNumberOfLines = 0;
    // The height at the last width asked for that was not the view's own: {width, height}.
    mutable std::optional<std::pair<int, int>> m_foreignHeight;
    QTextOption::WrapMode m_wrapMode = QTextOption::WordWrap;
    std::optional<StyledText> m_text;
    ColorScheme m_scheme = ColorScheme::light;
    const ConversationColorResolver* m_resolver = nullptr;
    Range m_selection{0, 0};
    // The view's own press handling, when the coordinator does not take a press.
    std::optional<qsizetype> m_localAnchor;
    std::optional<QString> m_localLink;
    QPoint m_localPress;
    QBasicTimer m_tripleClick;
    QPoint m_doubleClickPoint;
    // Where the keys' selection started and where its moving end is, valid while the selection
    // is still the one they made (m_keyRange); a click or a drag starts them afresh.
    qsizetype m_keyAnchor = 0;
    qsizetype m_keyCaret = 0;
    Range m_keyRange{-1, -1};
    bool m_drawsFocusMark = true;
    // The text a screen reader was last told of (or reads when the view shows), and whether a
    // change waits for the next announcement.
    std::optional<QString> m_toldText;
    QBasicTimer m_announceTimer;
    bool m_announcePending = false;
};

#include "markdown/selection/ConversationSelectableTextView.h"

#include "desktop/ClipboardSelectionMonitor.h"
#include "markdown/DefaultConversationColorResolver.h"
#include "markdown/selection/ConversationSelectableTextAccessible.h"
#include "markdown/selection/ConversationTextSelectionCoordinator.h"
#include "ui_kit/AccessibleEventGate.h"
#include "ui_kit/KeyboardFocus.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// The system blue at 40 %: the only selection colour, drawn under the text.
const QColor selectionColor = QColor::fromRgbF(0.0f, 0.478f, 1.0f, 0.4f);
constexpr int windowEdgeMargin = 5;
constexpr int dragThreshold = 2;
constexpr qreal focusMarkRadius = 4;
// How far the focus mark reaches in from the view's edges.
constexpr int kFocusMarkBand = 4;
// What is drawn again around changed lines: glyphs may reach a little out of their lines.
constexpr int kRedrawMargin = 4;
// How many characters a measure lays out at once, at most: a text of megabytes is measured where
// it is drawn, and estimated elsewhere.
constexpr qsizetype kMeasuredAtOnce = 4 * BoundedTextLayout::pieceCharacters;
// How long the long texts of the window, all together, may be laid out only to be measured in one
// turn of the event loop. A layout asks a text's height many times (its size hint, its height for
// a width, the bubble's arrange, a page's layout), and each ask measured more: a turn that laid
// out a reply of megabytes measured it for as long as it asked, 100-200 ms for a long code block.
// What is left is measured by the asks of the next turns; until then its height is estimated.
constexpr qint64 kMeasureNsPerTurn = 8'000'000;

// What the long texts spent measuring in this turn; GUI thread.
struct MeasureTurn {
    qint64 spentNs = 0;
    // Ends the turn: a timer, not a queued call, so that the window's own timers and input are
    // handled before the next turn's measuring (queued calls run before them, one after another).
    QPointer<QTimer> end;
};

MeasureTurn& measureTurn() {
    static MeasureTurn turn;
    if (!turn.end) {
        turn.end = new QTimer(qApp);
        turn.end->setSingleShot(true);
        turn.end->setInterval(0);
        QObject::connect(turn.end, &QTimer::timeout, [] { measureTurn().spentNs = 0; });
    }
    return turn;
}

// Measures more of a text: a text short enough is measured whole at once, as every bubble of a
// chat with it; a longer one for what is left of the turn's time.
void measureMore(BoundedTextLayout& layout) {
    if (layout.length() <= kMeasuredAtOnce || layout.isMeasured()) {
        layout.measure(kMeasuredAtOnce);
        return;
    }
    MeasureTurn& turn = measureTurn();
    if (turn.spentNs >= kMeasureNsPerTurn)
        return;
    if (!turn.end->isActive())
        turn.end->start();
    QElapsedTimer clock;
    clock.start();
    layout.measure(kMeasuredAtOnce, QDeadlineTimer(std::chrono::nanoseconds(kMeasureNsPerTurn - turn.spentNs)));
    turn.spentNs += clock.nsecsElapsed();
}

// The keys that extend a selection, by the way each moves its end.
const std::pair<QKeySequence::StandardKey, QTextCursor::MoveOperation> selectionKeys[] = {
    {QKeySequence::SelectPreviousChar, QTextCursor::Left},
    {QKeySequence::SelectNextChar, QTextCursor::Right},
    {QKeySequence::SelectPreviousLine, QTextCursor::Up},
    {QKeySequence::SelectNextLine, QTextCursor::Down},
    {QKeySequence::SelectStartOfLine, QTextCursor::StartOfLine},
    {QKeySequence::SelectEndOfLine, QTextCursor::EndOfLine},
    {QKeySequence::SelectPreviousWord, QTextCursor::PreviousWord},
    {QKeySequence::SelectNextWord, QTextCursor::NextWord},
    {QKeySequence::SelectStartOfDocument, QTextCursor::Start},
    {QKeySequence::SelectEndOfDocument, QTextCursor::End},
};

bool isSelectionKey(const QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll))
        return true;
    return std::any_of(std::begin(selectionKeys), std::end(selectionKeys),
                       [event](const auto& entry) { return event->matches(entry.first); });
}

const ConversationColorResolver& builtInResolver() {
    static const DefaultConversationColorResolver resolver;
    return resolver;
}

}  // namespace

ConversationSelectableTextView::ConversationSelectableTextView(const ConversationSelectableText& text, QWidget* parent,
                                                               Growth growth)
    : QWidget(parent) {
    ConversationSelectableTextAccessible::installFactory();
    KeyboardFocus::makeKeyboardFocusable(this);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    // The text sits at the top left: growing, the view draws its new part only (see resizeEvent).
    if (growth == Growth::drawsNewPartOnly)
        setAttribute(Qt::WA_StaticContents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    apply(text);
}

ConversationSelectableTextView::~ConversationSelectableTextView() {
    if (!m_selectionID.isEmpty() && m_coordinator)
        m_coordinator->unregisterView(m_selectionID, this);
}

void ConversationSelectableTextView::apply(const ConversationSelectableText& text) {
    // The view is in its coordinator under one id at a time: a streamed reply's part that settles
    // takes a new id ("…tail-regular-0" becomes "…regular-0"), and under both it would be read twice.
    if (m_coordinator && (m_coordinator != text.selectionCoordinator || m_selectionID != text.selectionID ||
                          !text.registerWithCoordinator))
        m_coordinator->unregisterView(m_selectionID, this);
    m_coordinator = text.selectionCoordinator;
    m_selectionID = text.selectionID;
    m_selectionOrder = text.selectionOrder;
    m_preferredSelectionID = text.preferredSelectionID;
    applyLineSettings(text);
    if (text.registerWithCoordinator && m_coordinator)
        m_coordinator->registerView(this, m_selectionID, m_selectionOrder);
    if (text.onViewUpdate)
        text.onViewUpdate(*this);
    const ConversationColorResolver& resolver = text.colorResolver ? *text.colorResolver : builtInResolver();
    // Equal text and equal styles (the colours included) leave the view and its selection alone.
    if (!m_text || *m_text != text.attributedText || m_scheme != text.colorScheme || m_resolver != &resolver)
        replaceAttributedText(text.attributedText, resolver, text.colorScheme);
}

void ConversationSelectableTextView::applyLineSettings(const ConversationSelectableText& text) {
    const int maximumNumberOfLines = std::max(text.maximumNumberOfLines, 0);
    if (maximumNumberOfLines != m_maximumNumberOfLines)
        m_foreignHeight.reset();
    m_maximumNumberOfLines = maximumNumberOfLines;
    m_wrapMode = text.wrapsAnywhere           ? QTextOption::WrapAnywhere
                 : m_maximumNumberOfLines < 1 ? QTextOption::WordWrap
                                              : text.lineBreakMode;
    applyTextOption(m_wrapMode, text.alignment);
}

// Setting the document's option or width lays the whole text out again, even when nothing
// changed; a streaming reply sets the same ones on every update.
bool ConversationSelectableTextView::applyTextOption(QTextOption::WrapMode wrapMode, Qt::Alignment alignment) {
    if (!m_layout.setTextOption(wrapMode, alignment))
        return false;
    m_foreignHeight.reset();
    update();
    return true;
}

bool ConversationSelectableTextView::applyTextWidth(int width) {
    if (!m_layout.setWidth(std::max(width, 1)))
        return false;
    update();
    return true;
}

void ConversationSelectableTextView::replaceAttributedText(const StyledText& text,
                                                           const ConversationColorResolver& resolver,
                                                           ColorScheme scheme) {
    const Range remembered = m_selection;
    const QString previous = plainText();
    const qreal previousHeight = m_layout.height();
    // A text written with the same colours is written again from its first change on only, and
    // drawn again from there down: a streamed piece redraws the lines it changed, not the text.
    const bool sameColors = m_text && m_resolver == &resolver && m_scheme == scheme;
    const qsizetype from = m_layout.setText(text, resolver, scheme);
    m_foreignHeight.reset();
    m_text = text;
    m_scheme = scheme;
    m_resolver = &resolver;
    const bool widthChanged = applyTextWidth(width());
    if (!sameColors || from == 0 || widthChanged) {
        update();
    } else {
        const qreal top = from >= text.string().size() ? m_layout.height() : m_layout.changedTop(from);
        const qreal height = m_layout.height();
        const int bottom = int(std::ceil(std::max(previousHeight, height)));
        // A little above and below: glyphs may reach out of their lines.
        const int first = std::max(int(std::floor(top)) - kRedrawMargin, 0);
        update(QRect(0, first, width(), bottom - first + kRedrawMargin));
    }
    if (remembered.first >= 0) {
        const qsizetype length = textLength();
        const qsizetype location = std::clamp<qsizetype>(remembered.first, 0, length);
        m_selection = {location, std::min(remembered.second, length - location)};
    }
    textChanged(previous);
    updateGeometry();
}

void ConversationSelectableTextView::setSelectedRange(qsizetype location, qsizetype length) {
    const Range range{location, std::max<qsizetype>(length, 0)};
    if (range == m_selection)
        return;
    m_selection = range;
    update();
    // A reader follows the selection the user makes in the focused text, as in Qt's text fields.
    if (hasFocus() && QAccessible::isActive()) {
        const qsizetype length = textLength();
        const int start = int(std::clamp<qsizetype>(range.first, 0, length));
        const int end = int(std::clamp<qsizetype>(range.first + range.second, start, length));
        QAccessibleTextSelectionEvent selected(this, start, end);
        selected.setCursorPosition(int(caretPosition()));
        QAccessible::updateAccessibility(&selected);
        QAccessibleTextCursorEvent moved(this, int(caretPosition()));
        QAccessible::updateAccessibility(&moved);
    }
}

qsizetype ConversationSelectableTextView::caretPosition() const {
    const qsizetype length = textLength();
    if (m_selection == m_keyRange)
        return std::clamp<qsizetype>(m_keyCaret, 0, length);
    const auto [location, selected] = m_selection;
    return std::clamp<qsizetype>(location + std::max<qsizetype>(selected, 0), 0, length);
}

const QString& ConversationSelectableTextView::plainText() const {
    static const QString none;
    return m_text ? m_text->string() : none;
}

QString ConversationSelectableTextView::string() const {
    // As a document gives its plain text: no-break spaces as spaces, separators as line breaks.
    QString text = plainText();
    for (QChar& c : text) {
        if (c == QChar::Nbsp)
            c = QLatin1Char(' ');
        else if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    }
    return text;
}

void ConversationSelectableTextView::textChanged(const QString& previous) {
    if (!QAccessible::isActive()) {
        m_toldText.reset();
        m_announceTimer.stop();
        return;
    }
    // A text not on screen is read whole when it shows: nothing to tell until then.
    if (!isVisible()) {
        m_toldText = plainText();
        return;
    }
    if (!m_toldText)
        m_toldText = previous;
    // Under a reply that streams while the keyboard is elsewhere: told once, when it settles.
    if (AccessibleEventGate::isQuiet(this)) {
        m_announceTimer.stop();
        m_announcePending = true;
        return;
    }
    // While the text keeps changing (a streamed reply), what changed is told at most once a second,
    // and once more when it settles; a piece costs a flag.
    if (m_announceTimer.isActive()) {
        m_announcePending = true;
        return;
    }
    announceTextChange();
    // A coarse timer may fire up to 5% early, which would tell a reader twice within a second.
    m_announceTimer.start(announceIntervalMs, Qt::PreciseTimer, this);
}

void ConversationSelectableTextView::settlePendingChange(bool tell) {
    m_announceTimer.stop();
    m_announcePending = false;
    if (!m_toldText)
        return;
    if (tell && isVisible() && QAccessible::isActive())
        announceTextChange();
    else
        m_toldText = plainText();
}

namespace {

// How long the start and the end are that two texts share: {prefix, suffix}, not overlapping.
std::pair<qsizetype, qsizetype> sharedEnds(const QString& told, const QString& now) {
    const qsizetype shortest = std::min(told.size(), now.size());
    const qsizetype prefix = std::mismatch(told.cbegin(), told.cbegin() + shortest, now.cbegin()).first - told.cbegin();
    qsizetype suffix = 0;
    while (suffix < shortest - prefix && told.at(told.size() - 1 - suffix) == now.at(now.size() - 1 - suffix))
        ++suffix;
    return {prefix, suffix};
}

}  // namespace

bool ConversationSelectableTextView::hasUntoldInsertion() const {
    if (!hasUntoldChange())
        return false;
    const QString& now = plainText();
    const auto [prefix, suffix] = sharedEnds(*m_toldText, now);
    return now.size() - prefix - suffix > 0;
}

void ConversationSelectableTextView::announceTextChange() {
    m_announcePending = false;
    const QString told = m_toldText.value_or(QString());
    const QString& now = plainText();
    m_toldText = now;
    if (told.size() == now.size() && told == now)
        return;
    // Only what follows the part both share, and comes before the end both share: a re-rendered
    // tail (a repaired Markdown mark, a new segment) is replaced, the rest is not told again.
    const auto [prefix, suffix] = sharedEnds(told, now);
    const QString removed = told.mid(prefix, told.size() - prefix - suffix);
    const QString inserted = now.mid(prefix, now.size() - prefix - suffix);
    if (!removed.isEmpty() && !inserted.isEmpty()) {
        QAccessibleTextUpdateEvent event(this, int(prefix), removed, inserted);
        QAccessible::updateAccessibility(&event);
    } else if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, int(prefix), removed);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextInsertEvent event(this, int(prefix), inserted);
        QAccessible::updateAccessibility(&event);
    }
}

int ConversationSelectableTextView::laidOutHeight(int width) const {
    const qreal wanted = std::max(width, 1);
    if (m_layout.width() == wanted)
        return measuredHeight();
    // Another width than the view's own: laid out at it and back, so the answer is kept until
    // the text or its options change.
    if (m_foreignHeight && m_foreignHeight->first == int(wanted))
        return m_foreignHeight->second;
    int height = 0;
    if (m_maximumNumberOfLines > 0) {
        const qreal previous = m_layout.width();
        m_layout.setWidth(wanted);
        height = measuredHeight();
        m_layout.setWidth(previous);
    } else {
        measureMore(m_layout);
        height = std::max(int(std::ceil(m_layout.heightAt(wanted))), 1);
    }
    m_foreignHeight = {int(wanted), height};
    return height;
}

int ConversationSelectableTextView::measuredHeight() const {
    measureMore(m_layout);
    qreal height = m_layout.height();
    if (m_maximumNumberOfLines > 0) {
        // A text of a few lines is one piece.
        const QTextDocument& document = m_layout.pieceDocument(0);
        // Only the first lines count.
        int lines = 0;
        for (QTextBlock block = document.begin(); block.isValid() && lines < m_maximumNumberOfLines;
             block = block.next()) {
            const QTextLayout* layout = block.layout();
            const QRectF blockRect = document.documentLayout()->blockBoundingRect(block);
            for (int i = 0; i < layout->lineCount() && lines < m_maximumNumberOfLines; ++i, ++lines)
                height = blockRect.top() + layout->lineAt(i).rect().bottom();
        }
    }
    return std::max(int(std::ceil(height)), 1);
}

QSize ConversationSelectableTextView::sizeThatFits(int width) {
    const int fitted = std::max(width, 1);
    resize(fitted, height());
    // A view not on screen gets its resize event only once shown; its text is laid out at the
    // new width now, so what its owner reads of the document matches the size it is given.
    applyTextWidth(fitted);
    return {fitted, laidOutHeight(fitted)};
}

int ConversationSelectableTextView::heightForWidth(int width) const {
    return laidOutHeight(width);
}

QSize ConversationSelectableTextView::sizeHint() const {
    const int w = std::max(width(), 1);
    return {w, laidOutHeight(w)};
}

void ConversationSelectableTextView::resizeEvent(QResizeEvent* event) {
    // The text keeps its place at the top left (static contents): a change of height alone shows
    // or hides lines at the bottom, which Qt draws, and moves the focus mark's bottom edge; a
    // change of width lays the text out anew, drawn whole.
    if (!applyTextWidth(width()) && event->oldSize().width() != width())
        update();
    const int oldHeight = event->oldSize().height();
    if (oldHeight >= 0 && oldHeight != height()) {
        const int edge = std::min(oldHeight, height()) - kFocusMarkBand;
        update(QRect(0, edge, width(), std::abs(height() - oldHeight) + 2 * kFocusMarkBand));
    }
}

void ConversationSelectableTextView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!QAccessible::isActive())
        return;
    // A reader meets the text whole as it shows: a change right after is told a second later, with
    // whatever follows it, rather than at once (a new segment of a streamed reply grows at once).
    m_toldText = plainText();
    m_announcePending = false;
    m_announceTimer.start(announceIntervalMs, Qt::PreciseTimer, this);
}

void ConversationSelectableTextView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRect(event->rect());
    const qreal before = m_layout.height();
    const auto [location, length] = m_selection;
    const qsizetype start = std::min(location, textLength());
    m_layout.draw(&painter, event->rect(), palette(), start, std::min(location + length, textLength()) - start,
                  selectionColor);
    noteLaidOutHeight(before);
    if (m_drawsFocusMark)
        KeyboardFocus::paintMark(painter, this, rect(), focusMarkRadius);
}

void ConversationSelectableTextView::noteLaidOutHeight(qreal before) {
    if (m_layout.height() == before || m_heightChangeNoted)
        return;
    // Told on the next turn: the owner measures again and places the view anew, out of this
    // paint or this hit.
    m_heightChangeNoted = true;
    m_foreignHeight.reset();
    QTimer::singleShot(0, this, [this] {
        m_heightChangeNoted = false;
        updateGeometry();
        Q_EMIT laidOutHeightChanged();
    });
}

bool ConversationSelectableTextView::layOutVisible(const QRect& rect) {
    if (m_layout.pieceCount() < 2 || rect.isEmpty())
        return false;
    const qreal before = m_layout.height();
    m_layout.layOutRange(rect.top(), rect.bottom() + 1);
    if (m_layout.height() == before)
        return false;
    m_foreignHeight.reset();
    updateGeometry();
    return true;
}

std::pair<qsizetype, qreal> ConversationSelectableTextView::anchorAt(qreal y) const {
    const qsizetype piece = m_layout.pieceAtY(y);
    return {m_layout.pieceRange(piece).first, y - m_layout.pieceTop(piece)};
}

qreal ConversationSelectableTextView::yOfAnchor(const std::pair<qsizetype, qreal>& anchor) const {
    const qsizetype piece = m_layout.pieceAt(anchor.first);
    return m_layout.pieceTop(piece) + anchor.second;
}

void ConversationSelectableTextView::setDrawsFocusMark(bool draws) {
    if (draws == m_drawsFocusMark)
        return;
    m_drawsFocusMark = draws;
    update();
}

QPoint ConversationSelectableTextView::toWindow(const QPointF& local) const {
    return mapTo(window(), local.toPoint());
}

qsizetype ConversationSelectableTextView::localIndex(const QPointF& point) const {
    const qreal x = std::clamp<qreal>(point.x(), 0, std::max<qreal>(0, width() - 1));
    const qreal y = std::clamp<qreal>(point.y(), 0, std::max<qreal>(0, height() - 1));
    return indexAt(QPointF(x, y));
}

qsizetype ConversationSelectableTextView::indexAt(const QPointF& point) const {
    const qreal before = m_layout.height();
    const qsizetype index = m_layout.hitTest(point);
    const_cast<ConversationSelectableTextView*>(this)->noteLaidOutHeight(before);
    return std::clamp<qsizetype>(index, 0, textLength());
}

QRectF ConversationSelectableTextView::characterRect(qsizetype position) const {
    const qreal before = m_layout.height();
    const QRectF rect = m_layout.characterRect(std::clamp<qsizetype>(position, 0, textLength()));
    const_cast<ConversationSelectableTextView*>(this)->noteLaidOutHeight(before);
    return rect;
}

qsizetype ConversationSelectableTextView::characterIndex(const QPoint& windowPoint) const {
    const QPoint local = mapFrom(window(), windowPoint);
    if (local.y() > height())
        return textLength();
    if (local.y() < 0)
        return 0;
    return localIndex(local);
}

std::optional<QString> ConversationSelectableTextView::linkValue(const QPoint& windowPoint) const {
    const qsizetype length = textLength();
    if (length < 1 || !m_text)
        return std::nullopt;
    // The character after the insertion point, as a text cursor reads its format.
    const qsizetype index = std::clamp<qsizetype>(characterIndex(windowPoint), 0, length - 1);
    const std::optional<ConversationTextStyle> style = m_text->styleAt(index);
    if (!style || style->link.isEmpty())
        return std::nullopt;
    return style->link;
}

void ConversationSelectableTextView::mousePressEvent(QMouseEvent* event) {
    QWidget* top = window();
    const QPoint inWindow = toWindow(event->position());
    if (top->minimumSize() != top->maximumSize() &&
        (inWindow.x() < windowEdgeMargin || inWindow.x() > top->width() - windowEdgeMargin ||
         inWindow.y() < windowEdgeMargin || inWindow.y() > top->height() - windowEdgeMargin)) {
        event->ignore();  // the window's edge: left to the window
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton)
        return;
    if (m_tripleClick.isActive() &&
        (event->position().toPoint() - m_doubleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        // Third click: the whole paragraph.
        m_tripleClick.stop();
        const auto [start, end] = m_layout.paragraphAt(localIndex(event->position()));
        const bool separated = end > start && plainText().at(end - 1) == QLatin1Char('\n');
        setSelectedRange(start, end - start - (separated ? 1 : 0));
        return;
    }
    if (m_coordinator && !m_selectionID.isEmpty() &&
        m_coordinator->trackSelection(this, inWindow, false, m_preferredSelectionID))
        return;
    // Not joined (or declined): the view selects within itself.
    const qsizetype index = localIndex(event->position());
    m_localAnchor = index;
    m_localPress = event->position().toPoint();
    m_localLink = linkValue(inWindow);
    setSelectedRange(index, 0);
}

void ConversationSelectableTextView::mouseMoveEvent(QMouseEvent* event) {
    if (m_localAnchor && (event->buttons() & Qt::LeftButton)) {
        const qsizetype index = localIndex(event->position());
        setSelectedRange(std::min(*m_localAnchor, index), std::abs(index - *m_localAnchor));
        return;
    }
    setCursor(linkValue(toWindow(event->position())) ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void ConversationSelectableTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_localAnchor || event->button() != Qt::LeftButton)
        return;
    const bool moved = (event->position().toPoint() - m_localPress).manhattanLength() >= dragThreshold;
    m_localAnchor.reset();
    if (!moved && m_localLink) {
        ConversationTextSelectionCoordinator::openLink(*m_localLink);
        setSelectedRange(0, 0);
    }
    m_localLink.reset();
}

void ConversationSelectableTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    m_localAnchor.reset();
    const auto [start, end] = m_layout.wordAt(localIndex(event->position()));
    setSelectedRange(start, end - start);
    m_doubleClickPoint = event->position().toPoint();
    m_tripleClick.start(QApplication::styleHints()->mouseDoubleClickInterval(), this);
}

void ConversationSelectableTextView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_announceTimer.timerId()) {
        if (m_announcePending && isVisible() && QAccessible::isActive() && !AccessibleEventGate::isQuiet(this))
            announceTextChange();
        else
            m_announceTimer.stop();
        return;
    }
    if (event->timerId() == m_tripleClick.timerId())
        m_tripleClick.stop();
    QWidget::timerEvent(event);
}

bool ConversationSelectableTextView::event(QEvent* event) {
    // The view's own keys win over a shortcut of the window while it holds the focus.
    if (event->type() == QEvent::ShortcutOverride && isSelectionKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ConversationSelectableTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectByKeys(0, textLength());
        return;
    }
    for (const auto& [key, move] : selectionKeys) {
        if (!event->matches(key))
            continue;
        const qsizetype length = textLength();
        if (m_selection != m_keyRange) {
            // A selection made otherwise (a click leaves an empty one where it hit) is where the
            // keys start: they move its end.
            const auto [location, selected] = m_selection;
            m_keyAnchor = std::clamp<qsizetype>(location, 0, length);
            m_keyCaret = std::clamp<qsizetype>(location + std::max<qsizetype>(selected, 0), 0, length);
        }
        const qsizetype moved = m_layout.moved(std::clamp<qsizetype>(m_keyCaret, 0, length), move);
        selectByKeys(std::clamp<qsizetype>(m_keyAnchor, 0, length), std::clamp<qsizetype>(moved, 0, length));
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConversationSelectableTextView::selectByKeys(qsizetype anchor, qsizetype caret) {
    // A selection the keys make is this view's alone: what other views held goes.
    if (m_coordinator)
        m_coordinator->clearAllSelections();
    // Known before the range is set, so that a reader is told where the moving end is.
    m_keyAnchor = anchor;
    m_keyCaret = caret;
    m_keyRange = {std::min(anchor, caret), std::abs(caret - anchor)};
    setSelectedRange(m_keyRange.first, m_keyRange.second);
}

void ConversationSelectableTextView::copy() {
    if (m_coordinator) {
        if (const std::optional<QString> combined = m_coordinator->combinedSelectedText()) {
            ClipboardSelectionMonitor::shared().copyToPasteboard(*combined);
            return;
        }
    }
    const auto [location, length] = m_selection;
    if (location >= 0 && length >= 1 && location + length <= textLength()) {
        const QString selected = string().mid(location, length).trimmed();
        if (!selected.isEmpty())
            ClipboardSelectionMonitor::shared().copyToPasteboard(selected);
    }
}

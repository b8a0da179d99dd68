/*
 * Builds and lays out one user message bubble. Inside a content widget it stacks an optional row
 * of attachment chips, an optional quote card and the message body, 8 apart, and below that it may
 * place an Expand/Collapse toggle. setInputs stores the inputs, rebuilds the chips only the first
 * time or when the attachments or scheme change, refreshes the quote, body and toggle label, and
 * marks the layout dirty. arrange then measures the stack, decides whether it folds to
 * collapsedLineLimit lines, sizes the content and toggle, and caches the bubble's height until the
 * next change. A change of expansion on a laid-out bubble is animated: each frame marks the layout
 * dirty and emits heightChanged, so the next arrange uses the height in between, and a gradient
 * opacity mask fades the bottom of a folded stack. Static helpers compute widths and heights from
 * the text alone, without a view.
 */
#include "conversation_view/UserMessageBubbleView.h"

#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "config/LocalizationManager.h"
#include "conversation_view/AttachmentChip.h"
#include "conversation_view/MessageListMetrics.h"
#include "conversation_view/OutlinedTextCard.h"
#include "conversation_view/RoundedPanelPainter.h"
#include "markdown/ConversationAttributedTextBuilder.h"
#include "markdown/selection/ConversationSelectableTextView.h"
#include "ui_kit/AccessibleRole.h"
#include "ui_kit/SymbolIcons.h"
#include "ui_kit/TextPreview.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kContentSpacing = 8;
constexpr double kChipSpacing = 6;
constexpr double kQuotePadding = 8;
constexpr double kQuoteSpacing = 4;
constexpr double kQuoteTitleSize = 10;
constexpr double kBubbleRadius = 16;
constexpr double kQuoteRadius = 10;
constexpr float kQuoteDarkOutlineAlpha = 0.10f;
constexpr double kToggleTopPadding = 4;

QColor toggleColor(ColorScheme scheme) {
    // White at 55 % over the dark scheme, an opaque grey over the light one.
    return scheme == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.55f) : QColor::fromRgbF(0.38f, 0.40f, 0.44f);
}

// "Expand"/"Collapse" with a chevron, at the trailing edge of a full-width row; only the label
// takes clicks.
class ExpansionToggle : public QAbstractButton {
public:
    explicit ExpansionToggle(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("expansionToggle"));
        // Takes no keyboard focus, so clicking it leaves focus where it was.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    void configure(const QString& text, bool expanded, double fontSize, ColorScheme scheme) {
        setText(text);
        setAccessibleName(text);
        m_expanded = expanded;
        // Two smaller than the message text but at least 12, with the chevron four smaller but at
        // least 10; a font size of 15 gives 13 and 11.
        m_textFont = AppFont::systemFont(std::max(fontSize - 2, 12.0), QFont::Medium);
        m_symbolSize = std::max(fontSize - 4, 10.0);
        m_color = toggleColor(scheme);
        update();
    }
    // The taller of the text's line and the chevron, rounded up.
    int preferredHeight() const { return int(std::ceil(std::max(QFontMetricsF(m_textFont).height(), m_symbolSize))); }
    QRectF labelRect() const {
        const double textWidth = QFontMetricsF(m_textFont).horizontalAdvance(text());
        const double labelWidth = textWidth + 4 + m_symbolSize;
        // The label hugs the right end of the row: the text, a 4 gap, then the chevron. With a row
        // 300 wide and a label 60 wide, it starts at 240.
        return {width() - labelWidth, 0, labelWidth, double(height())};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF label = labelRect();
        painter.setFont(m_textFont);
        painter.setPen(m_color);
        // Derived from labelRect, so the text and the chevron land exactly where hits are taken.
        const double textWidth = label.width() - 4 - m_symbolSize;
        painter.drawText(QRectF(label.left(), 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        const QRectF symbol(label.right() - m_symbolSize, (height() - m_symbolSize) / 2, m_symbolSize, m_symbolSize);
        SymbolIcons::paint(painter, symbol, m_expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                           m_color);
    }
    // A press elsewhere on the full-width row does not count as a click.
    bool hitButton(const QPoint& pos) const override { return labelRect().contains(pos); }

private:
    bool m_expanded = false;
    QFont m_textFont;
    double m_symbolSize = 12;
    QColor m_color;
};

// Wraps styled text with its selection ID and order; the callers give each piece of text a
// distinct ID, and the order places it among the message list's other selectable text.
ConversationSelectableText selectableText(const StyledText& text, ColorScheme scheme,
                                          ConversationTextSelectionCoordinator* coordinator, const QString& id,
                                          int order) {
    ConversationSelectableText selectable;
    selectable.attributedText = text;
    selectable.colorScheme = scheme;
    selectable.selectionCoordinator = coordinator;
    selectable.selectionID = id;
    selectable.selectionOrder = order;
    return selectable;
}

}  // namespace

UserMessageBubbleView::UserMessageBubbleView(ConversationTextSelectionCoordinator* coordinator, QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator) {
    setObjectName(QStringLiteral("userBubble"));
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("userContent"));
    auto* toggle = new ExpansionToggle(this);
    m_toggle = toggle;
    m_toggle->hide();
    // The toggle only reports the message's ID; the new expansion state comes back in through
    // setInputs.
    connect(m_toggle, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onToggleUserMessageExpansion)
            m_actions.onToggleUserMessageExpansion(m_inputs.message.id);
    });
    // Only the quote's title and the toggle's label are localized, so those two are re-read; the
    // body is the user's own text.
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this, [this] {
        updateQuote();
        updateToggleText();
    });
}

double UserMessageBubbleView::widestLineWidth(const QString& text, double fontSize) {
    // An empty text has no width, so a bubble with no text is sized by its quote or chips.
    if (text.isEmpty())
        return 0;
    const QFontMetricsF metrics(AppFont::systemFont(fontSize));
    QString expanded = text;
    // A tab counts as four spaces.
    expanded.replace(QLatin1Char('\t'), QStringLiteral("    "));
    double widest = 0;
    // Each line separately: the widest one sets the result.
    for (QStringView line : QStringView(expanded).split(QLatin1Char('\n'))) {
        double width = metrics.horizontalAdvance(line.toString());
        // A last letter that reaches past its advance ("k", "f") needs that room too: the text's
        // layout wraps a line that would cut it ("html block" on two lines in a bubble made for one).
        if (!line.isEmpty())
            width += std::max(0.0, -metrics.rightBearing(line.back()));
        widest = std::max(widest, width);
    }
    return widest;
}

double UserMessageBubbleView::userBubbleContentWidth(const ChatMessage& message, double rowWidth, double fontSize) {
    double natural = widestLineWidth(message.text, fontSize);
    if (const auto quote = shownQuotedText(message))
        natural = std::max(natural, widestLineWidth(*quote, fontSize) + 16);
    if (!message.attachments.isEmpty()) {
        // The chips plus one spacing between each pair: two chips 100 wide need 206.
        double chips = kChipSpacing * double(message.attachments.size() - 1);
        for (const ChatAttachment& attachment : message.attachments)
            chips += AttachmentChip::messageChipWidth(attachment);
        natural = std::max(natural, chips);
    }
    // The bubble may take floor(rowWidth × maxWidthRatio) including its padding, minus the padding
    // on both sides, and never less than minContentWidth.
    const double widestAllowed = std::max(
        std::max(minContentWidth + 2 * horizontalPadding, std::floor(rowWidth * maxWidthRatio)) - 2 * horizontalPadding,
        minContentWidth);
    // The natural width rounded up, clamped to [minContentWidth, widestAllowed]; the range is
    // never empty, because widestAllowed is at least minContentWidth.
    return std::min(std::max(minContentWidth, std::ceil(natural)), widestAllowed);
}

double UserMessageBubbleView::collapsedContentHeight(double fontSize) {
    // The height of collapsedLineLimit lines from font metrics alone, with no laid-out text.
    return ConversationAttributedTextBuilder::textHeight(collapsedLineLimit, fontSize);
}

double UserMessageBubbleView::collapsedContentHeight(double fontSize, const QTextDocument* laidOutText) {
    // The metric height is also the lower bound of what this returns.
    const double byMetrics = collapsedContentHeight(fontSize);
    if (!laidOutText)
        return byMetrics;
    int lines = 0;
    double bottom = 0;
    double pitch = 0;
    // Counts lines across blocks, stopping once collapsedLineLimit lines have been seen.
    for (QTextBlock block = laidOutText->begin(); block.isValid() && lines < collapsedLineLimit; block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        const QRectF blockRect = laidOutText->documentLayout()->blockBoundingRect(block);
        const QTextBlockFormat format = block.blockFormat();
        // A fixed line distance adds to the pitch; other line-height types add nothing.
        const double spacing =
            format.lineHeightType() == QTextBlockFormat::LineDistanceHeight ? format.lineHeight() : 0;
        for (int i = 0; i < layout->lineCount() && lines < collapsedLineLimit; ++i, ++lines) {
            const QTextLine line = layout->lineAt(i);
            // The bottom of the last line counted, in the document's coordinates.
            bottom = blockRect.top() + line.y() + line.height();
            pitch = std::max(pitch, line.height() + spacing);
        }
    }
    // No laid-out lines at all: the metric height stands.
    if (lines == 0)
        return byMetrics;
    // Fewer lines than the limit: the rest at the tallest pitch seen.
    const double laidOut = bottom + (collapsedLineLimit - lines) * pitch;
    return std::max(byMetrics, std::ceil(laidOut));
}

bool UserMessageBubbleView::isCollapsible(double measuredHeight, double fontSize) {
    // More than one pixel taller than the fold, so rounding alone never produces a toggle that
    // hides nothing.
    return measuredHeight > collapsedContentHeight(fontSize) + 1;
}

std::optional<QString> UserMessageBubbleView::trimmedQuotedText(const ChatMessage& message) {
    // An absent quote, or one that is only whitespace, shows no quote card.
    if (!message.quotedText)
        return std::nullopt;
    const QString trimmed = message.quotedText->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> UserMessageBubbleView::shownQuotedText(const ChatMessage& message) {
    const auto quote = trimmedQuotedText(message);
    if (!quote)
        return std::nullopt;
    // Far more than anyone reads in a quote card, even expanded; a copy of megabytes sent as a
    // quote held the window for seconds while it was measured and laid out.
    return boundedTextPreview(*quote, 8192, 200);
}

bool UserMessageBubbleView::showsToggle() const {
    // Follows arrange, which shows the toggle only when the content is collapsible.
    return !m_toggle->isHidden();
}

QList<AttachmentChip*> UserMessageBubbleView::chips() const {
    QList<AttachmentChip*> ordered;
    for (const QUuid& id : m_chipOrder)
        ordered.append(m_chips.value(id));
    return ordered;
}

void UserMessageBubbleView::setInputs(const MessageBubbleInputs& inputs) {
    // The first call always proceeds, even with inputs equal to the defaults.
    if (m_hasInputs && inputs == m_inputs)
        return;
    const bool first = !m_hasInputs;
    const MessageBubbleInputs previous = m_inputs;
    m_inputs = inputs;
    m_hasInputs = true;
    m_dirty = true;
    // Expanding or folding a laid-out question moves its height smoothly.
    if (!first && previous.isUserMessageExpanded != inputs.isUserMessageExpanded && m_content->height() > 0)
        m_animateFrom = m_animatedHeight.value_or(m_content->height());
    if (first || previous.message.attachments != inputs.message.attachments ||
        previous.colorScheme != inputs.colorScheme)
        rebuildChips();
    // The quote, body and toggle label are refreshed on every accepted change; only the chips are
    // conditional.
    updateQuote();
    updateBody();
    updateToggleText();
    update();
}

void UserMessageBubbleView::rebuildChips() {
    const QList<ChatAttachment>& attachments = m_inputs.message.attachments;
    if (attachments.isEmpty()) {
        // Deleting the scroll area also deletes its row and the chips inside it, so the pointers
        // and maps are only cleared.
        delete m_chipScroller;
        m_chipScroller = nullptr;
        m_chipRow = nullptr;
        m_chips.clear();
        m_chipOrder.clear();
        return;
    }
    if (!m_chipScroller) {
        m_chipScroller = new AttachmentRowScrollArea(m_content);
        m_chipScroller->setObjectName(QStringLiteral("attachmentRow"));
        // Created without a parent; setWidget hands it to the scroll area.
        m_chipRow = new QWidget;
        m_chipScroller->setWidget(m_chipRow);
        m_chipRow->setAutoFillBackground(false);  // setWidget turned it on
        m_chipScroller->show();
    }
    QHash<QUuid, AttachmentChip*> kept;
    m_chipOrder.clear();
    for (const ChatAttachment& attachment : attachments) {
        // take removes each reused chip from m_chips, so the chips left after the loop belong to
        // attachments that are gone, and qDeleteAll frees exactly those.
        AttachmentChip* chip = m_chips.take(attachment.id);
        if (!chip) {
            chip = new AttachmentChip(m_chipRow);
            chip->show();
        }
        chip->setInputs({attachment, AttachmentChip::Size::message, m_inputs.colorScheme});
        // The callback reads m_actions at the moment of the tap, so later changes to the actions
        // take effect without rebuilding the chips.
        chip->setActions({{}, [this](const QImage& image) {
                              if (m_actions.onImageTap)
                                  m_actions.onImageTap(image);
                          }});
        kept.insert(attachment.id, chip);
        m_chipOrder.append(attachment.id);
    }
    qDeleteAll(m_chips);
    m_chips = kept;
    int x = 0;
    int rowHeight = 0;
    for (const QUuid& id : m_chipOrder)
        rowHeight = std::max(rowHeight, m_chips.value(id)->height());
    for (const QUuid& id : m_chipOrder) {
        AttachmentChip* chip = m_chips.value(id);
        chip->move(x, (rowHeight - chip->height()) / 2);
        x += chip->width() + int(kChipSpacing);
    }
    // x ends one spacing past the last chip, so that spacing is taken back: chips 100 and 80 wide
    // give x = 192 and a row 186 wide.
    m_chipRow->resize(std::max(x - int(kChipSpacing), 0), rowHeight);
}

void UserMessageBubbleView::updateQuote() {
    const auto quote = shownQuotedText(m_inputs.message);
    if (!quote) {
        // Deleting the card also deletes its title and text view, which are its children.
        delete m_quoteCard;
        m_quoteCard = nullptr;
        m_quote = nullptr;
        m_quoteTitle = nullptr;
        return;
    }
    if (!m_quoteCard) {
        m_quoteCard =
            new OutlinedTextCard(QStringLiteral("quotedTextCard"), kQuoteRadius, kQuoteDarkOutlineAlpha, m_content);
        m_quoteTitle = new QLabel(m_quoteCard);
        m_quoteTitle->setObjectName(QStringLiteral("quotedTextTitle"));
        m_quoteTitle->setTextFormat(Qt::PlainText);
        AccessibleRole::set(m_quoteTitle, QAccessible::StaticText);
        m_quoteTitle->setFont(AppFont::systemFont(kQuoteTitleSize, QFont::DemiBold));
        m_quote = new ConversationSelectableTextView(ConversationSelectableText{}, m_quoteCard);
        m_quote->setObjectName(QStringLiteral("quotedText"));
        m_quoteCard->show();
    }
    static_cast<OutlinedTextCard*>(m_quoteCard)->setColorScheme(m_inputs.colorScheme);
    m_quoteCard->update();
    const QString title = LocalizationManager::shared().localized(QStringLiteral("message.quotedText"));
    m_quoteTitle->setText(title);
    QPalette palette = m_quoteTitle->palette();
    palette.setColor(QPalette::WindowText, AppPalette::secondaryText().resolve(m_inputs.colorScheme));
    m_quoteTitle->setPalette(palette);
    const QString base = MessageListMetrics::messageIDString(m_inputs.message.id);
    // Selection order is messageIndex × 1000 plus an offset: 5 for the quote and 20 for the body,
    // so within a message the quote comes first and whole messages follow their index.
    m_quote->apply(selectableText(ConversationAttributedTextBuilder::secondaryText(*quote, m_inputs.fontSize),
                                  m_inputs.colorScheme, m_coordinator, base + QStringLiteral(".user.quote"),
                                  m_inputs.messageIndex * 1000 + 5));
}

void UserMessageBubbleView::updateBody() {
    // A body of only whitespace gets no text view at all.
    const bool hasText = !m_inputs.message.text.trimmed().isEmpty();
    if (!hasText) {
        delete m_body;
        m_body = nullptr;
        return;
    }
    const ConversationSelectableText text = selectableText(
        ConversationAttributedTextBuilder::plainText(m_inputs.message.text, m_inputs.fontSize), m_inputs.colorScheme,
        m_coordinator, MessageListMetrics::messageIDString(m_inputs.message.id) + QStringLiteral(".user.body"),
        m_inputs.messageIndex * 1000 + 20);
    if (!m_body) {
        m_body = new ConversationSelectableTextView(text, m_content);
        m_body->setObjectName(QStringLiteral("userBody"));
        m_body->show();
    } else {
        // An existing view is reused and just receives the new text.
        m_body->apply(text);
    }
}

void UserMessageBubbleView::updateToggleText() {
    const bool expanded = m_inputs.isUserMessageExpanded;
    const QString text = LocalizationManager::shared().localized(expanded ? QStringLiteral("message.collapse")
                                                                          : QStringLiteral("message.expand"));
    static_cast<ExpansionToggle*>(m_toggle)->configure(text, expanded, m_inputs.fontSize, m_inputs.colorScheme);
}

int UserMessageBubbleView::arrange() {
    // Returns the cached height until a change marks the layout dirty.
    if (!m_dirty)
        return m_height;
    m_dirty = false;
    m_contentWidth = userBubbleContentWidth(m_inputs.message, m_inputs.contentWidth, m_inputs.fontSize);
    const int w = int(std::ceil(m_contentWidth));
    // The content stack, measured whole.
    double y = 0;
    bool any = false;
    // Places one item below the previous with kContentSpacing before every item but the first,
    // rounding its top to a whole pixel.
    auto place = [&](QWidget* widget, int height) {
        if (any)
            y += kContentSpacing;
        widget->setGeometry(0, int(std::round(y)), w, height);
        y += height;
        any = true;
    };
    if (m_chipScroller)
        place(m_chipScroller, m_chipRow->height());
    if (m_quoteCard) {
        // The quote's text width is the content width minus the padding on both sides, never below
        // 1.
        const int inner = std::max(w - int(2 * kQuotePadding), 1);
        const int titleHeight = m_quoteTitle->sizeHint().height();
        m_quoteTitle->setGeometry(int(kQuotePadding), int(kQuotePadding), inner, titleHeight);
        const int quoteHeight = m_quote->sizeThatFits(inner).height();
        m_quote->setGeometry(int(kQuotePadding), int(kQuotePadding + titleHeight + kQuoteSpacing), inner, quoteHeight);
        // The card's height is the padding on both sides plus the title, the gap and the quote's
        // text.
        place(m_quoteCard, int(2 * kQuotePadding + titleHeight + kQuoteSpacing + quoteHeight));
    }
    if (m_body)
        place(m_body, m_body->sizeThatFits(w).height());
    // The full height of the stack, whether or not it is shown folded.
    m_measuredHeight = y;

    // Measured and decided in the same pass: nothing here feeds back into the measurement. Six
    // lines are six lines of the question as laid out (of the quote when there is no question).
    m_collapsedHeight = collapsedContentHeight(m_inputs.fontSize);
    // The cheap metric check goes first; the text's own layout is consulted only when the stack
    // might fold.
    if (m_measuredHeight > m_collapsedHeight + 1) {
        // Possibly collapsible: measured again by the text's own lines, as sizeThatFits laid them
        // out at the width they are shown at.
        if (const ConversationSelectableTextView* lines = m_body ? m_body : m_quote)
            m_collapsedHeight = collapsedContentHeight(m_inputs.fontSize, &lines->document());
    }
    const bool collapsible = m_measuredHeight > m_collapsedHeight + 1;
    m_collapsed = collapsible && !m_inputs.isUserMessageExpanded;
    // Folded, the content shows at most the collapsed height; unfolded, all of it.
    const double targetHeight = m_collapsed ? std::min(m_measuredHeight, m_collapsedHeight) : m_measuredHeight;
    if (m_animateFrom) {
        // Started here rather than in setInputs, because the target height is known only after
        // measuring.
        animateHeight(*m_animateFrom, targetHeight);
        m_animateFrom.reset();
    }
    // While an animation runs, the content follows its height instead of the target.
    const double shownHeight = m_animatedHeight.value_or(targetHeight);
    m_content->setGeometry(int(horizontalPadding), int(verticalPadding), w, int(std::ceil(shownHeight)));
    updateFadeMask();

    double bottom = verticalPadding + std::ceil(shownHeight);
    if (collapsible) {
        auto* toggle = static_cast<ExpansionToggle*>(m_toggle);
        const int toggleHeight = toggle->preferredHeight();
        // The toggle spans the content's width 4 below the content, but only its label takes
        // clicks.
        m_toggle->setGeometry(int(horizontalPadding), int(bottom + kToggleTopPadding), w, toggleHeight);
        m_toggle->show();
        bottom += kToggleTopPadding + toggleHeight;
    } else {
        m_toggle->hide();
    }
    // The content and toggle plus the vertical padding top and bottom, rounded up.
    m_height = int(std::ceil(bottom + verticalPadding));
    resize(bubbleWidth(), m_height);
    return m_height;
}

void UserMessageBubbleView::animateHeight(double from, double to) {
    if (m_heightAnimation)
        m_heightAnimation->stop();
    // A difference under one pixel is not animated; any height left over from an earlier animation
    // is dropped and the target is used at once.
    if (std::abs(from - to) < 1) {
        m_animatedHeight.reset();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(expansionAnimationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // Set before the first frame, so an arrange that runs before any frame already starts from the
    // old height.
    m_animatedHeight = from;
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_animatedHeight = value.toDouble();
        // Each frame marks the layout dirty and announces the change, so the next arrange lays out
        // at the new height.
        m_dirty = true;
        Q_EMIT heightChanged();
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        // At the end the animated height is cleared, so arrange falls back to the target.
        m_animatedHeight.reset();
        m_dirty = true;
        Q_EMIT heightChanged();
    });
    m_heightAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void UserMessageBubbleView::updateFadeMask() {
    if (!m_collapsed) {
        if (m_fade) {
            m_content->setGraphicsEffect(nullptr);  // deletes the effect
            m_fade = nullptr;
        }
        return;
    }
    const double collapsed = m_collapsedHeight;
    // The fade is floor(1.7 × fontSize) tall, at least 22, and d is where it starts as a share of
    // the collapsed height. A font of 15 gives 25; over a collapsed height of 120, d = 0.79, so
    // the stops fall at 0.79, 0.85 and 0.91.
    const double fade = std::max(std::floor(m_inputs.fontSize * 1.7), 22.0);
    const double d = 1 - fade / std::max(collapsed, 1.0);
    const double second = std::clamp(d, 0.68, 0.86);
    const double third = d < 0.68 ? 0.74 : d < 0.86 ? std::min(d + 0.06, 0.92) : 0.92;
    const double fourth = d < 0.68 ? 0.8 : d < 0.86 ? std::min(d + 0.12, 0.98) : 0.98;
    // Runs down the content's current height, which also covers the frames of a fold animation.
    QLinearGradient gradient(0, 0, 0, m_content->height());
    gradient.setColorAt(0, Qt::black);
    gradient.setColorAt(second, Qt::black);
    gradient.setColorAt(third, QColor::fromRgbF(0, 0, 0, 0.42f));
    gradient.setColorAt(fourth, Qt::transparent);
    gradient.setColorAt(1, Qt::transparent);
    if (!m_fade) {
        m_fade = new QGraphicsOpacityEffect(m_content);
        m_content->setGraphicsEffect(m_fade);
    }
    // The opacity stays full; the mask alone does the fading.
    m_fade->setOpacity(1);
    m_fade->setOpacityMask(QBrush(gradient));
}

void UserMessageBubbleView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fills the bubble with white at 6 % over the dark scheme or black at 4 % over the light one,
    // with no border, painting only the exposed part.
    RoundedPanelPainter::paint(
        painter, rect(), kBubbleRadius,
        m_inputs.colorScheme == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.06f) : QColor::fromRgbF(0, 0, 0, 0.04f),
        std::nullopt, event->rect());
}

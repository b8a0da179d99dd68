/*
 * Lays out a column of texts with a control at its trailing edge, or moves the control under the
 * texts when the width left beside it is too small. `textWidths` measures the visible labels once
 * and keeps the result; `textRoomNeeded` turns those widths into a minimum text width. `isStacked`
 * compares that minimum with the width left over, and `heightForWidth`, `sizeHint` and `arrange`
 * all decide through it, so the measured height and the placed geometry agree. The cached widths
 * are dropped on a layout request, a font change or a show. A layout request and every resize then
 * place both children again.
 */
#include "settings/system/SystemSettingsRow.h"

#include "ui_kit/TextBreaks.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>

#include <algorithm>
#include <cmath>

namespace {

// Everything a label adds beside its text: the left and right contents margins, plus its margin
// and frame width counted once for each side.
int horizontalMargins(const QLabel* label) {
    const QMargins margins = label->contentsMargins();
    return margins.left() + margins.right() + 2 * label->margin() + 2 * label->frameWidth();
}

// A text with line breaks is as wide as its widest line, each line measured on its own.
qreal widestLine(const QString& text, const QFontMetricsF& metrics) {
    qreal widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

}  // namespace

SystemSettingsRow::SystemSettingsRow(QWidget* texts, QWidget* control, int gap, Qt::Alignment alignment,
                                     QWidget* parent)
    : QWidget(parent), m_texts(texts), m_control(control), m_gap(gap), m_alignment(alignment) {
    setObjectName(QStringLiteral("settingsRow"));
    texts->setParent(this);
    control->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets parent layouts ask for the height at a given width, which changes when
    // the control moves under the texts.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize SystemSettingsRow::controlSize() const {
    // A missing or hidden control gives an empty size, so the row never stacks and the texts get
    // the full width.
    return m_control && !m_control->isHidden() ? m_control->sizeHint().expandedTo(m_control->minimumSize()) : QSize();
}

int SystemSettingsRow::textsHeight(int width) const {
    if (!m_texts)
        return 0;
    if (m_texts->hasHeightForWidth())
        return m_texts->heightForWidth(width);
    return m_texts->sizeHint().height();
}

const SystemSettingsRow::TextWidths& SystemSettingsRow::textWidths() const {
    if (m_textWidths)
        return *m_textWidths;
    // The widest of the visible labels, each in its own font and with its margins.
    TextWidths widths;
    if (m_texts) {
        for (const QLabel* label : m_texts->findChildren<QLabel*>()) {
            if (label->isHidden())
                continue;
            const QFontMetricsF metrics(label->font());
            const int margins = horizontalMargins(label);
            // Both values are maxima over all visible labels. The longest word is the widest run
            // the text cannot be broken inside.
            widths.oneLine = std::max(widths.oneLine, int(std::ceil(widestLine(label->text(), metrics))) + margins);
            widths.longestWord =
                std::max(widths.longestWord, int(std::ceil(widestUnbreakableRun(label->text(), metrics))) + margins);
        }
        if (const QLayout* layout = m_texts->layout()) {
            const QMargins margins = layout->contentsMargins();
            // The layout's margins are added to the one-line width only.
            widths.oneLine += margins.left() + margins.right();
        }
    }
    m_textWidths = widths;
    return *m_textWidths;
}

int SystemSettingsRow::textsOneLineWidth() const {
    return textWidths().oneLine;
}

int SystemSettingsRow::longestWordWidth() const {
    return textWidths().longestWord;
}

int SystemSettingsRow::textRoomNeeded() const {
    return std::max(longestWordWidth(), std::min(textsOneLineWidth(), int(minimumTextWidth)));
}

bool SystemSettingsRow::isStacked(int width) const {
    if (width < 0)
        width = this->width();
    const QSize control = controlSize();
    if (control.isEmpty())
        return false;
    // Example: width 400, control 120 and gap 16 leave 264, so the row stacks only when the texts
    // need more than 264.
    return width - control.width() - m_gap < textRoomNeeded();
}

int SystemSettingsRow::heightForWidth(int width) const {
    const QSize control = controlSize();
    if (isStacked(width))
        return textsHeight(width) + (control.isEmpty() ? 0 : stackedSpacing + control.height());
    const int textWidth = control.isEmpty() ? width : width - control.width() - m_gap;
    return std::max(textsHeight(textWidth), control.height());
}

QSize SystemSettingsRow::sizeHint() const {
    const QSize control = controlSize();
    // Preferred width puts the texts on one line beside the control.
    const int width = textsOneLineWidth() + (control.isEmpty() ? 0 : m_gap + control.width());
    return {width, heightForWidth(width)};
}

QSize SystemSettingsRow::minimumSizeHint() const {
    // The narrowest width at which no word is cut and the control still fits, which usually means
    // the row is stacked there.
    const int width = std::max(longestWordWidth(), controlSize().width());
    return {width, heightForWidth(width)};
}

bool SystemSettingsRow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::LayoutRequest:
            // A text or the control changed its size: the row's height for its width changes with it.
            m_textWidths.reset();
            updateGeometry();
            arrange();
            break;
        case QEvent::FontChange:
        case QEvent::Show:
            // A hidden row hears of no layout change: its labels' texts may have changed meanwhile.
            m_textWidths.reset();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void SystemSettingsRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void SystemSettingsRow::arrange() {
    if (!m_texts || !m_control)
        return;
    const QSize control = controlSize();
    const int w = width();
    if (isStacked(w)) {
        const int textHeight = textsHeight(w);
        m_texts->setGeometry(0, 0, w, textHeight);
        // The stacked control sits at the leading edge and is narrowed to the row's width if
        // wider.
        m_control->setGeometry(0, textHeight + stackedSpacing, std::min(control.width(), w), control.height());
        return;
    }
    const int textWidth = control.isEmpty() ? w : w - control.width() - m_gap;
    const int textHeight = textsHeight(textWidth);
    const bool centred = m_alignment & Qt::AlignVCenter;
    // The row's current height counts too, so the centring uses the space actually given when it
    // is taller than needed.
    const int rowHeight = std::max(height(), std::max(textHeight, control.height()));
    m_texts->setGeometry(0, centred ? (rowHeight - textHeight) / 2 : 0, textWidth, textHeight);
    m_control->setGeometry(w - control.width(), centred ? (rowHeight - control.height()) / 2 : 0, control.width(),
                           control.height());
}

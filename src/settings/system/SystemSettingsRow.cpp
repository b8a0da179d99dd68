#include "settings/system/SystemSettingsRow.h"

#include "ui_kit/TextBreaks.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

int horizontalMargins(const QLabel* label) {
    const QMargins margins = label->contentsMargins();
    return margins.left() + margins.right() + 2 * label->margin() + 2 * label->frameWidth();
}

// The widest of the visible labels under texts, each measured by measure in its own font, with
// its margins.
int widestVisibleLabel(const QWidget* texts,
                       const std::function<qreal(const QString&, const QFontMetricsF&)>& measure) {
    int widest = 0;
    if (!texts)
        return widest;
    for (const QLabel* label : texts->findChildren<QLabel*>()) {
        if (label->isHidden())
            continue;
        widest = std::max(
            widest, int(std::ceil(measure(label->text(), QFontMetricsF(label->font())))) + horizontalMargins(label));
    }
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
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize SystemSettingsRow::controlSize() const {
    return m_control && !m_control->isHidden() ? m_control->sizeHint().expandedTo(m_control->minimumSize()) : QSize();
}

int SystemSettingsRow::textsHeight(int width) const {
    if (!m_texts)
        return 0;
    if (m_texts->hasHeightForWidth())
        return m_texts->heightForWidth(width);
    return m_texts->sizeHint().height();
}

int SystemSettingsRow::textsOneLineWidth() const {
    int widest = widestVisibleLabel(m_texts, [](const QString& text, const QFontMetricsF& metrics) {
        qreal line = 0;
        for (const QString& part : text.split(QLatin1Char('\n')))
            line = std::max(line, metrics.horizontalAdvance(part));
        return line;
    });
    if (const QLayout* layout = m_texts ? m_texts->layout() : nullptr) {
        const QMargins margins = layout->contentsMargins();
        widest += margins.left() + margins.right();
    }
    return widest;
}

int SystemSettingsRow::longestWordWidth() const {
    return widestVisibleLabel(m_texts, widestUnbreakableRun);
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
    const int width = textsOneLineWidth() + (control.isEmpty() ? 0 : m_gap + control.width());
    return {width, heightForWidth(width)};
}

QSize SystemSettingsRow::minimumSizeHint() const {
    const int width = std::max(longestWordWidth(), controlSize().width());
    return {width, heightForWidth(width)};
}

bool SystemSettingsRow::event(QEvent* event) {
    // A text or the control changed its size: the row's height for its width changes with it.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        arrange();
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
        m_control->setGeometry(0, textHeight + stackedSpacing, std::min(control.width(), w), control.height());
        return;
    }
    const int textWidth = control.isEmpty() ? w : w - control.width() - m_gap;
    const int textHeight = textsHeight(textWidth);
    const bool centred = m_alignment & Qt::AlignVCenter;
    const int rowHeight = std::max(height(), std::max(textHeight, control.height()));
    m_texts->setGeometry(0, centred ? (rowHeight - textHeight) / 2 : 0, textWidth, textHeight);
    m_control->setGeometry(w - control.width(), centred ? (rowHeight - control.height()) / 2 : 0, control.width(),
                           control.height());
}

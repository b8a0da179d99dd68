/*
 * Builds and shows the chat-target popup: setInputs keeps the composer's items, selection, hover
 * and scheme, rebuilding the rows only when the items or the empty text change and restyling them
 * every time. popup records the trigger, sizes and places the menu beside it and puts the keyboard
 * on the selected row. Rows report clicks and hovering through signals with their id, and the
 * composer feeds the hover back through setInputs.
 */
#include "floating_panel/ComposerTargetMenu.h"

#include "config/AppPalette.h"
#include "floating_panel/ComposerControlButton.h"
#include "ui_kit/AccessibleRole.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QColor popoverBackground(ColorScheme scheme) {
    // White at 4 % over the surface background, opaque: popups are not composited here.
    return scheme == ColorScheme::dark ? QColor::fromRgbF(0.155f, 0.155f, 0.155f) : QColor(Qt::white);
}

}  // namespace

// A Qt::Popup window: it closes on a click outside it, and the hide that follows emits closed.
ComposerTargetMenu::ComposerTargetMenu(QWidget* parent) : QWidget(parent, Qt::Popup) {
    setObjectName(QStringLiteral("composerTargetMenu"));
    AccessibleRole::set(this, QAccessible::PopupMenu);
    // Closing only hides it, so the menu and its rows stay for the next popup.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(8, 8, 8, 8);
    m_layout->setSpacing(4);
}

QList<ComposerControlButton*> ComposerTargetMenu::rows() const {
    QList<ComposerControlButton*> result;
    for (QWidget* widget : m_rowOrder)
        if (auto* row = qobject_cast<ComposerControlButton*>(widget))
            result.append(row);
    return result;
}

void ComposerTargetMenu::setInputs(const Inputs& inputs) {
    // An empty m_rowOrder means nothing has been built yet: the first call builds even with inputs
    // equal to the defaults.
    if (inputs == m_inputs && !m_rowOrder.isEmpty())
        return;
    const bool itemsChanged =
        inputs.items != m_inputs.items || m_rowOrder.isEmpty() || inputs.emptyText != m_inputs.emptyText;
    m_inputs = inputs;
    if (itemsChanged)
        rebuildRows();
    // Restyled on every change: selection and hover alter only the rows' fills and checkmark.
    restyleRows();
    // An open menu is refitted at once, since new titles change its width and height.
    if (m_trigger && isVisible())
        fitAndPlace();
    update();
}

void ComposerTargetMenu::popup(QWidget* trigger) {
    m_trigger = trigger;
    fitAndPlace();
    show();
    // The keyboard starts on the current target, as in a desktop menu: the arrows move between
    // the rows (buttons pass the focus on with them) and Return or Space takes one. The mark
    // shows only for a keyboard user.
    const QList<ComposerControlButton*> all = rows();
    // The selected row, or the first when the selection names no row; an empty menu has no button,
    // and no focus is set.
    if (ComposerControlButton* current = m_rows.value(m_inputs.selectedID, all.value(0)))
        current->setFocus(Qt::PopupFocusReason);
}

void ComposerTargetMenu::fitAndPlace() {
    // Without a trigger the menu's own geometry stands as the anchor, only to find the screen; the
    // menu is then sized but not moved.
    const QRect anchor = m_trigger ? PopupPlacement::globalRect(*m_trigger) : geometry();
    const QRect available = PopupPlacement::availableGeometry(anchor);
    const QMargins margins = m_layout->contentsMargins();
    const int sides = margins.left() + margins.right();
    // As wide as the longest title on one line, within the bounds; longer titles wrap.
    int natural = 0;
    for (QWidget* row : std::as_const(m_rowOrder))
        natural = std::max(natural, row->sizeHint().width());
    // At most 320, or the screen's width when narrower, never below 220. A 260 title with 16 of
    // margins gives 276; a 400 title gives 320 and wraps.
    const int widest = std::max(minimumMenuWidth, std::min(maximumMenuWidth, available.width()));
    const int width = std::clamp(natural + sides, minimumMenuWidth, widest);
    int height = margins.top() + margins.bottom();
    for (int i = 0; i < m_rowOrder.size(); ++i) {
        QWidget* row = m_rowOrder[i];
        // Each row's height at the width it will have inside the margins, so a wrapped title gets
        // its second line; fixed so the layout keeps it.
        const int rowHeight = row->hasHeightForWidth() ? row->heightForWidth(width - sides) : row->sizeHint().height();
        row->setFixedHeight(rowHeight);
        // Spacing only between rows: two rows of 30 with margins 8 and 8 and spacing 4 give 80.
        height += rowHeight + (i > 0 ? m_layout->spacing() : 0);
    }
    setFixedSize(width, height);
    if (!m_trigger)
        return;
    const PopupPlacement::Result placed = PopupPlacement::place(anchor, size(), available, gap);
    m_edge = placed.edge;
    move(placed.topLeft);
}

void ComposerTargetMenu::rebuildRows() {
    // Deleting the old rows also takes them out of the layout, before the new ones are added.
    for (QWidget* widget : std::as_const(m_rowOrder))
        delete widget;
    m_rowOrder.clear();
    m_rows.clear();
    // With no items a single plain-text label with emptyText stands in the list, and m_rows stays
    // empty.
    if (m_inputs.items.isEmpty()) {
        auto* empty = new QLabel(m_inputs.emptyText, this);
        empty->setObjectName(QStringLiteral("composerTargetMenuEmpty"));
        empty->setTextFormat(Qt::PlainText);
        empty->setContentsMargins(8, 6, 8, 6);
        m_layout->addWidget(empty);
        m_rowOrder.append(empty);
        return;
    }
    for (const ChatTargetItem& item : std::as_const(m_inputs.items)) {
        auto* row = new ComposerControlButton(this);
        row->setObjectName(QStringLiteral("composerTargetRow:") + item.id);
        row->setLabel(item.title);
        row->setToolTip(QString());
        const QString id = item.id;
        const bool isOpenClaw = item.isOpenClaw;
        connect(row, &QAbstractButton::clicked, this, [this, id, isOpenClaw] { Q_EMIT targetChosen(id, isOpenClaw); });
        connect(row, &ComposerControlButton::hoverChanged, this,
                [this, id](bool hovered) { Q_EMIT rowHoverChanged(id, hovered); });
        m_layout->addWidget(row);
        m_rowOrder.append(row);
        m_rows.insert(item.id, row);
    }
}

void ComposerTargetMenu::restyleRows() {
    const ColorScheme scheme = m_inputs.colorScheme;
    if (auto* empty = findChild<QLabel*>(QStringLiteral("composerTargetMenuEmpty"))) {
        QPalette palette = empty->palette();
        palette.setColor(QPalette::WindowText, AppPalette::secondaryText().resolve(scheme));
        empty->setPalette(palette);
    }
    const QColor selected =
        scheme == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.12f) : QColor::fromRgbF(0, 0, 0, 0.08f);
    const QColor hovered =
        scheme == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.08f) : QColor::fromRgbF(0, 0, 0, 0.04f);
    for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it) {
        const bool isSelected = it.key() == m_inputs.selectedID;
        const bool isHovered = m_inputs.hoveredID == it.key();
        ComposerControlButton::Style style;
        // The title on at most two lines, padded 8 at the sides and 6 above and below.
        style.height = 0;
        style.wraps = true;
        style.verticalPadding = 6;
        style.horizontalPadding = 8;
        style.spacing = 8;
        style.fontPixelSize = 13;
        style.fontWeight = QFont::Normal;
        style.fillsWidth = true;
        style.trailingAtEnd = true;
        style.textColor = AppPalette::primaryText().resolve(scheme);
        const QColor fill = isSelected ? selected : (isHovered ? hovered : QColor(Qt::transparent));
        style.fill = fill;
        style.hoverFill = fill;  // the composer's hovered id decides, not the row's own hover
        it.value()->setStyle(style);
        // Only the selected row carries the checkmark; the empty string clears it on the others.
        it.value()->setTrailingSymbol(isSelected ? QStringLiteral("checkmark") : QString());
    }
}

void ComposerTargetMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), popoverBackground(m_inputs.colorScheme));
    painter.setPen(AppPalette::strokeStrong().resolve(m_inputs.colorScheme));
    // Adjusted by one so the one-pixel border lies inside the widget's right and bottom edges.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ComposerTargetMenu::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Emitted on every hide, whatever hid the menu.
    Q_EMIT closed();
}

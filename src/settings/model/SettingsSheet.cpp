#include "settings/model/SettingsSheet.h"

#include "settings/model/SchemeLabel.h"
#include "settings/model/SettingsFonts.h"
#include "settings/model/SettingsPalette.h"
#include "settings/model/SettingsScrollArea.h"
#include "settings/model/SurfaceCard.h"
#include "ui_kit/FlatMarkedButton.h"
#include "ui_kit/FocusMarkOverlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kPadding = 24;
constexpr int kBlockSpacing = 18;

}  // namespace

SettingsSheet::SettingsSheet(int width, QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    m_scroll = addSettingsScrollArea(this);
    // Only a sheet taller than the screen scrolls; it shows where it does.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(kPadding, kPadding, kPadding, kBlockSpacing);
    m_column->setSpacing(kBlockSpacing);
    m_scroll->setWidget(content);
    // The body holds the keyboard when the sheet opens, but it is no stop of its own on the
    // Tab round: it does nothing.
    m_scroll->setFocusPolicy(Qt::ClickFocus);
    // While the body holds the keyboard, a ring round it says so: a user who opened the sheet by
    // keys sees where the keys are (the fields stay unfocused until Tab). Laid over the viewport,
    // which paints over the area itself.
    auto* bodyMark = new FocusMarkOverlay(m_scroll);
    bodyMark->setObjectName(QStringLiteral("sheetBodyMark"));
    bodyMark->setTarget(m_scroll);
    bodyMark->setRadius(10);
    m_bodyMark = bodyMark;
    m_scroll->installEventFilter(this);
    content->installEventFilter(this);
    m_buttonRow = new QWidget(this);
    m_buttonRow->setObjectName(QStringLiteral("sheetButtonRow"));
    m_buttonRow->hide();
    auto* frame = static_cast<QVBoxLayout*>(layout());
    frame->setSpacing(0);
    frame->addWidget(m_buttonRow);
    colorSchemeChanged();
}

void SettingsSheet::colorSchemeChanged() {
    // The scroll area's viewport paints over the dialog: it carries the background.
    const QColor background = SettingsPalette::paneBackground().resolve(colorScheme());
    for (QWidget* widget : {static_cast<QWidget*>(this), m_scroll->viewport(), m_scroll->widget()}) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, background);
        palette.setColor(QPalette::Base, background);
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    }
    update();
}

SettingsSheet::Card SettingsSheet::addCard(const QString& title, QWidget* accessory, const QString& description,
                                           int padding, int spacing, int headerSpacing) {
    auto* card = new SurfaceCard;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    auto* header = new QVBoxLayout;
    header->setSpacing(headerSpacing);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    auto* titleLabel = new SchemeLabel(title, SettingsFonts::headline(), SchemeLabel::Role::primary);
    titleLabel->setWordWrap(true);
    titleRow->addWidget(titleLabel, 1);
    if (accessory)
        titleRow->addWidget(accessory);
    header->addLayout(titleRow);
    if (!description.isEmpty()) {
        auto* descriptionLabel = new SchemeLabel(description, SettingsFonts::caption(), SchemeLabel::Role::secondary);
        descriptionLabel->setWordWrap(true);
        header->addWidget(descriptionLabel);
    }
    layout->addLayout(header);
    auto* content = new QVBoxLayout;
    content->setSpacing(12);
    layout->addLayout(content);
    m_column->addWidget(card);
    return {card, titleRow, content};
}

SettingsSheet::Buttons SettingsSheet::addButtonRow(const QString& cancelText, const QString& saveText) {
    auto* row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(kPadding, 0, kPadding, kPadding);
    row->addStretch(1);
    // The style shows a focused push button only by the default frame, too faint to see: the
    // buttons draw the keyboard's mark themselves.
    m_cancel = new FlatMarkedButton(cancelText, m_buttonRow);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Save stays the default; Return on Cancel cancels through the sheet's key handling.
    m_cancel->setAutoDefault(false);
    m_save = new FlatMarkedButton(saveText, m_buttonRow);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setDefault(true);
    row->addWidget(m_cancel);
    row->addWidget(m_save);
    m_buttonRow->show();
    m_column->addStretch(1);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    return {m_cancel, m_save};
}

void SettingsSheet::reject() {
    // While a save runs Cancel is disabled: Escape and the close button wait for it as well.
    if (m_cancel && !m_cancel->isEnabled())
        return;
    QDialog::reject();
}

void SettingsSheet::setSheetMinimumHeight(int height) {
    m_requestedMinimumHeight = height;
    // Before it opens, the sheet is fitted as it shows; once open, the new minimum holds at once.
    if (m_opened)
        fitToScreen(false);
}

int SettingsSheet::contentHeight() const {
    QWidget* content = m_scroll->widget();
    const int contentWidth = width();
    int height = content->hasHeightForWidth() ? content->heightForWidth(contentWidth) : content->sizeHint().height();
    height = std::max(height, content->minimumSizeHint().height());
    if (m_buttonRow->isVisibleTo(this))
        height += m_buttonRow->sizeHint().height();
    return height;
}

int SettingsSheet::decorationHeight() const {
    if (isVisible()) {
        const int decoration = frameGeometry().height() - height();
        if (decoration > 0)
            return decoration;
    }
    // Before the window manager framed the sheet, its parent's frame tells.
    if (const QWidget* parent = parentWidget(); parent && parent->window()->isVisible())
        return std::max(0, parent->window()->frameGeometry().height() - parent->window()->height());
    return 0;
}

void SettingsSheet::fitToScreen(bool opening) {
    QScreen* sheetScreen = screen();
    if (!sheetScreen)
        return;
    const QRect area = sheetScreen->availableGeometry();
    const int decoration = decorationHeight();
    m_knownDecorationHeight = decoration;
    const int limit = std::max(1, area.height() - decoration);
    if (m_requestedMinimumHeight > 0)
        setMinimumHeight(std::min(m_requestedMinimumHeight, limit));
    const int wanted = std::min(std::max(contentHeight(), m_requestedMinimumHeight), limit);
    if (opening || wanted > height() || height() > limit)
        resize(width(), std::min(opening ? wanted : std::max(wanted, height()), limit));
    if (isVisible()) {
        const QRect frame = frameGeometry();
        if (frame.bottom() > area.bottom() || frame.top() < area.top())
            move(x(), std::max(area.top(), area.bottom() + 1 - frame.height()));
    }
}

void SettingsSheet::scheduleFit() {
    if (m_fitScheduled)
        return;
    m_fitScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_fitScheduled = false;
        fitToScreen(false);
        if (QWidget* part = std::exchange(m_reveal, nullptr))
            m_scroll->ensureWidgetVisible(part, 0, kBlockSpacing);
    });
}

void SettingsSheet::revealInBody(QWidget* part) {
    m_reveal = part;
    // After the layout the change asked for: both are posted, in this order.
    scheduleFit();
}

void SettingsSheet::placeBodyMark() {
    // A little inside the body, so that the ring is not lost under the window's edge.
    m_bodyMark->setGeometry(m_scroll->rect().adjusted(2, 2, -2, -2));
    m_bodyMark->raise();
    m_bodyMark->update();
}

bool SettingsSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll) {
        switch (event->type()) {
            case QEvent::Resize:
            case QEvent::FocusIn:
            case QEvent::FocusOut:
                placeBodyMark();
                break;
            default:
                break;
        }
    }
    if (watched == m_scroll->widget() && event->type() == QEvent::LayoutRequest && m_opened) {
        scheduleFit();
        keepButtonsLastInTabOrder();
    }
    return QDialog::eventFilter(watched, event);
}

bool SettingsSheet::isPlainReturn(const QKeyEvent& event) {
    const bool plain = event.modifiers() == Qt::NoModifier ||
                       (event.modifiers() == Qt::KeypadModifier && event.key() == Qt::Key_Enter);
    return plain && (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter);
}

void SettingsSheet::keyPressEvent(QKeyEvent* event) {
    if (isPlainReturn(*event)) {
        // A button that has the focus takes Return: the user pressed that one. A switch or a check
        // box is not pressed by Return; from there, as from a field, Return goes to Save.
        auto* button = qobject_cast<QAbstractButton*>(focusWidget());
        if (button && !button->isCheckable() && button->isEnabled() && button->isVisible() &&
            button->window() == this) {
            event->accept();
            button->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void SettingsSheet::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The window manager's frame arrives after the sheet shows: fit again once it is known.
    if (m_opened && decorationHeight() != m_knownDecorationHeight)
        scheduleFit();
}

void SettingsSheet::setVisible(bool visible) {
    if (visible && !m_opened) {
        m_opened = true;
        disarmOtherButtons();
        // Sized before the dialog is placed over its parent, so the placement sees the real size.
        fitToScreen(true);
    }
    if (visible)
        keepButtonsLastInTabOrder();
    // The sheet's body takes the keyboard when the sheet opens with no field focused; it reads as
    // the sheet, and the first Tab from it reaches the first control.
    if (visible && !focusWidget())
        m_scroll->setFocus(Qt::OtherFocusReason);
    m_scroll->setAccessibleName(windowTitle());
    QDialog::setVisible(visible);
    if (visible)
        scheduleFit();
}

void SettingsSheet::keepButtonsLastInTabOrder() {
    if (!m_cancel || !m_save)
        return;
    // Content built after the button row (rows added later) would come after Save in the chain.
    QWidget* content = m_scroll->widget();
    QWidget* last = nullptr;
    for (QWidget* widget = content->nextInFocusChain(); widget && widget != content;
         widget = widget->nextInFocusChain()) {
        if (content->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus))
            last = widget;
    }
    if (last)
        setTabOrder(last, m_cancel);
    setTabOrder(m_cancel, m_save);
}

void SettingsSheet::disarmOtherButtons() {
    // A dialog's push buttons are auto-default unless told otherwise.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button != m_save && button->window() == this)
            button->setAutoDefault(false);
    }
}

void SettingsSheet::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), SettingsPalette::paneBackground().resolve(colorScheme()));
}

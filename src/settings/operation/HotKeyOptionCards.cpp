/*
 * Builds the clickable hot-key choice cards. HotKeyCardBase is a button whose drawn face is a
 * SurfaceCard child sized to it in resizeEvent, with a layout on top stacking the title, an
 * optional notice and a check symbol; restyle recolours all of it from the colour scheme and the
 * selected and error flags. HotKeyOptionCard adds a subtitle and a preview widget.
 * CustomHotKeyOptionCard adds views for the saved, unconfigured and recording states, shows one
 * set at a time from setInputs, and turns a click into one of two signals by state. Each subclass
 * restyle calls the base one first, then colours its own labels.
 */
#include "settings/operation/HotKeyOptionCards.h"

#include "settings/model/SettingsFonts.h"
#include "settings/model/SettingsPalette.h"
#include "settings/model/SurfaceCard.h"
#include "settings/operation/ShortcutKeycapViews.h"
#include "ui_kit/AccessibleRole.h"
#include "ui_kit/SymbolIconView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

// Every label is plain text by default and lets clicks through, so a press anywhere on the card
// reaches the button.
QLabel* makeLabel(const QFont& font, bool wraps, const QString& objectName) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wraps);
    label->setObjectName(objectName);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Inside a button a label would draw with the button's text role.
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

// Sets only WindowText, the role makeLabel's labels draw with.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// A flat fill: the recording dot and the divider.
class FillView : public QWidget {
public:
    explicit FillView(bool round) : m_round(round) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    void setColor(const QColor& color) {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        if (m_round)
            painter.drawEllipse(QRectF(rect()));
        else
            painter.drawRect(rect());
    }

private:
    bool m_round;
    QColor m_color;
};

}  // namespace

HotKeyCardBase::HotKeyCardBase(QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // One of the hot keys to choose from: read as a radio button, checked while it is in force.
    AccessibleRole::set(this, QAccessible::RadioButton);
    AccessibleRole::setCurrent(this, false);
    // Lowered and transparent to the mouse, so the labels draw above the face and presses reach
    // the button.
    m_face = new SurfaceCard(this);
    m_face->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_face->setFocusMarkOwner(this);
    m_face->lower();

    // Content is inset 16 from the card's edges; the face is not in this layout and covers the
    // whole rect.
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(14);
    auto* firstRow = new QHBoxLayout;
    firstRow->setSpacing(12);
    m_titleColumn = new QVBoxLayout;
    m_titleColumn->setSpacing(4);
    m_title = makeLabel(SettingsFonts::headline(), true, QStringLiteral("cardTitle"));
    m_titleColumn->addWidget(m_title);
    m_notice = makeLabel(SettingsFonts::caption(), true, QStringLiteral("unavailableNotice"));
    m_notice->hide();
    m_titleColumn->addWidget(m_notice);
    firstRow->addLayout(m_titleColumn, 1);
    firstRow->addSpacing(12);
    m_check = new SymbolIconView;
    m_check->setObjectName(QStringLiteral("checkMark"));
    m_check->setSymbolSize(20);
    m_check->setFixedSize(22, 22);
    // Top-aligned, so the check stays beside the first title line when the title wraps.
    firstRow->addWidget(m_check, 0, Qt::AlignTop);
    m_column->addLayout(firstRow);
}

QString HotKeyCardBase::title() const {
    return m_title->text();
}

void HotKeyCardBase::setTitle(const QString& title) {
    // The accessible name follows the title; an unchanged title leaves both alone.
    if (m_title->text() == title)
        return;
    m_title->setText(title);
    setAccessibleName(title);
}

QString HotKeyCardBase::checkSymbol() const {
    return m_check->symbolName();
}

bool HotKeyCardBase::showsUnavailableNotice() const {
    // isHidden rather than isVisible, so the answer holds before the card is shown.
    return !m_notice->isHidden();
}

void HotKeyCardBase::setUnavailableNotice(bool shown) {
    m_notice->setHidden(!shown);
}

void HotKeyCardBase::setUnavailableNoticeText(const QString& text) {
    // The notice names keys and programs in Latin letters inside a Chinese or Japanese sentence:
    // one family for all of it keeps the line in one weight.
    m_notice->setFont(AppFont::inOneFamily(SettingsFonts::caption(), text));
    m_notice->setText(text);
    m_notice->setAccessibleName(text);
}

void HotKeyCardBase::setNoticeIsError(bool error) {
    if (error == m_noticeIsError)
        return;
    m_noticeIsError = error;
    restyle();
}

void HotKeyCardBase::setSelectedLook(bool selected) {
    // The accessible current state is set on every call; the look is restyled when the selection
    // changes or while the check has no symbol yet, so a first call with false still draws the
    // unselected look.
    setInForce(selected);
    if (selected == m_selected && !m_check->symbolName().isEmpty())
        return;
    m_selected = selected;
    restyle();
}

void HotKeyCardBase::setInForce(bool inForce) {
    AccessibleRole::setCurrent(this, inForce);
}

void HotKeyCardBase::resizeEvent(QResizeEvent* event) {
    // The face tracks the button's whole rect; being outside the layout, nothing else sizes it.
    m_face->setGeometry(rect());
    QAbstractButton::resizeEvent(event);
}

void HotKeyCardBase::colorSchemeChanged() {
    restyle();
}

void HotKeyCardBase::restyle() {
    const ColorScheme scheme = colorScheme();
    m_face->setColorScheme(scheme);
    m_face->setSelected(m_selected);
    setTextColor(m_title, SettingsPalette::primaryText().resolve(scheme));
    setTextColor(m_notice, (m_noticeIsError ? SettingsPalette::error() : SettingsPalette::secondaryText()).resolve(scheme));
    // Selected shows a filled check in amber, otherwise an empty circle in the secondary text
    // colour.
    m_check->setSymbolName(m_selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
    m_check->setColor(m_selected ? SettingsPalette::amberAccent().resolve(scheme)
                                 : SettingsPalette::secondaryText().resolve(scheme));
}

HotKeyOptionCard::HotKeyOptionCard(const QString& title, QWidget* preview, QWidget* parent)
    : HotKeyCardBase(parent), m_preview(preview) {
    setTitle(title);
    m_subtitle = makeLabel(SettingsFonts::callout(), true, QStringLiteral("cardSubtitle"));
    // Index 1 puts the subtitle between the title and the unavailable notice.
    titleColumn()->insertWidget(1, m_subtitle);
    preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    column()->addWidget(preview, 0, Qt::AlignLeft);
    // Runs after the subtitle exists, because restyle colours it.
    restyle();
}

QString HotKeyOptionCard::subtitle() const {
    return m_subtitle->text();
}

void HotKeyOptionCard::setSubtitle(const QString& subtitle) {
    if (m_subtitle->text() != subtitle)
        m_subtitle->setText(subtitle);
}

void HotKeyOptionCard::restyle() {
    HotKeyCardBase::restyle();
    setTextColor(m_subtitle, SettingsPalette::secondaryText().resolve(colorScheme()));
}

CustomHotKeyOptionCard::CustomHotKeyOptionCard(QWidget* parent) : HotKeyCardBase(parent) {
    setObjectName(QStringLiteral("customHotKeyCard"));
    // Rich text here, unlike the other labels, so the span's weight applies.
    m_again = makeLabel(SettingsFonts::callout(), true, QStringLiteral("recordAgainHint"));
    m_again->setTextFormat(Qt::RichText);
    m_again->setText(QStringLiteral("再点一下可<span style=\"font-weight:600\">重新设置快捷键</span>。"));
    titleColumn()->insertWidget(1, m_again);

    m_sequence = new ShortcutSequenceView;
    m_sequence->setAttribute(Qt::WA_TransparentForMouseEvents);
    column()->addWidget(m_sequence);
    m_placeholder = new ShortcutCustomPlaceholderView;
    column()->addWidget(m_placeholder, 0, Qt::AlignLeft);

    // The recording block groups what shows only while recording: the heading, a second
    // placeholder, the divider, the dot and prompt, and the requirement.
    m_recordingBlock = new QWidget;
    m_recordingBlock->setObjectName(QStringLiteral("recordingBlock"));
    m_recordingBlock->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* recording = new QVBoxLayout(m_recordingBlock);
    recording->setContentsMargins(0, 0, 0, 0);
    recording->setSpacing(14);
    m_selecting = makeLabel(SettingsFonts::callout(QFont::DemiBold), false, QStringLiteral("selectingLabel"));
    m_selecting->setText(selectingText);
    recording->addWidget(m_selecting);
    recording->addWidget(new ShortcutCustomPlaceholderView, 0, Qt::AlignLeft);
    auto* divider = new FillView(false);
    divider->setFixedHeight(1);
    m_divider = divider;
    recording->addWidget(divider);
    auto* promptColumn = new QVBoxLayout;
    promptColumn->setSpacing(8);
    auto* promptRow = new QHBoxLayout;
    promptRow->setSpacing(8);
    auto* dot = new FillView(true);
    dot->setFixedSize(8, 8);
    m_dot = dot;
    promptRow->addWidget(dot, 0, Qt::AlignVCenter);
    m_prompt = makeLabel(SettingsFonts::callout(QFont::Medium), false, QStringLiteral("recordingPrompt"));
    m_prompt->setText(promptText);
    promptRow->addWidget(m_prompt, 1, Qt::AlignVCenter);
    promptColumn->addLayout(promptRow);
    m_requirement = makeLabel(SettingsFonts::caption(), true, QStringLiteral("recordingRequirement"));
    m_requirement->setText(requirementText);
    promptColumn->addWidget(m_requirement);
    recording->addLayout(promptColumn);
    column()->addWidget(m_recordingBlock);

    connect(this, &QAbstractButton::clicked, this, &CustomHotKeyOptionCard::handleClick);
    // The first setInputs always runs, since m_hasInputs starts false, and sets up the
    // unconfigured look; restyle then colours the new labels.
    setInputs(QString(), CustomHotKeyCardState::unconfigured(), {});
    restyle();
}

void CustomHotKeyOptionCard::setInputs(const QString& title, const CustomHotKeyCardState& state,
                                       const HotKeySetting& setting) {
    // Skips only when inputs were set before and title, state and setting all equal the stored
    // ones.
    if (m_hasInputs && title == this->title() && state == m_state && setting == m_setting)
        return;
    m_hasInputs = true;
    setTitle(title);
    m_state = state;
    m_setting = setting;
    const bool saved = state.kind == CustomHotKeyCardState::Kind::saved;
    // The hint shows only for the state equal to saved(true); another saved state shows the
    // sequence without it.
    m_again->setVisible(state == CustomHotKeyCardState::saved(true));
    m_sequence->setSetting(setting);
    // For the saved, unconfigured and recording kinds exactly one of sequence, placeholder and
    // recording block is visible.
    m_sequence->setVisible(saved);
    m_placeholder->setVisible(state.kind == CustomHotKeyCardState::Kind::unconfigured);
    m_recordingBlock->setVisible(state.kind == CustomHotKeyCardState::Kind::recording);
    // Clicks do nothing while recording.
    setEnabled(state.kind != CustomHotKeyCardState::Kind::recording);
    // setSelectedLook also sets the accessible current state from showsSelected; the setInForce
    // call right after overrides that, so its order matters.
    setSelectedLook(state.showsSelected());
    // While a key is being recorded the card looks chosen, but the key in force is still the
    // one before.
    setInForce(state == CustomHotKeyCardState::saved(true));
}

void CustomHotKeyOptionCard::handleClick() {
    // A state of any other kind emits nothing.
    if (m_state.kind == CustomHotKeyCardState::Kind::saved)
        Q_EMIT recordedCardTapped();
    else if (m_state.kind == CustomHotKeyCardState::Kind::unconfigured)
        Q_EMIT startSelectionRequested();
}

void CustomHotKeyOptionCard::restyle() {
    HotKeyCardBase::restyle();
    const ColorScheme scheme = colorScheme();
    const QColor accent = SettingsPalette::amberAccent().resolve(scheme);
    setTextColor(m_again, SettingsPalette::secondaryText().resolve(scheme));
    setTextColor(m_selecting, SettingsPalette::primaryText().resolve(scheme));
    setTextColor(m_prompt, accent);
    setTextColor(m_requirement, SettingsPalette::secondaryText().resolve(scheme));
    // The casts hold because the constructor stores FillView objects in m_dot and m_divider.
    static_cast<FillView*>(m_dot)->setColor(accent);
    static_cast<FillView*>(m_divider)->setColor(SettingsPalette::dividerTint().resolve(scheme));
}

/*
 * Stacks the chat surface and a detached-state placeholder over the whole view and switches
 * between them whenever the presentation store reports the surface detached. refresh is the one
 * path for visibility, keyboard hand-back and the placeholder's texts; it runs at construction and
 * on each of five signals from the presentation, operation and localization stores. restyle
 * applies the colour scheme to the labels and the hot key chip. Neither widget sits in a layout,
 * so resizeEvent sizes both to the full rectangle.
 */
#include "main_window/HomeDashboardView.h"

#include "chat/ChatPresentationStore.h"
#include "config/AppPalette.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "floating_panel/FloatingPanelView.h"
#include "main_window/MainWindowStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* plainLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

HomeDashboardView::HomeDashboardView(QWidget* chatSurface, ChatPresentationStore& presentation,
                                     OperationSettingsStore& operations, LocalizationManager& localization,
                                     QWidget* parent)
    : QWidget(parent),
      m_presentation(presentation),
      m_operations(operations),
      m_localization(localization),
      m_surface(chatSurface) {
    setObjectName(QStringLiteral("homeDashboard"));
    // Qt hides a widget when its parent changes; the setVisible in refresh decides whether it
    // shows.
    m_surface->setParent(this);

    m_placeholder = new QWidget(this);
    m_placeholder->setObjectName(QStringLiteral("homeDetachedPlaceholder"));
    auto* column = new QVBoxLayout(m_placeholder);
    column->setSpacing(12);
    column->addStretch(1);
    m_title = plainLabel(QStringLiteral("homeDetachedTitle"), m_placeholder);
    m_title->setFont(MainWindowStyle::textFont(17, QFont::DemiBold));
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addStretch(1);
    m_label = plainLabel(QStringLiteral("homeDetachedHotKeyLabel"), m_placeholder);
    m_chip = plainLabel(QStringLiteral("homeDetachedHotKeyChip"), m_placeholder);
    m_chip->setFont(MainWindowStyle::textFont(13, QFont::Medium));
    // These margins are replaced by the stylesheet padding that restyle sets, and restyle zeroes
    // them so the padding is not applied twice.
    m_chip->setContentsMargins(6, 2, 6, 2);
    m_hint = plainLabel(QStringLiteral("homeDetachedHint"), m_placeholder);
    for (QLabel* label : {m_label, m_hint})
        label->setFont(MainWindowStyle::textFont(13));
    row->addWidget(m_label);
    row->addWidget(m_chip);
    row->addWidget(m_hint);
    row->addStretch(1);
    column->addLayout(row);
    m_where = plainLabel(QStringLiteral("homeDetachedHotKeyWhere"), m_placeholder);
    m_where->setFont(MainWindowStyle::textFont(13));
    m_where->setWordWrap(true);
    m_where->setAlignment(Qt::AlignHCenter);
    m_where->setContentsMargins(48, 4, 48, 0);
    column->addWidget(m_where);
    column->addStretch(1);

    connect(&m_presentation, &ChatPresentationStore::isDetachedChanged, this, &HomeDashboardView::refresh);
    connect(&m_operations, &OperationSettingsStore::shortcutTextChanged, this, &HomeDashboardView::refresh);
    connect(&m_operations, &OperationSettingsStore::shortcutOnlyOverX11WindowsChanged, this,
            &HomeDashboardView::refresh);
    connect(&m_operations, &OperationSettingsStore::shortcutWaitingForDesktopChanged, this,
            &HomeDashboardView::refresh);
    connect(&m_localization, &LocalizationManager::languageChanged, this, &HomeDashboardView::refresh);
    // restyle colours the labels first; refresh then fills their text and sets which widget is
    // visible.
    restyle();
    refresh();
}

void HomeDashboardView::setColorScheme(ColorScheme scheme) {
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    // Only a FloatingPanelView surface is passed the scheme; any other kind of surface keeps its
    // own.
    if (auto* surface = qobject_cast<FloatingPanelView*>(m_surface))
        surface->setColorScheme(scheme);
    restyle();
}

void HomeDashboardView::restyle() {
    const QColor secondary = AppPalette::secondaryText().resolve(m_scheme);
    auto color = [](QLabel* label, const QColor& text) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
    };
    color(m_title, AppPalette::primaryText().resolve(m_scheme));
    color(m_label, secondary);
    color(m_chip, secondary);
    color(m_hint, secondary);
    color(m_where, secondary);
    QColor fill = secondary;
    // The chip's fill is the secondary text colour at about 15% opacity, written as #AARRGGBB so
    // the stylesheet keeps the alpha.
    fill.setAlphaF(0.15f);
    m_chip->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 5px; padding: 2px 6px; }")
                              .arg(fill.name(QColor::HexArgb)));
    m_chip->setContentsMargins(0, 0, 0, 0);
}

void HomeDashboardView::refresh() {
    const bool detached = m_presentation.isDetached();
    // Hidden, not removed: a hidden widget keeps its state and gets no input. The keyboard goes
    // back where it was in the surface when the conversation returns (hiding it passed the
    // window's focus on to the sidebar's first control); it reaches it once the window is
    // active again, which the surface does not ask for.
    const bool hiding = detached && !m_surface->isHidden();
    // Both flags mark transitions only: while the surface stays hidden, later refreshes leave the
    // saved focus alone. Example: detaching with the composer focused records it; a language
    // change meanwhile leaves it; reattaching gives it the focus again.
    const bool returning = !detached && m_surface->isHidden();
    if (hiding) {
        QWidget* focused = window()->focusWidget();
        // Focus held outside the surface, such as in the sidebar, is not recorded.
        m_focusBeforeDetach = focused && m_surface->isAncestorOf(focused) ? focused : nullptr;
    }
    m_surface->setVisible(!detached);
    m_placeholder->setVisible(detached);
    // The QPointer is null if that widget was deleted meanwhile, and a widget no longer visible
    // cannot take focus, so both cases are skipped.
    if (returning && m_focusBeforeDetach && m_focusBeforeDetach->isVisible())
        m_focusBeforeDetach->setFocus(Qt::OtherFocusReason);
    if (!detached)
        m_focusBeforeDetach = nullptr;
    // Both widgets fill the same rectangle, so the placeholder must be on top while it is shown.
    if (detached)
        m_placeholder->raise();
    m_title->setText(m_localization.localized(QStringLiteral("home.detached.title")));
    m_label->setText(m_localization.localized(QStringLiteral("home.detached.hotkeyLabel")));
    m_hint->setText(m_localization.localized(QStringLiteral("home.detached.hint")));
    m_chip->setText(m_operations.shortcutText());
    const bool onlyOverX11 = m_operations.isShortcutOnlyOverX11Windows();
    // Both texts take the shortcut text as %1; the waiting-for-desktop text wins when both
    // settings hold.
    const char* where =
        m_operations.isShortcutWaitingForDesktop() ? "quorvi.hotkey.waitingForDesktop" : "quorvi.hotkey.x11WindowsOnly";
    m_where->setText(onlyOverX11 ? m_localization.localized(QString::fromLatin1(where)).arg(m_operations.shortcutText())
                                 : QString());
    // Shown only when the shortcut works only over X11 windows; otherwise the line is empty and
    // takes no room.
    m_where->setVisible(onlyOverX11);
}

void HomeDashboardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_surface->setGeometry(rect());
    m_placeholder->setGeometry(rect());
}

/*
 * Builds the model settings page as a borderless scroll area holding a centred column with a
 * header card, a write-failure notice, two tab buttons and a grid of cards, and keeps it in step
 * with the page model and the configuration store. The model's changed signal and the store,
 * localization and client signals connected here all lead to refresh(). refresh() re-texts the
 * header and tabs, builds or re-feeds the cards, recomputes the column count, shows or hides the
 * picker popup and opens any sheet the model asks for. The view reads all page state from the
 * model and forwards clicks to it. Local gateway detection in the model starts when the view is
 * shown and stops when it is really hidden or destroyed.
 */
#include "settings/model/ModelSettingsView.h"

#include "config/AppConfigStore.h"
#include "config/AppearanceManager.h"
#include "config/LocalizationManager.h"
#include "openclaw/OpenClawClient.h"
#include "platform/core/SettingsStore.h"
#include "settings/model/ChatTargetPicker.h"
#include "settings/model/ChatTargetPickerButton.h"
#include "settings/model/ModelConfigSheet.h"
#include "settings/model/ModelProviderCard.h"
#include "settings/model/ModelSettingsLayout.h"
#include "settings/model/OllamaConfigSheet.h"
#include "settings/model/OllamaProviderCard.h"
#include "settings/model/OpenClawAgentCard.h"
#include "settings/model/OpenClawConfigSheet.h"
#include "settings/model/SchemeLabel.h"
#include "settings/model/SettingsFonts.h"
#include "settings/model/SettingsPalette.h"
#include "settings/model/SettingsScrollArea.h"
#include "settings/model/SurfaceCard.h"
#include "ui_kit/AccessibleRole.h"
#include "ui_kit/FlatMarkedButton.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using ConfigTab = ModelSettingsPageModel::ConfigTab;

ModelSettingsView::ModelSettingsView(AppConfigStore& configStore, OpenClawClient* openClawClient,
                                     LocalizationManager& localization, ModelSettingsEnvironment environment,
                                     QWidget* parent)
    : QWidget(parent),
      m_configStore(configStore),
      m_openClawClient(openClawClient),
      m_localization(localization),
      m_environment(std::move(environment)) {
    setObjectName(QStringLiteral("modelSettingsView"));
    // A missing beep callback is filled in before the environment is copied into the model, so the
    // model and every sheet built later from m_environment get the same callback.
    if (!m_environment.beep)
        m_environment.beep = [] { QApplication::beep(); };
    m_model = new ModelSettingsPageModel(configStore, localization, m_environment, this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // Neither bar is ever shown; updateWidths fixes the frame's width from the page's width, so
    // the content does not need to scroll sideways.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    passFocusThrough(m_scroll);
    outer->addWidget(m_scroll);

    auto* canvas = new QWidget;
    auto* centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(0, 0, 0, 0);
    m_frame = new QWidget;
    auto* stack = new QVBoxLayout(m_frame);
    stack->setContentsMargins(ModelSettingsLayout::framePadding, 40, ModelSettingsLayout::framePadding, 40);
    stack->setSpacing(28);
    // Equal stretches on both sides of the fixed-width frame centre it when the page is wider than
    // the frame.
    centring->addStretch(1);
    centring->addWidget(m_frame);
    centring->addStretch(1);
    m_scroll->setWidget(canvas);

    // Header card.
    auto* header = new SurfaceCard;
    header->setObjectName(QStringLiteral("headerCard"));
    m_headerCard = header;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 14, 14, 14);
    headerRow->setSpacing(16);
    m_currentlyUsing =
        new SchemeLabel(QString(), SettingsFonts::system(15, QFont::Medium), SchemeLabel::Role::secondary);
    // The label keeps its line; the title wraps beside it.
    m_currentlyUsing->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    headerRow->addWidget(m_currentlyUsing);
    m_pickerButton = new ChatTargetPickerButton;
    m_pickerButton->setObjectName(QStringLiteral("pickerButton"));
    headerRow->addWidget(m_pickerButton, 0);
    headerRow->addStretch(1);
    stack->addWidget(header);
    // A configuration that could not be written stays in effect; the notice says it is not on disk.
    m_writeNotice = new SchemeLabel(QString(), SettingsFonts::callout(), SchemeLabel::Role::error);
    m_writeNotice->setObjectName(QStringLiteral("settingsWriteNotice"));
    m_writeNotice->setWordWrap(true);
    stack->addWidget(m_writeNotice);
    // Re-reads both the text and the visibility, so one lambda serves the first fill, a change in
    // unwritten state and a change of language.
    const auto refreshWriteNotice = [this] {
        m_writeNotice->setText(m_localization.localized(QStringLiteral("settings.writeFailed")));
        m_writeNotice->setVisible(m_configStore.settingsStore().hasUnwrittenChanges());
    };
    refreshWriteNotice();
    connect(&m_configStore.settingsStore(), &SettingsStore::unwrittenChangesChanged, this, refreshWriteNotice);
    connect(&m_localization, &LocalizationManager::languageChanged, this, refreshWriteNotice);

    // Tabs.
    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(0, 4, 0, 0);
    tabs->setSpacing(0);
    // The inner lambda captures tab by value; makeTab's parameter is gone once it returns, so a
    // reference capture would dangle.
    const auto makeTab = [&](ConfigTab tab) {
        auto* button = new FlatMarkedButton;
        button->setFlat(true);
        button->setFont(SettingsFonts::system(18, QFont::Bold));
        button->setCursor(Qt::PointingHandCursor);
        AccessibleRole::set(button, QAccessible::PageTab);
        // A click only updates the model; the tabs and cards are redrawn by refresh once the model
        // emits changed.
        connect(button, &QPushButton::clicked, this, [this, tab] { m_model->setSelectedConfigTab(tab); });
        return button;
    };
    m_modelsTab = makeTab(ConfigTab::models);
    m_modelsTab->setObjectName(QStringLiteral("tab.models"));
    m_agentsTab = makeTab(ConfigTab::agents);
    m_agentsTab->setObjectName(QStringLiteral("tab.agents"));
    tabs->addWidget(m_modelsTab);
    tabs->addSpacing(24);
    tabs->addWidget(m_agentsTab);
    tabs->addStretch(1);
    stack->addLayout(tabs);

    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(ModelSettingsLayout::cardSpacing);
    m_grid->setVerticalSpacing(ModelSettingsLayout::cardSpacing);
    m_grid->setAlignment(Qt::AlignTop);
    stack->addLayout(m_grid);
    stack->addStretch(1);

    m_picker = new ChatTargetPicker(this);
    // Only flips the model's flag; refreshPicker then shows or hides the popup to match it.
    connect(m_pickerButton, &QPushButton::clicked, this,
            [this] { m_model->setTargetPickerExpanded(!m_model->isTargetPickerExpanded()); });
    connect(m_picker, &ChatTargetPicker::targetChosen, m_model, &ModelSettingsPageModel::selectChatTarget);
    connect(m_picker, &ChatTargetPicker::moveRequested, m_model, &ModelSettingsPageModel::moveSelectedChatTarget);
    // Watching the picker's Hide event lets eventFilter reset the model when the popup closes by
    // itself.
    m_picker->installEventFilter(this);

    connect(m_model, &ModelSettingsPageModel::changed, this, &ModelSettingsView::refresh);
    for (const auto signal : {&AppConfigStore::providerConfigsChanged, &AppConfigStore::providerAPIKeysChanged,
                              &AppConfigStore::agentConfigsChanged})
        connect(&m_configStore, signal, this, &ModelSettingsView::refresh);
    connect(&m_configStore, &AppConfigStore::selectedChatTargetIDChanged, this, &ModelSettingsView::refresh);
    connect(&m_configStore, &AppConfigStore::pendingAPIKeyProvidersChanged, this, &ModelSettingsView::refresh);
    connect(&m_configStore, &AppConfigStore::unstoredAPIKeyProvidersChanged, this, &ModelSettingsView::refresh);
    connect(&m_configStore, &AppConfigStore::availableChatTargetOrderChanged, this, &ModelSettingsView::refresh);
    connect(&m_localization, &LocalizationManager::languageChanged, this, &ModelSettingsView::refresh);
    // The client is optional; without one, connection-state changes do not trigger a refresh.
    if (m_openClawClient)
        connect(m_openClawClient, &OpenClawClient::connectionStateChanged, this, &ModelSettingsView::refresh);
    // m_builtTab starts at agents. With the model on its default models tab, the refresh reached
    // through colorSchemeChanged therefore builds the first cards and lays them out.
    updateWidths();
    colorSchemeChanged();
}

ModelSettingsView::~ModelSettingsView() {
    // Stopping here as well as in hideEvent ends detection for a view destroyed while still
    // visible.
    m_model->stopLocalGatewayDetection();
}

QPushButton* ModelSettingsView::tabButton(ConfigTab tab) const {
    return tab == ConfigTab::models ? m_modelsTab : m_agentsTab;
}

// Matches the object-name suffix "." plus id, and only among the cards of the tab currently built.
// It returns null when no card matches.
QWidget* ModelSettingsView::card(const QString& id) const {
    for (QWidget* widget : m_cards) {
        if (widget->objectName().endsWith(QStringLiteral(".") + id))
            return widget;
    }
    return nullptr;
}

void ModelSettingsView::focusFirstCard() {
    // QList::value(0) yields null on an empty list, so with no cards nothing gets focus.
    if (QWidget* first = m_cards.value(0))
        first->setFocus(Qt::OtherFocusReason);
}

QString ModelSettingsView::currentTitle() const {
    return m_configStore.chatTargetTitle(m_configStore.selectedChatTargetID());
}

void ModelSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Called on every show; within the model, a change of detection key also restarts detection.
    m_model->startLocalGatewayDetection();
}

void ModelSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide, such as the window being minimized, leaves isVisible() true, so
    // detection stops only when the page itself is really hidden.
    if (!isVisible())
        m_model->stopLocalGatewayDetection();
}

void ModelSettingsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateWidths();
}

void ModelSettingsView::updateWidths(bool relayout) {
    m_contentWidth = ModelSettingsLayout::contentWidth(width());
    // The scroll area fills the page without scroll bars: its viewport is the page's width.
    const int frameWidth = ModelSettingsLayout::frameWidth(m_contentWidth, width());
    m_frame->setFixedWidth(frameWidth);
    // The column count depends on the widest card minimum measured in refresh, so cards whose
    // texts grew can force fewer columns.
    const int columns = ModelSettingsLayout::fittingColumnCount(m_contentWidth, frameWidth, m_widestCardMinimum);
    // relayout covers freshly built cards, which are not in the grid yet even when the column
    // count is unchanged.
    if (columns != m_columns || relayout) {
        m_columns = columns;
        layoutCards();
    }
}

void ModelSettingsView::colorSchemeChanged() {
    ColorSchemeAware::apply(m_scroll, colorScheme());
    const QColor background = SettingsPalette::paneBackground().resolve(colorScheme());
    // Both the viewport and the canvas are painted, so the margins around the centred frame show
    // the pane colour.
    for (QWidget* widget : {m_scroll->viewport(), m_scroll->widget()}) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, background);
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    }
    m_picker->setColorScheme(colorScheme());
    // The tab colours and card schemes are resolved inside refresh, so a scheme change must go
    // through it.
    refresh();
}

void ModelSettingsView::refresh() {
    const ColorScheme scheme = colorScheme();
    m_currentlyUsing->setText(m_localization.localized(QStringLiteral("model.currentlyUsing")));
    m_pickerButton->setTitle(currentTitle());
    // The button reads as its target; the label beside it says what that target is.
    m_pickerButton->setAccessibleDescription(m_currentlyUsing->text());
    m_pickerButton->setExpanded(m_model->isTargetPickerExpanded());

    m_modelsTab->setText(m_localization.localized(QStringLiteral("model.section.models")));
    m_agentsTab->setText(m_localization.localized(QStringLiteral("model.section.agents")));
    for (QPushButton* tab : {m_modelsTab, m_agentsTab}) {
        // Compares two booleans. For the models tab, selected is true when the model's tab is
        // models. For the agents tab, it is true when the model's tab is not models.
        const bool selected = (tab == m_modelsTab) == (m_model->selectedConfigTab() == ConfigTab::models);
        AccessibleRole::setCurrent(tab, selected);
        QColor color = selected ? SettingsPalette::primaryText().resolve(scheme)
                                : SettingsPalette::secondaryText().resolve(scheme);
        if (!selected)
            color.setAlphaF(color.alphaF() * 0.5f);
        QPalette palette = tab->palette();
        palette.setColor(QPalette::ButtonText, color);
        tab->setPalette(palette);
        // As wide as its label: the style's least button width would widen a short label's
        // tab and the gap after it.
        tab->setFixedWidth(QFontMetrics(tab->font()).horizontalAdvance(tab->text()) + 8);
    }
    const bool rebuilt = rebuildCards();
    // New cards or texts may need wider columns; the cards' minimum widths change only here.
    m_widestCardMinimum = 0;
    for (QWidget* card : std::as_const(m_cards))
        m_widestCardMinimum = std::max(m_widestCardMinimum, card->minimumSizeHint().width());
    // Passing rebuilt forces a layout pass for new cards even when the column count stays the
    // same.
    updateWidths(rebuilt);
    refreshPicker();
    // Runs last, so any sheet the model requested opens over cards and a picker that are already
    // current.
    openSheetsFromModel();
}

bool ModelSettingsView::rebuildCards() {
    const ConfigTab tab = m_model->selectedConfigTab();
    // Card widgets are recreated only on a tab change. Otherwise the existing cards keep their
    // identity and only receive new inputs below.
    const bool rebuild = tab != m_builtTab;
    if (rebuild) {
        qDeleteAll(m_cards);
        m_cards.clear();
        m_builtTab = tab;
        // Children of the column from the start: measured in its fonts before they are laid out.
        QWidget* column = m_grid->parentWidget();
        if (tab == ConfigTab::models) {
            for (const ModelProvider& provider : m_configStore.providers()) {
                // The provider whose id is "ollama" gets its own card that opens the Ollama sheet.
                // Every other provider's card captures a copy of that provider and passes it to
                // presentProviderSheet.
                if (provider.id == u"ollama") {
                    m_cards.append(new OllamaProviderCard(
                        m_localization, [this] { m_model->presentOllamaSheet(); }, column));
                } else {
                    m_cards.append(new ModelProviderCard(
                        m_localization, [this, provider] { m_model->presentProviderSheet(provider); }, column));
                }
            }
        } else {
            for (const OpenClawAgent& agent : m_configStore.openClawAgents()) {
                m_cards.append(new OpenClawAgentCard(
                    m_localization, [this, agent] { m_model->presentAgentSheet(agent); },
                    [this, agent] { m_model->autoAssociateLocalGateway(agent); }, column));
            }
        }
    }
    // Inputs from the store, every time.
    if (tab == ConfigTab::models) {
        int index = 0;
        for (const ModelProvider& provider : m_configStore.providers()) {
            const auto found = m_configStore.provider(provider.id);
            // The provider is looked up again by id in the store; one that is not found counts as
            // having no models.
            const bool hasModels = found && !m_configStore.modelTargets(*found, true).isEmpty();
            // Past the end of m_cards, value() yields null and qobject_cast of null is null, so a
            // provider with no card of a matching type is skipped.
            if (auto* ollama = qobject_cast<OllamaProviderCard*>(m_cards.value(index)))
                ollama->setInputs({provider, hasModels});
            else if (auto* card = qobject_cast<ModelProviderCard*>(m_cards.value(index)))
                card->setInputs({provider, hasModels, m_configStore.isProviderConfigured(provider.id),
                                 m_configStore.isAPIKeyPending(provider.id),
                                 m_configStore.isAPIKeyUnstored(provider.id)});
            ++index;
        }
    } else {
        int index = 0;
        for (const OpenClawAgent& agent : m_configStore.openClawAgents()) {
            if (auto* card = qobject_cast<OpenClawAgentCard*>(m_cards.value(index++))) {
                // A card shows as linked only when the agent's config is enabled and the store
                // also reports it as linked.
                const bool linked =
                    m_configStore.agentConfig(agent.id).isEnabled && m_configStore.isAgentLinked(agent.id);
                card->setInputs({agent, linked, m_model->canOfferOneClickLink(agent.id),
                                 m_model->localAutoAssociatingAgentID() == agent.id});
            }
        }
    }
    // Applied on every pass, since rebuilt cards start without the page's scheme.
    for (QWidget* card : m_cards)
        ColorSchemeAware::apply(card, colorScheme());
    return rebuild;
}

void ModelSettingsView::layoutCards() {
    // Every card is taken out and put back row-major. Example: with 5 cards and 2 columns, card 4
    // goes to row 2, column 0.
    for (QWidget* card : m_cards)
        m_grid->removeWidget(card);
    // Of the three grid columns, only the first m_columns stretch; the others get 0, so a column
    // left over from a wider layout takes no space.
    for (int column = 0; column < 3; ++column)
        m_grid->setColumnStretch(column, column < m_columns ? 1 : 0);
    for (int i = 0; i < m_cards.size(); ++i)
        m_grid->addWidget(m_cards.at(i), i / m_columns, i % m_columns);
}

void ModelSettingsView::refreshPicker() {
    m_picker->setInputs({m_configStore.availableChatTargets(), m_configStore.selectedChatTargetID(),
                         m_configStore.canMoveSelectedChatTargetUp(), m_configStore.canMoveSelectedChatTargetDown(),
                         m_localization.localized(QStringLiteral("model.noTargetsHint"))});
    // The popup is shown or hidden only when its state differs from the model's. Its position, 4
    // pixels below the button in global coordinates, is set at the moment it is shown.
    if (m_model->isTargetPickerExpanded() && !m_picker->isVisible()) {
        m_picker->move(m_pickerButton->mapToGlobal(QPoint(0, m_pickerButton->height() + 4)));
        m_picker->show();
    } else if (!m_model->isTargetPickerExpanded() && m_picker->isVisible()) {
        m_picker->hide();
    }
}

void ModelSettingsView::openSheetsFromModel() {
    // One sheet at a time. A request made while a sheet is open is acted on by a later refresh,
    // after m_sheet is cleared.
    if (m_sheet)
        return;
    SettingsSheet* sheet = nullptr;
    std::function<void()> closed;
    // The model's requests are checked in a fixed priority order: provider sheet, then Ollama
    // sheet, then agent sheet.
    if (const auto provider = m_model->editingProvider()) {
        sheet = new ModelConfigSheet(*provider, m_configStore, m_localization, this);
        closed = [this] { m_model->providerSheetClosed(); };
    } else if (m_model->isEditingOllama()) {
        const auto ollama = m_configStore.provider(QStringLiteral("ollama"));
        if (ollama) {
            sheet = new OllamaConfigSheet(*ollama, m_configStore, m_localization, m_environment, this);
            closed = [this] { m_model->ollamaSheetClosed(); };
        } else {
            // With no "ollama" provider in the store, the request is dropped by reporting the
            // sheet as closed, and nothing opens.
            m_model->ollamaSheetClosed();
        }
    } else if (const auto agent = m_model->editingAgent()) {
        sheet = new OpenClawConfigSheet(*agent, m_configStore, m_model->agentSheetInitialErrorMessage(), m_localization,
                                        m_environment, this);
        closed = [this] { m_model->agentSheetClosed(); };
    }
    if (!sheet)
        return;
    // The sheet deletes itself once closed, and m_sheet is a QPointer, so the view never keeps a
    // dangling pointer to it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setColorScheme(colorScheme());
    ColorSchemeAware::apply(sheet, colorScheme());
    m_sheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, closed] {
        // m_sheet is cleared before closed() runs. If the model's reaction leads to a refresh,
        // openSheetsFromModel would otherwise return early and skip a following request.
        m_sheet = nullptr;
        closed();
    });
    // QDialog::open shows the sheet window-modal and returns at once; the result arrives through
    // finished.
    sheet->open();
}

// The picker is a popup: a click outside closes it by itself, and the page's state follows.
bool ModelSettingsView::eventFilter(QObject* watched, QEvent* event) {
    // The event is not consumed; the picker's own hide handling still runs.
    if (watched == m_picker && event->type() == QEvent::Hide)
        m_model->setTargetPickerExpanded(false);
    return QWidget::eventFilter(watched, event);
}

void ModelSettingsView::followAppearance(AppearanceManager& appearance) {
    connect(&appearance, &AppearanceManager::effectiveColorSchemeChanged, this,
            [this](ColorScheme scheme) { ColorSchemeAware::apply(this, scheme); });
    // The current scheme is applied once here, so the page does not wait for the first change to
    // be drawn in it.
    ColorSchemeAware::apply(this, appearance.effectiveColorScheme());
}

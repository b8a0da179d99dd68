#pragma once

#include "settings/model/ColorSchemeAware.h"
#include "settings/model/ModelSettingsEnvironment.h"
#include "settings/model/ModelSettingsPageModel.h"

#include <QPointer>
#include <QWidget>

class AppConfigStore;
class AppearanceManager;
class ChatTargetPicker;
class ChatTargetPickerButton;
class LocalizationManager;
class OpenClawClient;
class QGridLayout;
class QPushButton;
class QScrollArea;
class SchemeLabel;
class SettingsSheet;

// The model settings page: the current chat target with its picker, the models and
// agents tabs with their cards, and the sheets the cards open. Everything shown is read
// from the configuration store; changes go through it.
class ModelSettingsView : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    ModelSettingsView(AppConfigStore& configStore, OpenClawClient* openClawClient, LocalizationManager& localization,
                      ModelSettingsEnvironment environment, QWidget* parent = nullptr);
    ~ModelSettingsView() override;

    ModelSettingsPageModel& model() const { return *m_model; }
    // Draws with the appearance's effective scheme from now on, repainting on a change.
    void followAppearance(AppearanceManager& appearance);
    int contentWidth() const { return m_contentWidth; }
    int columnCount() const { return m_columns; }
    ChatTargetPicker* picker() const { return m_picker; }
    ChatTargetPickerButton* pickerButton() const { return m_pickerButton; }
    // The column of the page, at most contentWidth() wide.
    QWidget* frame() const { return m_frame; }
    QWidget* headerCard() const { return m_headerCard; }
    QPushButton* tabButton(ModelSettingsPageModel::ConfigTab tab) const;
    QWidget* card(const QString& id) const;
    // Puts the keyboard on the first card of the tab shown, where the next step is after the
    // composer's "Configure AI" led here.
    void focusFirstCard();
    SettingsSheet* openSheet() const { return m_sheet; }
    QString currentTitle() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void colorSchemeChanged() override;

private:
    void refresh();
    // Builds the selected tab's cards when the tab changed (true then; they still need laying
    // out) and gives every card its inputs.
    bool rebuildCards();
    void layoutCards();
    void refreshPicker();
    void openSheetsFromModel();
    // The column's width and the number of card columns at the page's width; lays the cards out
    // again when that number changes, or always with relayout.
    void updateWidths(bool relayout = false);

    AppConfigStore& m_configStore;
    QPointer<OpenClawClient> m_openClawClient;
    LocalizationManager& m_localization;
    ModelSettingsEnvironment m_environment;
    ModelSettingsPageModel* m_model;

    QScrollArea* m_scroll = nullptr;

    SchemeLabel* m_writeNotice = nullptr;
    QWidget* m_frame = nullptr;
    SchemeLabel* m_currentlyUsing = nullptr;
    ChatTargetPickerButton* m_pickerButton = nullptr;
    QWidget* m_headerCard = nullptr;
    QPushButton* m_modelsTab = nullptr;
    QPushButton* m_agentsTab = nullptr;
    QGridLayout* m_grid = nullptr;
    QList<QWidget*> m_cards;
    ChatTargetPicker* m_picker = nullptr;
    QPointer<SettingsSheet> m_sheet;
    int m_contentWidth = 700;
    int m_columns = 2;
    int m_widestCardMinimum = 0;
    ModelSettingsPageModel::ConfigTab m_builtTab = ModelSettingsPageModel::ConfigTab::agents;
};

#pragma once

#include "settings/model/ModelConfigSheetState.h"
#include "settings/model/SettingsSheet.h"

class AppConfigStore;
class FieldLineEdit;
class HoverIconButton;
class InlineActionButton;
class LocalizationManager;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The popover in which a custom model is added: a name and a model id.
class AddModelPopover : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    AddModelPopover(QWidget* parent = nullptr);
    FieldLineEdit* nameField() const { return m_name; }
    FieldLineEdit* idField() const { return m_id; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Closes it and gives the keyboard back to the sheet (Cancel, Escape, a model added).
    void dismiss();

Q_SIGNALS:
    void addRequested(const QString& name, const QString& modelID);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void colorSchemeChanged() override { update(); }

private:
    FieldLineEdit* m_name;
    FieldLineEdit* m_id;
    QPushButton* m_cancel;
    QPushButton* m_add;
};

// The sheet of one model provider: its API key, base URL, presets and custom models,
// edited on a copy and written whole on Save.
class ModelConfigSheet : public SettingsSheet {
    Q_OBJECT

public:
    ModelConfigSheet(const ModelProvider& provider, AppConfigStore& configStore, LocalizationManager& localization,
                     QWidget* parent = nullptr);

    static QString providerDisplayName(const ModelProvider& provider, const LocalizationManager& localization);

    const ModelConfigSheetState& state() const { return m_state; }
    FieldLineEdit* apiKeyField() const { return m_apiKey; }
    // Shown while the keyring cannot give or keep API keys.
    QLabel* keyringNotice() const { return m_keyringNotice; }
    HoverIconButton* eyeButton() const { return m_eye; }
    FieldLineEdit* baseURLField() const { return m_baseURL; }
    InlineActionButton* editLockButton() const { return m_editLock; }
    InlineActionButton* addButton() const { return m_addButton; }
    AddModelPopover* addPopover() const { return m_popover; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    bool isEditingBaseURL() const { return m_isEditingBaseURL; }
    // The model rows, custom models first, keyed by instance or preset id.
    QWidget* row(const QString& id) const;

    void toggleBaseURLEditing();
    void openAddPopover();
    void save();

protected:
    void showEvent(QShowEvent* event) override;
    void colorSchemeChanged() override;

private:
    void rebuildRows();
    void refreshEditLock();

    AppConfigStore& m_configStore;
    LocalizationManager& m_localization;
    ModelConfigSheetState m_state;
    bool m_isEditingBaseURL = false;
    bool m_hideAPIKey = true;
    FieldLineEdit* m_apiKey = nullptr;
    HoverIconButton* m_eye = nullptr;
    QLabel* m_keyringNotice = nullptr;
    FieldLineEdit* m_baseURL = nullptr;
    InlineActionButton* m_editLock = nullptr;
    InlineActionButton* m_addButton = nullptr;
    AddModelPopover* m_popover = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
};

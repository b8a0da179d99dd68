#pragma once

#include "config/HotKeyPreset.h"
#include "settings/model/ColorSchemeAware.h"
#include "settings/operation/HotKeyOptionCards.h"
#include "settings/operation/HotKeyRecorder.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AccessibilityPermissionManager;
class GlobalHotKeyRegistration;
class HotKeyOptionCard;
class LocalizationManager;
class OperationSettingsStore;
class OperationSubsectionHeader;
class QAbstractButton;
class QLabel;
class QScrollArea;
class ToggleSwitch;

enum class OperationSettingsTab { floating, other };

namespace OperationSettingsTabs {
inline QString rawValue(OperationSettingsTab tab) {
    return tab == OperationSettingsTab::floating ? QStringLiteral("floating") : QStringLiteral("other");
}
}  // namespace OperationSettingsTabs

// The operation settings page: the floating panel's hot key (two presets and a recorded custom
// key) and the auto-quote switch, which the labs tab shows as well. Every control shows a value
// of the operation settings store and changes it through the store; the page keeps only which
// tab is shown and whether a key is being recorded. GUI thread.
class OperationSettingsView : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    static constexpr int maximumColumnWidth = 760;
    static constexpr int columnInset = 22;
    static inline const QString labsTitle = QStringLiteral("实验室");
    static inline const QString labsNotice = QStringLiteral("实验室下的所有功能均为实验功能，可能不稳定。");

    // `registration` (may be null) tells whether the hot key in force is grabbed.
    OperationSettingsView(OperationSettingsStore& store, LocalizationManager& localization,
                          AccessibilityPermissionManager& accessibility,
                          std::function<void()> onAccessibilityPermissionRequired,
                          GlobalHotKeyRegistration* registration = nullptr, QWidget* parent = nullptr);
    ~OperationSettingsView() override;

    OperationSettingsTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(OperationSettingsTab tab);
    bool isRecordingShortcut() const { return m_recording; }
    void setRecordingShortcut(bool recording);
    bool hasShortcutMonitor() const { return !m_monitor.isNull(); }

    // The recorder's page operations.
    void selectPreset(HotKeyPreset preset);
    void handleRecordedCardTap();
    CustomHotKeyCardState customHotKeyCardState() const;
    void syncShortcutMonitor();
    void startShortcutMonitor();
    void stopShortcutMonitor();
    void handleRecordingKeyPress(const RecordedKeyPress& press);

    // The auto-quote switch turned by the user: on needs the accessibility permission.
    void requestAutoQuote(bool enabled);

    // Parts, for the host's tests and the screen reader.
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* column() const { return m_column; }
    QAbstractButton* tabButton(OperationSettingsTab tab) const;
    HotKeyOptionCard* optionSpaceCard() const { return m_optionSpaceCard; }
    HotKeyOptionCard* controlCommandZCard() const { return m_controlCommandZCard; }
    CustomHotKeyOptionCard* customCard() const { return m_customCard; }
    ToggleSwitch* autoQuoteSwitch(OperationSettingsTab tab) const;
    QWidget* floatingContent() const { return m_floatingContent; }
    // The custom card grows or shrinks to its new state's height.
    bool isAnimating() const;
    static constexpr int animationMs = 180;
    QWidget* labsContent() const { return m_labsContent; }
    // Shown while a change made here could not be written to the settings file.
    QLabel* settingsWriteNotice() const { return m_writeNotice; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void colorSchemeChanged() override;

private:
    struct QuickSection;
    QWidget* buildQuickSection(QuickSection& section);
    void retranslate();
    void refreshCards();
    // What the card in force says of its key: not held, or held by the desktop; empty otherwise.
    QString hotKeyNotice() const;
    void refreshTabs();
    void refreshSwitches();
    void refreshWriteNotice();

    OperationSettingsStore& m_store;
    LocalizationManager& m_localization;
    AccessibilityPermissionManager& m_accessibility;
    std::function<void()> m_onAccessibilityPermissionRequired;
    QPointer<GlobalHotKeyRegistration> m_registration;
    OperationSettingsTab m_selectedTab = OperationSettingsTab::floating;
    bool m_recording = false;
    QPointer<HotKeyRecorderFilter> m_monitor;
    class QPropertyAnimation* m_cardAnimation = nullptr;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QAbstractButton* m_floatingTab = nullptr;
    QAbstractButton* m_labsTab = nullptr;
    QLabel* m_writeNotice = nullptr;
    QWidget* m_floatingContent = nullptr;
    QWidget* m_labsContent = nullptr;
    OperationSubsectionHeader* m_hotKeyHeader = nullptr;
    QLabel* m_hotKeyHint = nullptr;
    QLabel* m_labsNotice = nullptr;
    HotKeyOptionCard* m_optionSpaceCard = nullptr;
    HotKeyOptionCard* m_controlCommandZCard = nullptr;
    CustomHotKeyOptionCard* m_customCard = nullptr;
    struct QuickSection {
        OperationSubsectionHeader* header = nullptr;
        QLabel* title = nullptr;
        QLabel* hint = nullptr;
        ToggleSwitch* toggle = nullptr;
    };
    QuickSection m_floatingQuick;
    QuickSection m_labsQuick;
};

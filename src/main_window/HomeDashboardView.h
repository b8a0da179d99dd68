#pragma once

#include "config/ColorScheme.h"
#include "config/HotKeySetting.h"

#include <QPointer>
#include <QWidget>

class ChatPresentationStore;
class LocalizationManager;
class OperationSettingsStore;
class QLabel;

// The home page's body: the embedded chat surface, and while the surface floats in its own
// panel, a placeholder naming the hot key that summons it. The surface is then hidden, not
// removed: its scroll position and composer stay, and it takes neither pointer nor keyboard.
class HomeDashboardView : public QWidget {
    Q_OBJECT

public:
    HomeDashboardView(QWidget* chatSurface, ChatPresentationStore& presentation, OperationSettingsStore& operations,
                      LocalizationManager& localization, QWidget* parent = nullptr);

    void setColorScheme(ColorScheme scheme);
    QWidget* chatSurface() const { return m_surface; }
    QWidget* placeholder() const { return m_placeholder; }
    QLabel* hotKeyChip() const { return m_chip; }
    // Below the key, where it works only over X11 windows: says so; hidden elsewhere.
    QLabel* hotKeyWhere() const { return m_where; }
    QLabel* titleLabel() const { return m_title; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void restyle();

    ChatPresentationStore& m_presentation;
    OperationSettingsStore& m_operations;
    LocalizationManager& m_localization;
    ColorScheme m_scheme = ColorScheme::light;
    QWidget* m_surface = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_chip = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_where = nullptr;
    // Where the keyboard was in the surface when the conversation left for the panel.
    QPointer<QWidget> m_focusBeforeDetach;
};

#pragma once

#include "config/ModelProvider.h"
#include "settings/model/SettingsCardButton.h"

#include <functional>

class LocalizationManager;

// The local models' card: "Enabled" as soon as one Ollama model is switched on.
class OllamaProviderCard : public SettingsCardButton {
    Q_OBJECT

public:
    struct Inputs {
        ModelProvider provider;
        bool hasEnabledModels = false;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    OllamaProviderCard(LocalizationManager& localization, std::function<void()> onConfigure, QWidget* parent = nullptr);
    void setInputs(const Inputs& inputs);
    bool showsBadge() const { return m_inputs.hasEnabledModels; }

private:
    void refreshTexts();

    LocalizationManager& m_localization;
    Inputs m_inputs;
    bool m_hasInputs = false;
};

// The 28-point tile with the computer symbol that stands for local models.
class LocalModelTile : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    LocalModelTile(int size, qreal symbolSize, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override { update(); }

private:
    qreal m_symbolSize;
};

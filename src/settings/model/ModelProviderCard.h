#pragma once

#include "config/ModelProvider.h"
#include "settings/model/SettingsCardButton.h"

#include <functional>

class LocalizationManager;
class ProviderAvatarView;

// A provider's card on the models tab; "Enabled" while it is configured and has
// enabled models, and a warning badge instead while its saved key waits for the keyring, or
// when the key saved in an earlier run never reached it. The whole card opens the provider's sheet.
class ModelProviderCard : public SettingsCardButton {
    Q_OBJECT

public:
    struct Inputs {
        ModelProvider provider;
        bool hasEnabledModels = false;
        bool isConfigured = false;
        bool keyPending = false;
        bool keyUnstored = false;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    ModelProviderCard(LocalizationManager& localization, std::function<void()> onConfigure, QWidget* parent = nullptr);
    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    bool showsBadge() const;
    bool showsKeyPending() const { return m_inputs.keyPending; }
    // A key waiting now is told before one lost earlier: saving it again ends both.
    bool showsKeyUnstored() const { return !m_inputs.keyPending && m_inputs.keyUnstored; }

private:
    void refreshTexts();

    LocalizationManager& m_localization;
    Inputs m_inputs;
    ProviderAvatarView* m_avatar = nullptr;
    bool m_hasInputs = false;
};

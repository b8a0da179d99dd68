#pragma once

#include "config/OpenClawAgent.h"
#include "settings/model/ColorSchemeAware.h"

#include <QWidget>

#include <functional>

class LocalizationManager;
class OneClickAssociateCTA;
class SettingsCardButton;

// An agent's card on the agents tab: linked or not, and for the local agent with a
// gateway found on this computer the yellow one-click link in its top-right corner.
// A click on the link never opens the sheet.
class OpenClawAgentCard : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    struct Inputs {
        OpenClawAgent agent;
        bool isLinked = false;
        bool offersOneClickLink = false;
        bool isOneClickAssociating = false;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    OpenClawAgentCard(LocalizationManager& localization, std::function<void()> onConfigure,
                      std::function<void()> oneClickAssociateAction, QWidget* parent = nullptr);
    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    SettingsCardButton* card() const { return m_card; }
    // Null unless the link is offered.
    OneClickAssociateCTA* callToAction() const { return m_cta; }
    // The header's trailing widget: the badge, or the empty box that keeps the title
    // clear of the call to action.
    QWidget* trailingSlot() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void colorSchemeChanged() override;

private:
    void refresh();
    void placeCallToAction();

    LocalizationManager& m_localization;
    std::function<void()> m_oneClick;
    Inputs m_inputs;
    bool m_hasInputs = false;
    SettingsCardButton* m_card = nullptr;
    OneClickAssociateCTA* m_cta = nullptr;
    class OpenClawAgentAvatarView* m_avatar = nullptr;
};

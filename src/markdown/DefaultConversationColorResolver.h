#pragma once

#include "markdown/ConversationColorResolver.h"

// The conversation colours of the appearance settings, for the light and the dark scheme.
class DefaultConversationColorResolver : public ConversationColorResolver {
public:
    QColor roleColor(ConversationColorRole role, ColorScheme scheme) const override;
};

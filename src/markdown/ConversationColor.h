#pragma once

#include "markdown/ConversationColorRole.h"

// A colour of styled conversation text: a role, optionally emphasised (blended
// toward the scheme's contrast colour and made a little more opaque, as
// headings and list lead-ins are).
struct ConversationColor {
    ConversationColorRole role = ConversationColorRole::primaryText;
    bool emphasized = false;

    static ConversationColor of(ConversationColorRole role) { return {role, false}; }
    ConversationColor emphasizing() const { return {role, true}; }

    friend bool operator==(const ConversationColor&, const ConversationColor&) = default;
};

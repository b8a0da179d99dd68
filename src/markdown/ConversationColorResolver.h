#pragma once

#include "markdown/ConversationColor.h"
#include "config/ColorScheme.h"

#include <QColor>

// Turns colour roles into colours for a scheme. The appearance settings
// provide the application's resolver; DefaultConversationColorResolver holds
// the built-in values.
class ConversationColorResolver {
public:
    virtual ~ConversationColorResolver() = default;

    // The colour of a role in a scheme.
    virtual QColor roleColor(ConversationColorRole role, ColorScheme scheme) const = 0;

    // The role's colour, emphasised when asked.
    QColor resolve(ConversationColor color, ColorScheme scheme) const;

    // The base converted to sRGB, blended 18 % toward white in the dark scheme
    // and toward black in the light one, its alpha raised by 0.08 (at most 1).
    static QColor emphasizedColor(const QColor& base, ColorScheme scheme);
};

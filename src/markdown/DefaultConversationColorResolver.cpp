/*
 * Maps each colour role to the light or dark value of its ConversationColors entry; only the link
 * role uses fixed colours per scheme here.
 */
#include "markdown/DefaultConversationColorResolver.h"

#include "config/ConversationColors.h"

QColor DefaultConversationColorResolver::roleColor(ConversationColorRole role, ColorScheme scheme) const {
    switch (role) {
    case ConversationColorRole::primaryText:
        return ConversationColors::conversationPrimaryText().resolve(scheme);
    case ConversationColorRole::strongText:
        return ConversationColors::conversationStrongText().resolve(scheme);
    case ConversationColorRole::secondaryText:
        return ConversationColors::conversationSecondaryText().resolve(scheme);
    case ConversationColorRole::errorText:
        return ConversationColors::conversationErrorText().resolve(scheme);
    case ConversationColorRole::divider:
        return ConversationColors::conversationDivider().resolve(scheme);
    case ConversationColorRole::codeBackground:
        return ConversationColors::conversationCodeBackground().resolve(scheme);
    case ConversationColorRole::link:
        // Not a conversation colour: the desktop's link blue.
        return scheme == ColorScheme::dark ? QColor::fromRgbF(0.039, 0.518, 1.0, 0.95)
                                           : QColor::fromRgbF(0.0, 0.478, 1.0, 0.95);
    }
    // Reached only for a value outside the enumerators, since the switch returns for every named
    // role.
    return Qt::black;
}

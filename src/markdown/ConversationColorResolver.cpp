/*
 * Looks up a role's colour through the subclass's roleColor for the scheme, then applies the
 * shared emphasis blend from ConversationColors only when the colour is emphasised.
 */
#include "markdown/ConversationColorResolver.h"

#include "config/ConversationColors.h"

QColor ConversationColorResolver::resolve(ConversationColor color, ColorScheme scheme) const {
    const QColor base = roleColor(color.role, scheme);
    return color.emphasized ? emphasizedColor(base, scheme) : base;
}

QColor ConversationColorResolver::emphasizedColor(const QColor& base, ColorScheme scheme) {
    return ConversationColors::emphasizedColor(scheme, base);
}

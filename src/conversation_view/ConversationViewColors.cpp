/*
 * Defines each scheme colour as an accessor that returns a function-local static SchemeColor,
 * built on first call from a dark value and a light value. The two label colours forward to
 * AppPalette's own objects.
 */
#include "conversation_view/ConversationViewColors.h"

#include "config/AppPalette.h"

namespace ConversationViewColors {

// A function-local static is initialised once, on first use, and lives for the rest of the
// program, so callers may keep the returned reference.
#define SCHEME_COLOR(name, darkValue, lightValue)              \
    const SchemeColor& name() {                                \
        static const SchemeColor color{darkValue, lightValue}; \
        return color;                                          \
    }

// Arguments are dark first, then light: here a 12% white fill in the dark scheme and a 6% black
// fill in the light one.
SCHEME_COLOR(actionHoverFill, white(0.12), black(0.06))
SCHEME_COLOR(actionSymbolActive, white(0.95), rgb(0.11, 0.11, 0.12, 0.95))
SCHEME_COLOR(actionSymbol, white(0.55), rgb(0.38, 0.40, 0.44))
SCHEME_COLOR(cardTitle, white(0.55), rgb(0.38, 0.40, 0.44))
SCHEME_COLOR(codeCardFill, white(0.07), black(0.035))
SCHEME_COLOR(codeCardBorder, white(0.10), black(0.08))
SCHEME_COLOR(copyCardFill, white(0.04), white(1))
SCHEME_COLOR(copyCardBorder, white(0.08), black(0.08))
SCHEME_COLOR(tableCardFill, white(0.04), white(1))
SCHEME_COLOR(tableCardBorder, white(0.08), black(0.08))
SCHEME_COLOR(tableHeaderFill, white(0.07), black(0.035))
SCHEME_COLOR(tableOddRowFill, rgb(0.12, 0.12, 0.12), rgb(0.976, 0.974, 0.969))
SCHEME_COLOR(tableEvenRowFill, white(0.04), white(1))
SCHEME_COLOR(tableLine, white(0.10), black(0.08))
SCHEME_COLOR(systemRed, rgb(1.0, 0.27, 0.23), rgb(1.0, 0.23, 0.19))

#undef SCHEME_COLOR

const SchemeColor& labelPrimary() {
    // Returns AppPalette's own object, so both names resolve to one definition.
    return AppPalette::primaryText();
}
const SchemeColor& labelSecondary() {
    return AppPalette::secondaryText();
}

}  // namespace ConversationViewColors

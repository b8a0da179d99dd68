#pragma once

// The colours of conversation text, named by their use. Styled text carries
// roles instead of colours, so one built text follows a later change between
// the light and the dark scheme without being built again.
enum class ConversationColorRole {
    primaryText,     // body text
    strongText,      // base of the heading colour
    secondaryText,   // quotes, reasoning, a quoted selection
    errorText,       // body text of a failed message
    divider,         // divider lines
    codeBackground,  // behind code blocks and text tables
    link,            // links (not a conversation palette colour: the desktop's blue)
};

#pragma once

#include "backend/server/ChatRequest.h"

#include <QString>

// How a request becomes the text of the user's turn: the quoted text, then the
// attached files (text files inlined, other files named and described), then the
// question. The README's "Local backend prompt layout" section shows the result.
class PromptLayout {
public:
    static QString userText(const ChatRequest& request);

    // Whether a file's content goes into the prompt as text: a text-like type or
    // file name, and bytes that are valid UTF-8 without NUL characters.
    static bool isInlinedText(const ChatRequest::File& file);

    // The role an earlier turn is sent with: "assistant" stays, anything else is "user".
    static QString turnRole(const ChatRequest::Turn& turn);

    // Earlier turns with nothing but white space are left out: providers refuse empty messages.
    static bool isTurnSent(const ChatRequest::Turn& turn);
};

#pragma once

#include <QString>

// One thing a provider's stream said: a piece of the reply, a piece of its
// reasoning, or an error it reported in the middle of the stream.
struct ProviderEvent {
    enum class Kind { Text, Reasoning, Error };

    Kind kind = Kind::Text;
    QString text;    // the piece, or the error message
    int status = 0;  // errors only: the status reported to the client

    friend bool operator==(const ProviderEvent&, const ProviderEvent&) = default;
};

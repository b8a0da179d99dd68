#pragma once

#include <QString>

// The three wire formats the backend speaks to model providers.
enum class ProviderDialect {
    OpenAICompatible,   // "{base_url}/chat/completions", server-sent events
    AnthropicMessages,  // "{base_url}/messages", server-sent events
    OllamaChat,         // "{base_url}/api/chat", one JSON object per line
};

// "claude" speaks Anthropic Messages, "ollama" Ollama's own chat API, every other
// provider key (built-in or the user's custom API) chat completions.
ProviderDialect dialectForProvider(const QString& providerKey);

// A short name for log lines.
QString dialectName(ProviderDialect dialect);

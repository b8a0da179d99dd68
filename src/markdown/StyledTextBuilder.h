#pragma once

#include "markdown/StyledText.h"

// Builds styled text by appending runs; adjacent runs with equal attributes merge.
class StyledTextBuilder {
public:
    void append(const QString& text, const std::optional<ConversationTextStyle>& style);
    void append(const StyledText& text);
    // Marks a range as a link to `link`: link colour and single underline, the
    // other attributes kept. Unstyled runs in the range stay unstyled.
    void addLink(qsizetype start, qsizetype length, const QString& link);
    bool hasLinkAt(qsizetype position) const;

    const QString& string() const { return m_string; }
    bool isEmpty() const { return m_string.isEmpty(); }
    StyledText build() const;

private:
    void splitAt(qsizetype position);

    QString m_string;
    QList<StyledTextRun> m_runs;
};

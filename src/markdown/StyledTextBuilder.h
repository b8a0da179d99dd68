#pragma once

#include "markdown/StyledText.h"

// Builds styled text by appending runs; adjacent runs with equal attributes merge.
class StyledTextBuilder {
public:
    StyledTextBuilder() = default;
    // Starts with the first `length` characters of `text`, styled as there: what is appended then
    // makes the same text as appending it to a builder that made those characters. The text
    // built knows what it kept of `text`, so that the two compare from the cut on only.
    StyledTextBuilder(const StyledText& text, qsizetype length);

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
    // What this builder kept of the text it started with, while it holds.
    std::weak_ptr<const StyledText::Data> m_origin;
    qsizetype m_originRuns = 0;
    qsizetype m_originCharacters = 0;
};

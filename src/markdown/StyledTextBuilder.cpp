#include "markdown/StyledTextBuilder.h"

#include <algorithm>

StyledTextBuilder::StyledTextBuilder(const StyledText& text, qsizetype length) {
    const qsizetype kept = std::clamp<qsizetype>(length, 0, text.string().size());
    // Room for the text it was and what a streamed piece adds: growing past the room copies the
    // whole text once more, which for a long reply cost more than the piece itself.
    const qsizetype room = std::clamp<qsizetype>(text.string().size() / 2, 64, 64 * 1024);
    m_string.reserve(text.string().size() + room);
    m_string.append(QStringView(text.string()).left(kept));
    const QList<StyledTextRun>& runs = text.runs();
    // The runs before the cut, the one across it cut short.
    const auto after = std::lower_bound(runs.begin(), runs.end(), kept,
                                        [](const StyledTextRun& run, qsizetype p) { return run.start < p; });
    m_runs = QList<StyledTextRun>(runs.begin(), after);
    if (!m_runs.isEmpty())
        m_runs.last().length = kept - m_runs.last().start;
    m_origin = text.m_data;
    // The last run kept may grow with what is appended: only those before it stay as they were.
    m_originRuns = std::max<qsizetype>(m_runs.size() - 1, 0);
    m_originCharacters = kept;
}

void StyledTextBuilder::append(const QString& text, const std::optional<ConversationTextStyle>& style) {
    if (text.isEmpty())
        return;
    if (!m_runs.isEmpty() && m_runs.last().style == style) {
        m_runs.last().length += text.size();
    } else {
        m_runs.append({m_string.size(), text.size(), style});
    }
    m_string.append(text);
}

void StyledTextBuilder::append(const StyledText& text) {
    for (const StyledTextRun& run : text.runs())
        append(text.string().mid(run.start, run.length), run.style);
}

void StyledTextBuilder::splitAt(qsizetype position) {
    // Runs that split no longer stand as they stood in the text this builder started with.
    m_origin.reset();
    for (qsizetype i = 0; i < m_runs.size(); ++i) {
        StyledTextRun& run = m_runs[i];
        if (position > run.start && position < run.start + run.length) {
            StyledTextRun second = run;
            second.start = position;
            second.length = run.start + run.length - position;
            run.length = position - run.start;
            m_runs.insert(i + 1, second);
            return;
        }
    }
}

void StyledTextBuilder::addLink(qsizetype start, qsizetype length, const QString& link) {
    if (length <= 0 || start < 0 || start + length > m_string.size())
        return;
    splitAt(start);
    splitAt(start + length);
    for (StyledTextRun& run : m_runs) {
        if (run.start >= start && run.start + run.length <= start + length && run.style) {
            run.style->link = link;
            run.style->color = ConversationColor::of(ConversationColorRole::link);
            run.style->underline = true;
        }
    }
    // Neighbours may now carry equal attributes.
    QList<StyledTextRun> merged;
    for (const StyledTextRun& run : m_runs) {
        if (!merged.isEmpty() && merged.last().style == run.style)
            merged.last().length += run.length;
        else
            merged.append(run);
    }
    m_runs = merged;
}

bool StyledTextBuilder::hasLinkAt(qsizetype position) const {
    for (const StyledTextRun& run : m_runs) {
        if (position >= run.start && position < run.start + run.length)
            return run.style && !run.style->link.isEmpty();
    }
    return false;
}

StyledText StyledTextBuilder::build() const {
    auto data = std::make_shared<StyledText::Data>();
    data->string = m_string;
    data->runs = m_runs;
    data->origin = m_origin;
    data->originRuns = m_originRuns;
    data->originCharacters = m_originCharacters;
    return StyledText(std::move(data));
}

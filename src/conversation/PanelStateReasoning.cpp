// Separating a model's reasoning from its visible reply: "<think>" blocks, and untagged
// thinking that opens with a marker such as "thinking..." and ends with "done thinking".
#include "conversation/PanelState.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QStringList kUntaggedPrefixes = {
    QStringLiteral("thinking"),          QStringLiteral("thinking..."),      QStringLiteral("thinking…"),
    QStringLiteral("thinking process:"), QStringLiteral("thought process:"), QStringLiteral("reasoning:"),
    QStringLiteral("analysis:"),         QStringLiteral("思考中"),           QStringLiteral("思考过程"),
};

const QStringList kMarkerLines = {
    QStringLiteral("thinking..."),       QStringLiteral("thinking…"),        QStringLiteral("thinking"),
    QStringLiteral("thinking process:"), QStringLiteral("thought process:"), QStringLiteral("reasoning:"),
    QStringLiteral("analysis:"),         QStringLiteral("*thinking...*"),    QStringLiteral("*thinking…*"),
    QStringLiteral("*done thinking.*"),  QStringLiteral("思考中"),           QStringLiteral("思考过程"),
};

const QRegularExpression& endOfThinking() {
    static const QRegularExpression expression(QStringLiteral(
        R"((?im)^\s*(?:\*+\s*)?(?:done thinking|thinking complete|end thinking|思考结束|结束思考)(?:\s*[\.\!\*]*)?\s*$)"));
    return expression;
}

const QRegularExpression& taggedReasoning() {
    static const QRegularExpression expression(QStringLiteral(R"((?is)<think>\s*(.*?)\s*</think>)"));
    return expression;
}

// Whether the text holds "<think>", or "</think>" too when `closingToo`, in any case. Runs from
// one "<" to the next: a streamed reply is searched whole on every delta, and a search for the
// tag as a case-blind string costs many times a search for one character.
bool hasThinkTag(QStringView text, bool closingToo) {
    static constexpr QLatin1StringView opening("think>");
    static constexpr QLatin1StringView closing("/think>");
    for (qsizetype at = text.indexOf(QLatin1Char('<')); at >= 0; at = text.indexOf(QLatin1Char('<'), at + 1)) {
        // Most "<" open other tags: one character tells.
        const QChar next = at + 1 < text.size() ? text[at + 1] : QChar();
        const QStringView after = text.mid(at + 1);
        if ((next == QLatin1Char('t') || next == QLatin1Char('T')) && after.startsWith(opening, Qt::CaseInsensitive))
            return true;
        if (closingToo && next == QLatin1Char('/') && after.startsWith(closing, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}  // namespace

PanelState::ReasoningSplit PanelState::splitReasoning(const QString& text, bool isFinal) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {std::nullopt, QString()};
    const UntaggedThinking untagged = splitUntaggedThinking(trimmed, isFinal);
    if (untagged.visible)
        return {untagged.reasoning, *untagged.visible};
    // Without a tag there is nothing to take out (a closing one alone is dropped when final).
    if (!hasThinkTag(trimmed, isFinal))
        return {std::nullopt, trimmed};

    QStringList parts;
    QString visible;
    qsizetype last = 0;
    QRegularExpressionMatchIterator matches = taggedReasoning().globalMatch(trimmed);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString part = match.captured(1).trimmed();
        if (!part.isEmpty())
            parts.append(part);
        visible += trimmed.mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
    }
    visible += trimmed.mid(last);

    const qsizetype open = visible.indexOf(QStringLiteral("<think>"), 0, Qt::CaseInsensitive);
    if (open >= 0) {
        const QString rest = visible.mid(open + 7).trimmed();
        if (!rest.isEmpty())
            parts.append(rest);
        visible.truncate(open);
    }
    if (isFinal)
        visible.remove(QStringLiteral("</think>"), Qt::CaseInsensitive);

    const QString reasoning = parts.join(QStringLiteral("\n\n")).trimmed();
    return {reasoning.isEmpty() ? std::nullopt : std::optional<QString>(reasoning), visible.trimmed()};
}

PanelState::UntaggedThinking PanelState::splitUntaggedThinking(const QString& text, bool isFinal) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Only the opening is compared: lower-casing the whole reply on every streamed delta made
    // each delta cost as much as the reply is long. The markers are far shorter than the cut.
    const QString lower = trimmed.left(64).toLower();
    const bool opens = std::any_of(kUntaggedPrefixes.cbegin(), kUntaggedPrefixes.cend(),
                                   [&lower](const QString& prefix) { return lower.startsWith(prefix); });
    if (!opens)
        return {};
    const auto asOptional = [](const QString& value) {
        return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    };
    const QRegularExpressionMatch end = endOfThinking().match(trimmed);
    if (end.hasMatch()) {
        const QString reasoning = stripThinkingMarkerLines(trimmed.left(end.capturedStart()));
        return {asOptional(reasoning), trimmed.mid(end.capturedEnd()).trimmed()};
    }
    if (!isFinal)
        return {asOptional(stripThinkingMarkerLines(trimmed)), QString()};
    return {};
}

QString PanelState::stripThinkingMarkerLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && isThinkingMarkerLine(lines.first()))
        lines.removeFirst();
    while (!lines.isEmpty() && isThinkingMarkerLine(lines.last()))
        lines.removeLast();
    return lines.join(QLatin1Char('\n')).trimmed();
}

bool PanelState::isThinkingMarkerLine(const QString& line) {
    const QString normalized = line.trimmed().toLower();
    return normalized.isEmpty() || kMarkerLines.contains(normalized);
}

#pragma once

#include "backend/BackendClient.h"
#include "backend/GraphemeCounter.h"

#include "backend/JsonMembers.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

// The parse and hand-over state of one stream: applies the event stream line
// by line and hands the growing texts on, throttled.
class BackendClient::StreamState {
public:
    StreamState(BackendClient::ProgressCallback onProgress, BackendClient::ProgressCallback onReasoningProgress)
        : m_onProgress(std::move(onProgress)), m_onReasoningProgress(std::move(onReasoningProgress)) {}

    // Applies one line of the event stream; an "error" event fails.
    std::optional<BackendError> handleLine(QStringView line) {
        if (line.startsWith(u':'))
            return std::nullopt;
        if (line.startsWith(u"event:")) {
            std::optional<BackendError> error;
            if (!m_dataLines.isEmpty())
                error = handleStreamEvent();
            m_eventType = line.mid(6).trimmed().toString();
            return error;
        }
        if (line.startsWith(u"data:")) {
            const QStringView data = line.mid(5).trimmed();
            if (!data.isEmpty()) {
                m_dataLines.append(data.toString());
                m_pendingEventSize += line.size() + 1;
            }
            return std::nullopt;
        }
        if (line.isEmpty())
            return handleStreamEvent();
        return std::nullopt;
    }

    // The end of the body: the last event, and the whole reasoning once more.
    std::optional<BackendError> finish() {
        std::optional<BackendError> error = handleStreamEvent();
        if (error)
            return error;
        if (!m_reasoning.isEmpty())
            emitReasoning(true);
        return std::nullopt;
    }

    QString candidate() const { return m_finalText.value_or(m_accumulated); }
    // The characters of the data lines of the event still being read, as they came.
    qsizetype pendingEventSize() const { return m_pendingEventSize; }

    // Hands on what the throttle held back: before a failure or a stop ends the stream, the texts
    // that arrived are what stays of the reply; while the stream pauses, they are shown.
    void handOverHeldBack() {
        if (holdsBack(m_accumulated, m_textHandedOver))
            emitText(true);
        if (holdsBack(m_reasoning, m_reasoningHandedOver))
            emitReasoning(true);
    }

    // In how many milliseconds the throttle would hand on what it holds back, or -1 when it holds
    // nothing back. What arrived is never left waiting for a next piece that may not come.
    qint64 heldBackDueInMs() const {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        qint64 due = -1;
        const auto consider = [&](bool held, qint64 at) {
            if (held)
                due = due < 0 ? at : std::min(due, at);
        };
        consider(holdsBack(m_accumulated, m_textHandedOver),
                 dueAt(m_textCount.count(), m_lastEmittedCount, m_lastEmitAt, kTextGrowthLimit));
        consider(
            holdsBack(m_reasoning, m_reasoningHandedOver),
            dueAt(m_reasoningCount.count(), m_lastEmittedReasoningCount, m_lastReasoningEmitAt, kReasoningGrowthLimit));
        return due < 0 ? -1 : std::max<qint64>(0, due - now);
    }

private:
    std::optional<BackendError> handleStreamEvent() {
        if (m_dataLines.isEmpty()) {
            m_eventType = QStringLiteral("message");
            return std::nullopt;
        }
        const QString payload = m_dataLines.join(QLatin1Char('\n'));
        m_dataLines.clear();
        m_pendingEventSize = 0;
        const QString eventType = std::exchange(m_eventType, QStringLiteral("message"));
        if (payload == u"[DONE]")
            return std::nullopt;
        const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
        if (!document.isObject())
            return std::nullopt;
        const QJsonObject object = document.object();
        if (eventType == u"delta") {
            applyTextPayload(object);
        } else if (eventType == u"reasoning") {
            applyReasoningPayload(object);
        } else if (eventType == u"final") {
            if (const auto text = JsonMembers::stringMember(object, "text"))
                applyFinalText(*text);
        } else if (eventType == u"error") {
            handOverHeldBack();
            return BackendError::backend(
                JsonMembers::integerMember(object, "status").value_or(-2),
                JsonMembers::stringMember(object, "error").value_or(QStringLiteral("流式请求失败")));
        } else if (const auto text = JsonMembers::stringMember(object, "text"); text && !text->isEmpty()) {
            applyFinalText(*text);
        }
        return std::nullopt;
    }

    void applyTextPayload(const QJsonObject& object) {
        const auto fullText = JsonMembers::stringMember(object, "full_text");
        if (fullText && !fullText->isEmpty() && *fullText != m_accumulated) {
            replace(m_accumulated, m_textHandedOver, *fullText);
            m_textCount.reset(m_accumulated);
            emitText(false);
            return;
        }
        const auto delta = JsonMembers::stringMember(object, "delta");
        if (delta && !delta->isEmpty()) {
            m_accumulated += *delta;
            m_textCount.appended(m_accumulated);
            emitText(false);
        }
    }

    void applyReasoningPayload(const QJsonObject& object) {
        const auto full = JsonMembers::stringMember(object, "full_reasoning");
        if (full && !full->isEmpty() && *full != m_reasoning) {
            replace(m_reasoning, m_reasoningHandedOver, *full);
            m_reasoningCount.reset(m_reasoning);
            emitReasoning(false);
            return;
        }
        const auto delta = JsonMembers::stringMember(object, "delta");
        if (delta && !delta->isEmpty()) {
            m_reasoning += *delta;
            m_reasoningCount.appended(m_reasoning);
            emitReasoning(false);
        }
    }

    void applyFinalText(const QString& text) {
        m_finalText = text;
        replace(m_accumulated, m_textHandedOver, text);
        m_textCount.reset(m_accumulated);
        if (!text.isEmpty())
            emitText(true);
    }

    // What was handed over of a text: its first `length` characters, or nothing yet (-1: the text
    // was replaced, and the next hand-over gives it whole).
    struct HandedOver {
        qsizetype length = 0;
    };

    // A text replaced by another: a continuation of what was handed over is handed on as a piece;
    // anything else whole, anew.
    static void replace(QString& text, HandedOver& handed, const QString& replacement) {
        if (handed.length >= 0 && (handed.length > replacement.size() || QStringView(replacement).left(handed.length) !=
                                                                             QStringView(text).left(handed.length)))
            handed.length = -1;
        text = replacement;
    }

    // What of a text to hand over now: the whole text anew after a replacement, else what came
    // since the last hand-over. The text itself stays the stream's own, never shared, so that the
    // next piece is appended in place.
    static BackendClient::StreamedText handOver(const QString& text, HandedOver& handed) {
        BackendClient::StreamedText piece;
        if (handed.length < 0) {
            piece.text = text;
            piece.text.detach();
            piece.restarts = true;
        } else {
            piece.text = text.mid(handed.length);
        }
        handed.length = text.size();
        return piece;
    }

    static bool holdsBack(const QString& text, const HandedOver& handed) {
        return !text.isEmpty() && handed.length != text.size();
    }

    // When a text that grew from `lastCount` to `count` characters since its last hand-over at
    // `lastAt` is handed on: a frame after that when it grew by more than `growthLimit` characters,
    // else 0.1 s after it. A text handed on is shared with its receiver, so the next piece appended
    // copies it whole: at full speed, with a hand-over for every piece, a reply of megabytes would
    // be copied thousands of times a second. More than 64 K held back is handed on at once: the
    // receiver takes each hand-over on the GUI thread in one go, and a stream read faster than a
    // frame would otherwise pile up without bound.
    static qint64 dueAt(qsizetype count, qsizetype lastCount, qint64 lastAt, int growthLimit) {
        constexpr qint64 frameMs = 16;
        constexpr qint64 mostHeldMs = 100;
        constexpr qsizetype mostHeldBack = 64 * 1024;
        if (count - lastCount > mostHeldBack)
            return lastAt;
        return lastAt + (count - lastCount > growthLimit ? frameMs : mostHeldMs);
    }

    static bool shouldEmit(bool force, qsizetype count, qsizetype lastCount, qint64 lastAt, int growthLimit) {
        return force || QDateTime::currentMSecsSinceEpoch() >= dueAt(count, lastCount, lastAt, growthLimit);
    }

    static constexpr int kTextGrowthLimit = 47;
    static constexpr int kReasoningGrowthLimit = 35;

    void emitText(bool force) {
        if (m_accumulated.isEmpty() ||
            !shouldEmit(force, m_textCount.count(), m_lastEmittedCount, m_lastEmitAt, kTextGrowthLimit))
            return;
        m_lastEmittedCount = m_textCount.count();
        m_lastEmitAt = QDateTime::currentMSecsSinceEpoch();
        const BackendClient::StreamedText piece = handOver(m_accumulated, m_textHandedOver);
        if (m_onProgress && (piece.restarts || !piece.text.isEmpty()))
            m_onProgress(piece);
    }

    void emitReasoning(bool force) {
        if (m_reasoning.isEmpty() || !shouldEmit(force, m_reasoningCount.count(), m_lastEmittedReasoningCount,
                                                 m_lastReasoningEmitAt, kReasoningGrowthLimit))
            return;
        m_lastEmittedReasoningCount = m_reasoningCount.count();
        m_lastReasoningEmitAt = QDateTime::currentMSecsSinceEpoch();
        const BackendClient::StreamedText piece = handOver(m_reasoning, m_reasoningHandedOver);
        if (m_onReasoningProgress && (piece.restarts || !piece.text.isEmpty()))
            m_onReasoningProgress(piece);
    }

    BackendClient::ProgressCallback m_onProgress;
    BackendClient::ProgressCallback m_onReasoningProgress;
    QString m_eventType = QStringLiteral("message");
    QStringList m_dataLines;
    qsizetype m_pendingEventSize = 0;
    QString m_accumulated;
    HandedOver m_textHandedOver;
    GraphemeCounter m_textCount;
    QString m_reasoning;
    HandedOver m_reasoningHandedOver;
    GraphemeCounter m_reasoningCount;
    std::optional<QString> m_finalText;
    qsizetype m_lastEmittedCount = 0;
    qint64 m_lastEmitAt = std::numeric_limits<qint64>::min() / 2;  // the distant past
    qsizetype m_lastEmittedReasoningCount = 0;
    qint64 m_lastReasoningEmitAt = std::numeric_limits<qint64>::min() / 2;
};

/*
 * Holds at most one session awaiting an answer about deletion. The setter emits its signal only on
 * a real change, and both properties share that signal. confirm deletes the session through
 * PanelState, then tells the callback, then clears the held session.
 */
#include "conversation/SessionDeletionConfirmation.h"

#include "conversation/PanelState.h"

SessionDeletionConfirmation::SessionDeletionConfirmation(PanelState& state, DeleteCallback onDelete, QObject* parent)
    : QObject(parent), m_state(state), m_onDelete(std::move(onDelete)) {}

void SessionDeletionConfirmation::setSessionPendingDeletion(const std::optional<ChatSessionSummary>& session) {
    if (m_sessionPendingDeletion == session)
        return;
    m_sessionPendingDeletion = session;
    Q_EMIT sessionPendingDeletionChanged();
}

void SessionDeletionConfirmation::setPresented(bool presented) {
    if (!presented)
        setSessionPendingDeletion(std::nullopt);
}

void SessionDeletionConfirmation::confirm() {
    if (!m_sessionPendingDeletion)
        return;
    // The session is copied out so that deleteSession and the callback both get the same session,
    // even if the held value changes during either call.
    const ChatSessionSummary session = *m_sessionPendingDeletion;
    m_state.deleteSession(session.id);
    if (m_onDelete)
        m_onDelete(session);
    setSessionPendingDeletion(std::nullopt);
}

void SessionDeletionConfirmation::cancel() {
    setSessionPendingDeletion(std::nullopt);
}

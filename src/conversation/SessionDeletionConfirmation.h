#pragma once

#include "chat/ChatSessionSummary.h"

#include <QObject>

#include <functional>
#include <optional>

class PanelState;

// The question asked before a session is deleted, without its dialog: the presenting view
// puts the session here, shows its dialog while one is held, and calls confirm() or
// cancel(). Each presenting view keeps its own. GUI thread.
class SessionDeletionConfirmation : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<ChatSessionSummary> sessionPendingDeletion READ sessionPendingDeletion WRITE
                   setSessionPendingDeletion NOTIFY sessionPendingDeletionChanged)
    Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY sessionPendingDeletionChanged)

public:
    using DeleteCallback = std::function<void(const ChatSessionSummary& session)>;

    static inline const QString title = QStringLiteral("确认删除会话？");
    static inline const QString message = QStringLiteral("删除后将无法恢复。");
    static inline const QString confirmButtonTitle = QStringLiteral("删除");
    static inline const QString cancelButtonTitle = QStringLiteral("取消");

    SessionDeletionConfirmation(PanelState& state, DeleteCallback onDelete, QObject* parent = nullptr);

    std::optional<ChatSessionSummary> sessionPendingDeletion() const { return m_sessionPendingDeletion; }
    void setSessionPendingDeletion(const std::optional<ChatSessionSummary>& session);
    // True while a session awaits the answer; setting false (the dialog went away) forgets it.
    bool isPresented() const { return m_sessionPendingDeletion.has_value(); }
    void setPresented(bool presented);

    // Starts the deletion of the held session, tells the presenting view and closes the question.
    void confirm();
    void cancel();

Q_SIGNALS:
    void sessionPendingDeletionChanged();

private:
    PanelState& m_state;
    DeleteCallback m_onDelete;
    std::optional<ChatSessionSummary> m_sessionPendingDeletion;
};

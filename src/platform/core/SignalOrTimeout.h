#pragma once

#include "platform/core/ThreadAffinity.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

// Awaits one emission of a signal or the end of a pause, whichever comes first;
// the result says whether the signal came.
//
// QCoro's signal awaiter with a time limit delivers the signal through a queued
// call that may already be posted when the time limit resumes the coroutine; the
// late call then resumes a frame that has moved on (or is gone). Here both ends
// share one state that lets exactly one of them resume, and the resumption always
// comes from the event loop, never from inside the emitter's call.
//
// The coroutine resumes on the thread that awaits, whichever thread emits: a sender may
// emit on a worker thread (a process watched there), and what follows the wait touches
// the awaiting thread's objects.
template <typename Sender, typename Signal>
class SignalOrTimeout {
public:
    SignalOrTimeout(Sender* sender, Signal signal, std::chrono::milliseconds pause)
        : m_sender(sender), m_signal(signal), m_pause(pause), m_state(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return m_sender.isNull(); }

    void await_suspend(std::coroutine_handle<> handle) {
        m_state->handle = handle;
        // Weak references: the state must not keep itself alive through its own timer.
        std::weak_ptr<State> weak = m_state;
        // The timer belongs to the awaiting thread and is the connection's context: an emission
        // on another thread is queued to this one, where the timer is stopped and the state let go.
        // The slot takes none of the signal's arguments: a queued call carries no private-signal
        // tag, and a reference bound to it would be bound to nothing.
        m_state->connection =
            QObject::connect(m_sender.data(), m_signal, &m_state->timer, [weak] { finish(weak.lock(), true); });
        m_state->timer.setSingleShot(true);
        QObject::connect(&m_state->timer, &QTimer::timeout, [weak] { finish(weak.lock(), false); });
        m_state->timer.start(m_pause);
    }

    bool await_resume() const noexcept { return m_state->signalled; }

private:
    struct State {
        std::coroutine_handle<> handle;
        QMetaObject::Connection connection;
        QTimer timer;
        bool done = false;
        bool signalled = false;
    };

    static void finish(const std::shared_ptr<State>& state, bool signalled) {
        if (!state || state->done)
            return;
        ZUMVEL_ASSERT_OWN_THREAD(&state->timer);
        state->done = true;
        state->signalled = signalled;
        QObject::disconnect(state->connection);
        state->timer.stop();
        // The state stays alive until the coroutine has been resumed.
        QTimer::singleShot(0, [state] { state->handle.resume(); });
    }

    QPointer<Sender> m_sender;
    Signal m_signal;
    std::chrono::milliseconds m_pause;
    std::shared_ptr<State> m_state;
};

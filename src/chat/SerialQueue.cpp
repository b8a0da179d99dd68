/*
 * Runs posted jobs one at a time on a single thread: post appends under the mutex and wakes the
 * thread, run takes jobs from the front, and the destructor sets m_stopping, then joins once the
 * queue has drained.
 */
#include "chat/SerialQueue.h"

SerialQueue::SerialQueue(const QString& label, QThread::Priority priority) {
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(label);
    m_thread->start(priority);
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread->wait();
}

void SerialQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& job) {
    Q_ASSERT(!isCurrentThread());
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    // The job captures these locals by reference, which holds only because this call blocks until
    // done is set; called on the queue's own thread, it would wait on a job that can never start.
    post([&] {
        job();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;  // stopping, and everything posted has run
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

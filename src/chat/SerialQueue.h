#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A worker thread that runs jobs one at a time, in the order they were posted.
// Whatever a job touches that belongs to the queue (an SQLite connection) is
// touched only on this thread. Destroying the queue runs the jobs still waiting,
// then joins the thread.
class SerialQueue {
public:
    SerialQueue(const QString& label, QThread::Priority priority);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> job);

    // Posts the job and blocks until it, and every job posted before it, has run.
    // Must not be called from the queue's own thread.
    void sync(const std::function<void()>& job);

    // Posts the job; its result arrives through the future. Awaiting the future
    // in a coroutine resumes on the awaiting thread.
    template <class T>
    QFuture<T> submit(std::function<T()> job) {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        post([promise, job = std::move(job)] {
            promise->addResult(job());
            promise->finish();
        });
        return future;
    }

    bool isCurrentThread() const { return QThread::currentThread() == m_thread.get(); }

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::unique_ptr<QThread> m_thread;
};

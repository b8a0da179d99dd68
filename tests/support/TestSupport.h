#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

// Runs an awaited task to completion inside a nested event loop.
template <class T>
T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

namespace TestSupport {

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& data);
// A helper program built next to the test executable.
QString helperPath(const QString& name);

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
// Runs the event loop for a while.
void spin(int milliseconds);

}  // namespace TestSupport

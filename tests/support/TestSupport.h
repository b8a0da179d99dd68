#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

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

}  // namespace TestSupport

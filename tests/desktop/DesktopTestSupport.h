#pragma once

#include "TestSupport.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace DesktopTestSupport {

using TestSupport::spin;
using TestSupport::waitUntil;

// Collects the application log's lines while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
};

}  // namespace DesktopTestSupport

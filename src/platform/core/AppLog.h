#pragma once

#include <QLoggingCategory>
#include <QString>

// The one application logger. Its category is "App"; every line carries a
// bracketed tag naming the component ("[ChatSessionStore] ..."). Secrets never go
// into it: callers log presence or length instead. Any thread may log, also while
// the process exits: from the moment the exit begins (the application object goes)
// the lines are dropped, as Qt's logging goes with the exit.
Q_DECLARE_LOGGING_CATEGORY(appLogger)

namespace AppLog {

// Writes "[tag] text" to the application logger at the given level.
void write(QtMsgType level, QStringView tag, const QString& text);

inline void info(QStringView tag, const QString& text) {
    write(QtInfoMsg, tag, text);
}
inline void warning(QStringView tag, const QString& text) {
    write(QtWarningMsg, tag, text);
}
inline void error(QStringView tag, const QString& text) {
    write(QtCriticalMsg, tag, text);
}

}  // namespace AppLog

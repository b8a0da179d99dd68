#pragma once

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

// What a screen reader reads of this process through the real accessibility bus (AT-SPI), read
// by tests/support/atspi_tree.py in another process while this one keeps answering from its
// event loop. For an executable that turns the toolkit's accessibility on before it starts.
namespace AtSpiReading {

// One node of the tree as atspi_tree.py prints it.
struct Node {
    int depth = 0;
    QString role;
    QStringList states;
    QString name;
    QString text;
};

inline QString unescape(const QString& field) {
    QString out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] != QLatin1Char('\\') || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const QChar next = field[++i];
        out += next == QLatin1Char('n')   ? QChar(u'\n')
               : next == QLatin1Char('t') ? QChar(u'\t')
               : next == QLatin1Char('r') ? QChar(u'\r')
                                          : next;
    }
    return out;
}

inline QList<Node> parseTree(const QString& dump) {
    QList<Node> nodes;
    for (const QString& line : dump.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() != 5)
            continue;
        nodes.append({fields[0].toInt(), fields[1], fields[2].split(QLatin1Char(','), Qt::SkipEmptyParts),
                      unescape(fields[3]), unescape(fields[4])});
    }
    return nodes;
}

// The names read inside the node at `index`, that is among its descendants, in reading order.
inline QStringList namesInside(const QList<Node>& nodes, qsizetype index) {
    QStringList names;
    for (qsizetype i = index + 1; i < nodes.size() && nodes[i].depth > nodes[index].depth; ++i) {
        if (!nodes[i].name.isEmpty())
            names << nodes[i].name;
    }
    return names;
}

// Starts the session's accessibility bus (D-Bus activates org.a11y.Bus on the first call), as a
// screen reader starting up does; the error when it cannot start.
inline QString startAccessibilityBus() {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    if (reply.arguments().value(0).toString().isEmpty())
        return QStringLiteral("the accessibility bus has no address");
    return {};
}

// What a reader script printed, run as `script PID WINDOW_NAME ARGUMENTS… SECONDS` beside this
// process, or why it could not: the script's exit code when it ran.
struct Reading {
    QString dump;
    int exitCode = -1;
    QString error;
};
inline Reading runReader(const QString& scriptName, const QString& windowName, const QStringList& arguments,
                         int seconds) {
    Reading reading;
    const QString script = TestSupport::helperPath(scriptName);
    if (!QFile::exists(script)) {
        reading.error = QStringLiteral("no reader at ") + script;
        return reading;
    }
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{script, QString::number(QCoreApplication::applicationPid()), windowName} + arguments +
                     QStringList{QString::number(seconds)});
    if (!reader.waitForStarted()) {
        reading.error = reader.errorString();
        return reading;
    }
    if (!TestSupport::waitUntil([&] { return reader.state() == QProcess::NotRunning; }, (seconds + 30) * 1000)) {
        reading.error = QStringLiteral("the reader hung");
        reader.kill();
        reader.waitForFinished();
        return reading;
    }
    reading.dump = QString::fromUtf8(reader.readAllStandardOutput());
    reading.exitCode = reader.exitStatus() == QProcess::NormalExit ? reader.exitCode() : -1;
    reading.error = QString::fromUtf8(reader.readAllStandardError());
    return reading;
}

// What the reader printed of this process's window named `windowName` (atspi_tree.py), or why it
// could not: the reader's exit code 2 when no such window is on the bus within the time given.
inline Reading readWindow(const QString& windowName, int seconds = 60) {
    return runReader(QStringLiteral("atspi_tree.py"), windowName, {}, seconds);
}

// What a reader reads of the focused control of this process's window named `windowName`
// (atspi_focused.py): its role, name and description; nothing when none showed in time.
struct Focused {
    QString role;
    QString name;
    QString description;
};
inline std::optional<Focused> readFocused(const QString& windowName, QString* error = nullptr, int seconds = 30) {
    const Reading reading = runReader(QStringLiteral("atspi_focused.py"), windowName, {}, seconds);
    // One line; an empty description leaves the line ending in its tab.
    const QStringList fields = reading.dump.section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('\t'));
    if (reading.exitCode != 0 || fields.size() != 3) {
        if (error)
            *error = reading.error + reading.dump;
        return std::nullopt;
    }
    return Focused{fields[0], unescape(fields[1]), unescape(fields[2])};
}

// A reader's answers for the parts around `offset` of each text of the window that holds
// `needle`, one per boundary kind (atspi_text_at.py): {boundary, start, end, text}.
struct TextAt {
    QString boundary;
    int start = -1;
    int end = -1;
    QString text;
};
inline QList<TextAt> parseTextAt(const QString& dump) {
    QList<TextAt> answers;
    for (const QString& line : dump.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 4)
            answers.append({fields[0], fields[1].toInt(), fields[2].toInt(), unescape(fields[3])});
    }
    return answers;
}
inline Reading readTextAt(const QString& windowName, const QString& needle, int offset, int seconds = 60) {
    return runReader(QStringLiteral("atspi_text_at.py"), windowName, {needle, QString::number(offset)}, seconds);
}

}  // namespace AtSpiReading

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The Wayland wire format: messages of 32-bit words in the host's byte order. A message is the
// object id, then a word holding its size in bytes (header included) in the upper half and the
// opcode in the lower half, then its arguments. A string is its length with the closing NUL, its
// bytes and the NUL, padded to a whole word; length 0 is the null string. File descriptors travel
// beside the bytes (SCM_RIGHTS), not in them.
namespace WaylandWire {

constexpr qsizetype headerSize = 8;
// The largest message a compositor sends or takes.
constexpr qsizetype maxMessageSize = 4096;
// Ids from here up are made by the compositor (a data offer's, for instance).
constexpr quint32 firstServerId = 0xff000000;

struct Message {
    quint32 objectId = 0;
    quint16 opcode = 0;
    QByteArray arguments;
};

// Builds one request.
class Writer {
public:
    Writer& uint(quint32 value);
    Writer& integer(qint32 value) { return uint(quint32(value)); }
    Writer& string(QByteArrayView text);
    // The whole message for `objectId` and `opcode`; empty when it would exceed maxMessageSize.
    QByteArray message(quint32 objectId, quint16 opcode) const;

private:
    QByteArray m_arguments;
};

enum class Take { message, incomplete, malformed };

// Takes the first whole message off the front of `buffer`. `incomplete` leaves the buffer as it
// was; `malformed` (a size below the header, not a whole number of words, or above
// maxMessageSize) says why in `error`, and nothing after it can be framed.
Take takeMessage(QByteArray& buffer, Message& message, QString* error);

// Reads the arguments of one message; every read past the end, and every string without its
// NUL or with bytes after it, is none.
class Reader {
public:
    explicit Reader(QByteArrayView arguments) : m_data(arguments) {}

    std::optional<quint32> uint();
    std::optional<qint32> integer();
    // A string argument; the null string reads as an empty one.
    std::optional<QByteArray> string();
    bool atEnd() const { return m_offset == m_data.size(); }

private:
    QByteArrayView m_data;
    qsizetype m_offset = 0;
};

}  // namespace WaylandWire

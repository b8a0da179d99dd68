#include "platform/WaylandWire.h"

#include <QList>

#include <gtest/gtest.h>

#include <cstring>

using namespace WaylandWire;

namespace {

// Words in the host's byte order, as the wire carries them.
QByteArray words(std::initializer_list<quint32> values) {
    QByteArray bytes;
    for (quint32 value : values)
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return bytes;
}

quint32 header(quint32 size, quint16 opcode) {
    return (size << 16) | opcode;
}

TEST(WaylandWireTest, RequestsEncodeAsTheWireSpells) {
    const struct {
        const char* name;
        QByteArray encoded;
        QByteArray expected;
    } cases[] = {
        {"wl_display.get_registry(2)", Writer().uint(2).message(1, 1), words({1, header(12, 1), 2})},
        {"no arguments", Writer().message(0xff000003, 1), words({0xff000003, header(8, 1)})},
        {"string padded to a word", Writer().string("abc").message(5, 0),
         words({5, header(16, 0), 4}) + QByteArray("abc\0", 4)},
        {"string of a whole word gets a word of padding for its NUL", Writer().string("wl_seat!").message(5, 0),
         words({5, header(24, 0), 9}) + QByteArray("wl_seat!\0\0\0\0", 12)},
        {"wl_registry.bind", Writer().uint(7).string("wl_seat").uint(1).uint(4).message(2, 0),
         words({2, header(32, 0), 7, 8}) + QByteArray("wl_seat\0", 8) + words({1, 4})},
        {"negative integer", Writer().integer(-1).message(3, 2), words({3, header(12, 2), 0xffffffff})},
        {"over the size limit", Writer().string(QByteArray(4096, 'x')).message(3, 0), QByteArray()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.encoded.toHex(), c.expected.toHex()) << c.name;
}

TEST(WaylandWireTest, EventsDecodeAndFrameAcrossReads) {
    // wl_registry.global(name 3, "zwlr_data_control_manager_v1", version 2) after a delete_id.
    const QByteArray interface("zwlr_data_control_manager_v1");
    QByteArray stream = words({1, header(12, 1), 9});
    stream += Writer().uint(3).string(interface).uint(2).message(2, 0);
    QByteArray buffer;
    Message message;
    QList<Message> taken;
    // Fed a byte at a time: a message is whole only when its last byte is in.
    for (char byte : stream) {
        buffer.append(byte);
        while (takeMessage(buffer, message, nullptr) == Take::message)
            taken.append(message);
    }
    EXPECT_TRUE(buffer.isEmpty());
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken[0].objectId, 1u);
    EXPECT_EQ(taken[0].opcode, 1);
    EXPECT_EQ(Reader(taken[0].arguments).uint(), 9u);
    EXPECT_EQ(taken[1].objectId, 2u);
    EXPECT_EQ(taken[1].opcode, 0);
    Reader reader(taken[1].arguments);
    EXPECT_EQ(reader.uint(), 3u);
    EXPECT_EQ(reader.string(), interface);
    EXPECT_EQ(reader.uint(), 2u);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.uint().has_value());
}

TEST(WaylandWireTest, MalformedFramesAreRefused) {
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"size below the header", words({1, header(4, 0), 0})},
        {"size of zero", words({1, header(0, 0)})},
        {"size not a whole number of words", words({1, header(10, 0), 0, 0})},
        {"size above the limit", words({1, header(4100, 0)})},
    };
    for (const auto& c : cases) {
        QByteArray buffer = c.bytes;
        Message message;
        QString error;
        EXPECT_EQ(takeMessage(buffer, message, &error), Take::malformed) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    QByteArray partial = words({1, header(16, 0), 5});
    Message message;
    EXPECT_EQ(takeMessage(partial, message, nullptr), Take::incomplete);
    EXPECT_EQ(partial.size(), 12);
}

TEST(WaylandWireTest, MalformedArgumentsReadAsNone) {
    const struct {
        const char* name;
        QByteArray arguments;
        std::optional<QByteArray> expected;
    } cases[] = {
        {"whole string", words({3}) + QByteArray("ab\0\0", 4), QByteArray("ab")},
        {"null string", words({0}), QByteArray()},
        {"no length", QByteArray("\1\0", 2), std::nullopt},
        {"length past the end", words({9}) + QByteArray("abcd", 4), std::nullopt},
        {"padding past the end", words({3}) + QByteArray("ab\0", 3), std::nullopt},
        {"no closing NUL", words({4}) + QByteArray("abcd", 4), std::nullopt},
        {"NUL inside", words({4}) + QByteArray("a\0b\0", 4), std::nullopt},
        {"huge length", words({0xfffffff0}) + QByteArray("abcd", 4), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Reader(c.arguments).string(), c.expected) << c.name;
}

}  // namespace

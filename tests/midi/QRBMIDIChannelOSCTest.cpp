// The OSC that MIDI input's channel messages become in process is the same, byte for byte, as
// liblo's serialisation of the same message: a receiver sees no difference from the messages
// liblo once made. Address lengths around each multiple of four check the padding.

#include "midi/QRBMIDIChannelOSC.h"

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct ChannelOSCCase {
    const char* what;
    std::vector<const char*> pieces;  // text, or a number when it starts with '#'
    std::string types;
    std::vector<double> values;
    std::string path;
};

void PrintTo(const ChannelOSCCase& c, std::ostream* out) { *out << c.what; }

class QRBMIDIChannelOSCTest : public ::testing::TestWithParam<ChannelOSCCase> {};

TEST_P(QRBMIDIChannelOSCTest, BytesAreLiblosSerialisation) {
    const ChannelOSCCase& c = GetParam();
    QRBMIDIChannelOSC message;
    lo_message expected = lo_message_new();
    for (const char* piece : c.pieces) {
        if (piece[0] == '#')
            message.append(std::strtol(piece + 1, nullptr, 10));
        else
            message.append(piece);
    }
    for (size_t i = 0; i < c.types.size(); ++i) {
        if (c.types[i] == 'i') {
            message.addInt32(static_cast<int32_t>(c.values[i]));
            lo_message_add_int32(expected, static_cast<int32_t>(c.values[i]));
        } else {
            message.addFloat(static_cast<float>(c.values[i]));
            lo_message_add_float(expected, static_cast<float>(c.values[i]));
        }
    }
    EXPECT_EQ(std::string(message.path), c.path);

    size_t size = 0;
    void* bytes = lo_message_serialise(expected, c.path.c_str(), nullptr, &size);
    ASSERT_NE(bytes, nullptr);
    const std::vector<uint8_t> liblo(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    std::free(bytes);
    std::vector<uint8_t> ours{0xAA, 0xAA};  // whatever was there before goes
    message.serialise(ours);
    EXPECT_EQ(ours, liblo) << c.what;

    // The same message for liblo, for targets elsewhere.
    lo_message copy = message.loMessage();
    bytes = lo_message_serialise(copy, message.path, nullptr, &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size), liblo) << c.what;
    std::free(bytes);
    lo_message_free(copy);
    lo_message_free(expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QRBMIDIChannelOSCTest,
    ::testing::Values(
        ChannelOSCCase{"note", {"/midi/note/", "#1"}, "iff", {64, 100 / 127.0, 1}, "/midi/note/1"},
        ChannelOSCCase{
            "note of channel 16, state an integer", {"/midi/note/", "#16"}, "ifi", {0, 0, 0}, "/midi/note/16"},
        ChannelOSCCase{"controller", {"/midi/cc", "#127", "/", "#9"}, "f", {1}, "/midi/cc127/9"},
        ChannelOSCCase{"address of four bytes: a whole word of zeros after it", {"/abc"}, "i", {-5}, "/abc"},
        ChannelOSCCase{"address of three bytes", {"/ab"}, "f", {-0.25}, "/ab"},
        ChannelOSCCase{"address of five bytes", {"/abcd"}, "if", {2147483647, 1e-3}, "/abcd"},
        ChannelOSCCase{"no arguments", {"/midi/", "#0"}, "", {}, "/midi/0"},
        ChannelOSCCase{
            "four arguments", {"/midi/aftertouch/", "#3"}, "ifif", {-2147483647, 0.5, 7, -1}, "/midi/aftertouch/3"},
        ChannelOSCCase{"a negative number as printf writes it", {"/midi/note/", "#-12"}, "i", {1}, "/midi/note/-12"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace

#pragma once
// Notes, controllers and the other channel messages are nearly all MIDI input, and each became a
// liblo message (an allocation per argument), a formatted path and a serialised copy: several
// times what routing the message on costs. They are written here straight as the bytes liblo
// would have made: the address and the type tags each ended by a zero and padded with zeros to
// four bytes, the arguments big-endian.

#include <lo/lo.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class QRBMIDIChannelOSC {
public:
    static constexpr size_t kMaxPath = 39;  // "/midi/aftertouch/16" and the like
    static constexpr size_t kMaxArguments = 4;

    QRBMIDIChannelOSC& append(const char* text) {
        while (*text && pathLength < kMaxPath) path[pathLength++] = *text++;
        path[pathLength] = '\0';
        return *this;
    }
    // In decimal, as "%li" writes it.
    QRBMIDIChannelOSC& append(long value) {
        if (value < 0 && pathLength < kMaxPath) path[pathLength++] = '-';
        unsigned long number = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        char digits[20];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number);
        while (count && pathLength < kMaxPath) path[pathLength++] = digits[--count];
        path[pathLength] = '\0';
        return *this;
    }
    QRBMIDIChannelOSC& addInt32(int32_t value) { return add('i', static_cast<uint32_t>(value)); }
    QRBMIDIChannelOSC& addFloat(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return add('f', bits);
    }

    void serialise(std::vector<uint8_t>& out) const {
        const size_t pathSize = padded(pathLength + 1);
        const size_t typesSize = padded(count + 2);  // ',', the tags, a zero
        out.assign(pathSize + typesSize + 4 * count, 0);
        std::memcpy(out.data(), path, pathLength);
        out[pathSize] = ',';
        std::memcpy(out.data() + pathSize + 1, types, count);
        uint8_t* argument = out.data() + pathSize + typesSize;
        for (size_t i = 0; i < count; ++i, argument += 4) {
            argument[0] = static_cast<uint8_t>(words[i] >> 24);
            argument[1] = static_cast<uint8_t>(words[i] >> 16);
            argument[2] = static_cast<uint8_t>(words[i] >> 8);
            argument[3] = static_cast<uint8_t>(words[i]);
        }
    }
    // The same message for liblo, for a target other than the document's own port.
    lo_message loMessage() const {
        lo_message message = lo_message_new();
        for (size_t i = 0; i < count; ++i) {
            if (types[i] == 'i') {
                lo_message_add_int32(message, static_cast<int32_t>(words[i]));
            } else {
                float value;
                std::memcpy(&value, &words[i], sizeof value);
                lo_message_add_float(message, value);
            }
        }
        return message;
    }

    // The address ends with a zero; what would pass kMaxPath is left off.
    char path[kMaxPath + 1] = "";
    size_t pathLength = 0;
    char types[kMaxArguments] = {};
    uint32_t words[kMaxArguments] = {};
    size_t count = 0;

private:
    static size_t padded(size_t size) { return (size + 3) & ~size_t{3}; }
    QRBMIDIChannelOSC& add(char type, uint32_t word) {
        if (count < kMaxArguments) {
            types[count] = type;
            words[count++] = word;
        }
        return *this;
    }
};

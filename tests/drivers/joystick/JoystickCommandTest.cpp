// A joystick's report descriptor, and what its 12-byte commands do to its report.

#include "drivers/joystick/vantrel_driver_QuorbitalHID.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using joystickd::kIOReturnError;
using joystickd::kIOReturnSuccess;
using joystickd::Report;
using joystickd::vantrel_driver_QuorbitalHID;

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

std::vector<uint8_t> command(uint32_t word, int32_t index, uint8_t value, size_t size = 12) {
    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &word, 4);
    if (size >= 8) std::memcpy(bytes.data() + 4, &index, 4);
    if (size >= 9) bytes[8] = value;
    return bytes;
}

std::vector<uint8_t> axes(uint16_t x, uint16_t y, uint16_t rx, uint16_t ry, size_t size = 12) {
    std::vector<uint8_t> bytes(std::max<size_t>(size, 12), 0);
    const uint32_t word = 2;
    const uint16_t values[4] = {x, y, rx, ry};
    std::memcpy(bytes.data(), &word, 4);
    std::memcpy(bytes.data() + 4, values, 8);
    bytes.resize(size);
    return bytes;
}

// A joystick whose reports and log lines the test keeps.
struct Joystick {
    Joystick() : device(2, [this](std::string_view line) { log.emplace_back(line); }) {
        device.setReportSink([this](const Report& report) {
            sent.push_back(report);
            return sinkError;
        });
    }
    vantrel_driver_QuorbitalHID device;
    std::vector<std::string> log;
    std::vector<Report> sent;
    int sinkError = 0;
};

const std::string kCentred = "ff7f ff7f ff7f ff7f 0000 00000000";

TEST(JoystickDescriptor, IsTheJoystickOfFourAxesSixteenButtonsAndFourAnalogButtons) {
    const std::vector<uint8_t> expected =
        hex("0501 1500 0904 a101 1500 27ffff0000 7510 0501 0901 a100 0930 0931 9502 8102 c0"
            " a100 0933 0934 9502 8102 c0 0509 1901 2910 1500 2501 7501 9510 5500 6500 8102"
            " 0509 1911 2914 1500 26ff00 7508 9504 8102 c0");
    ASSERT_EQ(expected.size(), 81u);
    EXPECT_EQ(std::vector<uint8_t>(joystickd::myHIDReportDescriptor.begin(), joystickd::myHIDReportDescriptor.end()),
              expected);
}

TEST(JoystickIdentity, NamesAndLocationsFollowTheJoystickID) {
    for (uint8_t id = 0; id < 4; ++id) {
        vantrel_driver_QuorbitalHID device(id, [](std::string_view) {});
        EXPECT_EQ(device.newProductString(), "Quorbital HID " + std::to_string(id + 1));
        EXPECT_EQ(device.newLocationIDNumber(), 0xFEED0000u + id);
        const Report report = device.report();
        EXPECT_EQ(std::vector<uint8_t>(report.begin(), report.end()), hex(kCentred)) << "starts centred";
    }
}

struct CommandCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t result;
    // The report afterwards (the joystick starts centred, nothing pressed).
    std::string report;
    // The line logged, if any.
    const char* log;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class JoystickCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(JoystickCommand, ChangesTheReportOrRefusesWithItsLine) {
    const CommandCase& c = GetParam();
    Joystick joystick;
    EXPECT_EQ(joystick.device.setProperties(c.bytes.data(), c.bytes.size()), c.result);
    const Report after = joystick.device.report();
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.end()), hex(c.report));
    if (c.result == kIOReturnSuccess) {
        ASSERT_EQ(joystick.sent.size(), 1u) << "an accepted command sends the whole report";
        EXPECT_EQ(joystick.sent[0], after);
        EXPECT_TRUE(joystick.log.empty());
    } else {
        EXPECT_TRUE(joystick.sent.empty()) << "a refused command sends nothing";
        ASSERT_EQ(joystick.log.size(), 1u);
        EXPECT_EQ(joystick.log[0], c.log);
    }
}

const char* const kWrongButton = "Quorbital HID [ERROR]: Wrong button number.";
const char* const kWrongAnalog = "Quorbital HID [ERROR]: Wrong analog button number.";
const char* const kShort = "vantrel_driver_QuorbitalHID::setProperties: Driver report is NULL.";

INSTANTIATE_TEST_SUITE_P(
    Table, JoystickCommand,
    testing::Values(
        CommandCase{"Axes", axes(0x0000, 0xFFFF, 0x8000, 0x7FFF), kIOReturnSuccess, "0000 ffff 0080 ff7f 0000 00000000",
                    nullptr},
        CommandCase{"Button0", command(0, 0, 1), kIOReturnSuccess, "ff7f ff7f ff7f ff7f 0100 00000000", nullptr},
        CommandCase{"Button15", command(0, 15, 1), kIOReturnSuccess, "ff7f ff7f ff7f ff7f 0080 00000000", nullptr},
        CommandCase{"ButtonAnyNonZeroPresses", command(0, 8, 0x40), kIOReturnSuccess,
                    "ff7f ff7f ff7f ff7f 0001 00000000", nullptr},
        CommandCase{"Analog19", command(1, 19, 200), kIOReturnSuccess, "ff7f ff7f ff7f ff7f 0000 000000c8", nullptr},
        CommandCase{"Analog16", command(1, 16, 7), kIOReturnSuccess, "ff7f ff7f ff7f ff7f 0000 07000000", nullptr},
        CommandCase{"ButtonIndex16", command(0, 16, 1), kIOReturnError, kCentred, kWrongButton},
        CommandCase{"ButtonIndexNegative", command(0, -1, 1), kIOReturnError, kCentred, kWrongButton},
        CommandCase{"ButtonIndexMostNegative", command(0, INT32_MIN, 1), kIOReturnError, kCentred, kWrongButton},
        CommandCase{"AnalogIndex20", command(1, 20, 1), kIOReturnError, kCentred, kWrongAnalog},
        CommandCase{"AnalogIndex15", command(1, 15, 1), kIOReturnError, kCentred, kWrongAnalog},
        CommandCase{"AnalogIndexMostNegative", command(1, INT32_MIN, 1), kIOReturnError, kCentred, kWrongAnalog},
        CommandCase{"ElevenBytes", axes(1, 2, 3, 4, 11), kIOReturnError, kCentred, kShort},
        CommandCase{"SixteenBytesUseTheFirstTwelve",
                    [] {
                        auto bytes = axes(1, 2, 3, 4, 16);
                        std::fill(bytes.begin() + 12, bytes.end(), 0xAA);
                        return bytes;
                    }(),
                    kIOReturnSuccess, "0100 0200 0300 0400 0000 00000000", nullptr},
        CommandCase{"UnknownCommandResendsUnchanged", command(7, 3, 1), kIOReturnSuccess, kCentred, nullptr}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(JoystickCommands, ButtonsAreSetAndClearedOneBitEach) {
    Joystick joystick;
    for (const auto& bytes : {command(0, 3, 1), command(0, 12, 1), command(0, 3, 0), command(0, 12, 1)})
        ASSERT_EQ(joystick.device.setProperties(bytes.data(), bytes.size()), kIOReturnSuccess);
    EXPECT_EQ(joystick.device.report()[8], 0x00);
    EXPECT_EQ(joystick.device.report()[9], 0x10);
}

TEST(JoystickCommands, AReportTheKernelRefusesFailsTheCommandButTheReportKeepsTheChange) {
    Joystick joystick;
    joystick.sinkError = 5;
    const auto bytes = command(0, 0, 1);
    EXPECT_EQ(joystick.device.setProperties(bytes.data(), bytes.size()), kIOReturnError);
    ASSERT_EQ(joystick.log.size(), 1u);
    EXPECT_EQ(joystick.log[0], "vantrel_driver_QuorbitalHID: handleReport failed in setProperties");
    EXPECT_EQ(joystick.device.report()[8], 0x01);
    EXPECT_EQ(joystick.device.setProperties(nullptr, 12), kIOReturnError);
    EXPECT_EQ(joystick.log.back(), "vantrel_driver_QuorbitalHID::setProperties: NULL argument!");
}

// Callers pressing different buttons at the same time must not undo each other's bits.
TEST(JoystickCommandsThreads, ConcurrentButtonCommandsKeepEveryBit) {
    vantrel_driver_QuorbitalHID device(0, [](std::string_view) {});
    std::vector<std::thread> threads;
    for (int button = 0; button < 8; ++button)
        threads.emplace_back([&device, button] {
            for (int i = 0; i < 2000; ++i) {
                const auto bytes = command(0, button, (i % 2 == 0) ? 0 : 1);
                device.setProperties(bytes.data(), bytes.size());
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(device.report()[8], 0xFF);
    EXPECT_EQ(device.report()[9], 0x00);
}

}  // namespace

// The MIDI system chosen at start-up: JACK when a server runs, else ALSA, else none with one log
// line, and then a JACK backend that waits for a server to come, unless the setting rules JACK out;
// the setting forces one.

#include "foundation/Log.h"
#include "platform/midi/FakeMidiBackend.h"
#include "platform/midi/MidiBackendChoice.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(MidiBackendChoiceTest, ChoosesByWhatRunsUnlessTheSettingSays) {
    auto jack = std::make_shared<platform::FakeMidiBackend>();
    auto alsa = std::make_shared<platform::FakeMidiBackend>();
    auto waiting = std::make_shared<platform::FakeMidiBackend>();
    struct Case {
        std::optional<std::string> setting;
        bool jackRuns, alsaOpens;
        const char* chosen;  // "jack", "alsa", "waiting" (for a JACK server) or nullptr
        const char* logged;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, true, "jack", nullptr},
        {std::nullopt, false, true, "alsa", nullptr},
        {std::nullopt, false, false, "waiting", "MIDI is off: no JACK server and no ALSA sequencer"},
        {std::string("ALSA"), true, true, "alsa", nullptr},
        {std::string("ALSA"), true, false, nullptr, "MIDI is off: no ALSA sequencer"},
        {std::string("jack"), false, true, "waiting", "MIDI is off: no JACK server"},
        {std::string("none"), true, true, nullptr, "MIDI is off"},
        {std::string("coremidi"), false, true, "alsa", "Unknown MIDIBackend setting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(none)") + (c.jackRuns ? " jack" : "") + (c.alsaOpens ? " alsa" : ""));
        foundation::LogCapture log;
        auto chosen = platform::chooseMidiBackend(
            c.setting, [&]() -> std::shared_ptr<midi::MidiBackend> { return c.jackRuns ? jack : nullptr; },
            [&]() -> std::shared_ptr<midi::MidiBackend> { return c.alsaOpens ? alsa : nullptr; },
            [&]() -> std::shared_ptr<midi::MidiBackend> { return waiting; });
        const std::map<std::string, std::shared_ptr<midi::MidiBackend>> backends = {
            {"jack", jack}, {"alsa", alsa}, {"waiting", waiting}};
        EXPECT_EQ(chosen, c.chosen ? backends.at(c.chosen) : nullptr);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        } else
            EXPECT_TRUE(log.lines().empty());
        // The windows say why MIDI is off in the log's words.
        if (!c.chosen || std::string(c.chosen) == "waiting") {
            EXPECT_FALSE(midi::MidiBackend::offReason().empty());
            EXPECT_TRUE(log.contains("MIDI is off: " + midi::MidiBackend::offReason()));
        }
        midi::MidiBackend::setOffReason("");
    }
}

}  // namespace

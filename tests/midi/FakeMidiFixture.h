#pragma once
// A MIDI layer of its own per test: a fake MIDI system and a Tarn manager on it, installed as the
// process's, so that documents, archives and outputs made in the test use it.

#include "foundation/RunLoop.h"
#include "midi/RecordingReceiver.h"
#include "midi/tarn/TarnMIDIManager.h"
#include "platform/midi/FakeMidiBackend.h"

#include <gtest/gtest.h>

#include <memory>

class FakeMidiFixture : public ::testing::Test {
protected:
    using Kind = platform::FakeMidiBackend::Kind;

    void SetUp() override {
        fake = std::make_shared<platform::FakeMidiBackend>();
        tarn = TarnMIDIManager::create(fake);
        TarnMIDIManager::setShared(tarn);
    }
    void TearDown() override {
        settle();
        TarnMIDIManager::setShared(nullptr);
        tarn.reset();
    }

    // Lets the fake's thread and then the main run loop finish what they were given.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            fake->drain();
            foundation::RunLoop::main().runMode(foundation::RunLoopMode::Default, 0);
        }
    }

    std::shared_ptr<platform::FakeMidiBackend> fake;
    std::shared_ptr<TarnMIDIManager> tarn;
};

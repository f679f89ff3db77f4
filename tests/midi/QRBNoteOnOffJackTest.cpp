// A note with parameters end to end on a real JACK server (`jackd -r -d dummy` under a server name
// of this test's own): one OSC message carrying pitch, velocity, aftertouch and the gate plays a
// note with its aftertouch on another JACK client, and the message that lifts the gate ends it.
// Where jackd cannot start, the test skips and says why.

#include "midi/JackDocumentFixture.h"

#include "core/mapping/QRBContext.h"
#include "midi/QRBMIDIManager.h"
#include "midi/QRBMIDIMessage.h"
#include "midi/outputs/QRBNoteOnOffEventSource.h"
#include "midi/outputs/QRBNoteValuesEventSource.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

class NoteOnOffJackTest : public jacktest::JackDocumentFixture {};

TEST_F(NoteOnOffJackTest, OneMessagePlaysANoteWithItsAftertouchAndItsReleaseEndsIt) {
    ASSERT_NO_FATAL_FAILURE(sendToNewDevice("synth"));
    auto midi = manager->midiManager();

    // /note pitch velocity aftertouch gate: the message's own context holds the parameters.
    managertest::Sender sender(LO_UDP, port);
    const auto send = [&](int32_t pitch, float gate) {
        sender.send(managertest::packet(
            "/note", {firing::Int(pitch), firing::Float(0.5f), firing::Float(0.25f), firing::Float(gate)}));
    };
    send(40, 0);
    ASSERT_TRUE(runUntil([&] {
        auto context = manager->contextWithName("/note");
        return context && context->actions().size() == 4;
    }));
    auto context = manager->contextWithName("/note");
    for (unsigned type = 0; type < 3; ++type)
        context->actions()[type]->setEventSource(std::make_shared<QRBNoteValuesEventSource>(type));
    auto note = std::make_shared<QRBMidiNoteOnOffEventSource>();
    note->setParamsLocation(context->location());
    context->actions()[3]->setEventSource(note);

    // The connection to the synth takes effect at a later cycle of the server: notes of pitch 40
    // are played until one arrives, and left out below.
    ASSERT_TRUE(sendUntilDeviceReceives([&] {
        send(40, 1);
        send(40, 0);
    }));

    // The note, its aftertouch and its release, in this order and whole. A late cycle of a
    // loaded server may lose what a client sent in it: where the server reported one, what
    // arrived is checked for order and integrity, and the note is played again.
    const Bytes off = midi->noteWithState(false, 64, 64, 1)->data();
    const std::vector<Bytes> expected = {{0x90, 64, 64}, {0xA0, 64, 32}, off};
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const size_t from = device.received().size();
        const unsigned xruns = device.xruns();
        send(64, 1);
        settle(0.1);
        send(64, 0);
        std::vector<Bytes> played;
        // Messages arrive in the order sent: once the release is there, so is all that will come.
        const bool released = runUntil([&] {
            played.clear();
            const auto all = device.received();
            for (size_t i = from; i < all.size(); ++i)
                if (all[i].size() == 3 && all[i][1] == 64) played.push_back(all[i]);
            return !played.empty() && played.back() == off;
        });
        if (device.xruns() == xruns) {
            EXPECT_TRUE(released);
            EXPECT_EQ(played, expected);
            return;
        }
        size_t next = 0;
        for (const Bytes& message : played) {
            while (next < expected.size() && expected[next] != message) ++next;
            ASSERT_LT(next++, expected.size()) << "out of order or mangled, with " << played.size() << " played";
        }
        if (played == expected) return;
    }
    FAIL() << "each of three attempts met a late cycle of the server";
}

}  // namespace

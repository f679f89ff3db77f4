// A note played by another JACK client into a running document's MIDI input becomes OSC at the
// document's own port, and there a context of its address, configured for notes: MIDI input
// re-enters the routing as ordinary OSC input, and a route of the context carries it on to a
// target. On a JACK server of the suite's own (`jackd -d dummy`); skipped, saying why, where jackd
// cannot run.

#include "midi/JackDocumentFixture.h"

#include "core/mapping/QRBContext.h"
#include "core/osc/QRBTarget.h"
#include "core/support/TargetServer.h"
#include "document/QRBRouteEventSource.h"
#include "features/QRBEventSourceManager.h"
#include "midi/QRBMIDIManager.h"
#include "support/JackBurstPlayer.h"

#include <cmath>
#include <iostream>

namespace {

using managertest::Firing;
using managertest::Received;
using managertest::TargetServer;

class QRBMIDIInputJackTest : public jacktest::JackDocumentFixture {
protected:
    void SetUp() override {
        JackDocumentFixture::SetUp();
        // New actions are configured as the program configures them, not by the probe.
        automatic_ = std::make_unique<firing::ConfiguratorScope>(QRBEventSourceManager::sharedPointer());
    }
    void TearDown() override {
        automatic_.reset();
        JackDocumentFixture::TearDown();
    }

private:
    std::unique_ptr<firing::ConfiguratorScope> automatic_;
};

TEST_F(QRBMIDIInputJackTest, ANoteFromAnotherClientBecomesAConfiguredContextThatRoutesToATarget) {
    TargetServer target(LO_UDP);
    ASSERT_TRUE(target.isValid());
    manager->oscTargets()[1]->setTargetSpec("127.0.0.1:" + std::to_string(target.port()));
    ASSERT_TRUE(manager->start());
    ASSERT_FALSE(manager->contextWithName("/midi/note/1"));

    ASSERT_TRUE(openDevice("keys"));
    ASSERT_TRUE(connectDeviceToDocument());
    device.play({0x90, 0x40, 0x64});
    ASSERT_TRUE(waitFor([&] { return manager->contextWithName("/midi/note/1") != nullptr; }));
    const QRBContextPtr note = manager->contextWithName("/midi/note/1");

    // The automatic configuration names the three arguments and gives the pitch its MIDI range.
    ASSERT_EQ(note->actions().size(), 3u);
    EXPECT_EQ(note->actions()[0]->name(), "pitch");
    EXPECT_EQ(note->actions()[0]->inputMax(), 127);
    EXPECT_EQ(note->actions()[1]->name(), "velocity");
    EXPECT_EQ(note->actions()[2]->name(), "trigger");

    // The note reaches the monitor too, as MIDI input, handed over apart from the OSC.
    EXPECT_TRUE(waitFor([&] {
        for (const auto& event : manager->messageMonitor()->events().events())
            if (auto message = std::dynamic_pointer_cast<QRBMIDIMessage>(event->message()))
                if (message->data() == foundation::Data{0x90, 0x40, 0x64}) return true;
        return false;
    }));

    // A route of the context sends the arguments as they came to the target.
    auto route = std::make_shared<QRBRouteEventSource>();
    route->setTargetIdentifier(1);
    route->setRewriteAddress(std::string("/keys/note"));
    manager->insertObject(route, manager->countOfOscRoutes());
    note->setEventSource(route);
    ASSERT_TRUE(waitFor([&] {
        target.poll();
        return !target.messages.empty();
    }));
    device.stop();
    EXPECT_EQ(target.messages.front(), (Received{"/keys/note", "iff", {"64", "0.787402", "1"}}));
}

}  // namespace

namespace {

// Many notes a cycle from another client, cycle after cycle: the main loop reads them from the
// ring and routes each as it reads it, and the document must see every note, once and in order,
// each firing on the main thread. A cycle the server reports late may take that cycle's notes
// with it (or, for an input that reads a late player's buffer, show them twice): the count and the
// order are then not checked, only that each firing is one of the notes played.
class QRBMIDIInputJackBurstTest : public jacktest::JackDocumentFixture {};

TEST_F(QRBMIDIInputJackBurstTest, BurstsOfNotesAreRoutedWholeAndInOrderOnTheMainThread) {
    constexpr uint32_t kPerCycle = 64, kTotal = 4096;  // a sequence number of 14 bits in each note
    // The warm-up note is on channel 2, out of the sequence's way.
    jacktest::BurstPlayer player(kPerCycle, kTotal, {0x91, 0x00, 0x40});
    jack_client_t* keys = server_->openClient("burst");
    ASSERT_TRUE(keys);
    ASSERT_TRUE(player.attach(keys));
    ASSERT_TRUE(manager->start());
    const std::string input = backend->clientName() + ":Quorbital In (" + std::to_string(port) + ")";
    ASSERT_TRUE(connectOnceThere(keys, std::string(jack_get_client_name(keys)) + ":out", input));
    // The connection carries notes from a later cycle on.
    ASSERT_TRUE(waitFor([&] { return !firingsOf("/midi/note/2/0").empty(); }));
    const uint32_t xrunsBefore = player.xruns();
    player.play();

    // The sequence numbers the note context's pitch and velocity actions fired with, in order.
    const auto routed = [&] {
        std::vector<Firing> pitches = firingsOf("/midi/note/1/0"), velocities = firingsOf("/midi/note/1/1");
        std::vector<int> sequence;
        for (size_t i = 0; i < pitches.size() && i < velocities.size(); ++i) {
            EXPECT_EQ(pitches[i].thread, std::this_thread::get_id());
            sequence.push_back(static_cast<int>(pitches[i].value) * 128 +
                               static_cast<int>(std::lround(velocities[i].value * 127.0)));
        }
        return sequence;
    };
    EXPECT_TRUE(waitFor([&] {
        const auto sequence = routed();
        return sequence.size() >= kTotal ||
               (player.sent() == kTotal && !sequence.empty() && sequence.back() == static_cast<int>(kTotal - 1));
    }));
    const bool late = player.xruns() != xrunsBefore;
    jack_deactivate(keys);
    jack_client_close(keys);
    const std::vector<int> sequence = routed();
    for (size_t i = 0; i < sequence.size(); ++i) {
        ASSERT_LT(sequence[i], static_cast<int>(kTotal)) << "note " << i;
        if (!late) {
            ASSERT_EQ(sequence[i], static_cast<int>(i)) << "note " << i;
        }
    }
    if (late)
        std::cout << "The server reported late cycles: " << sequence.size() << " of " << kTotal << " notes routed.\n";
    else
        EXPECT_EQ(sequence.size(), kTotal);
}

}  // namespace

// A JACK server that starts after the program: the backend looks for one every 2 s and takes it
// when it comes, with the ports the layer asked for meanwhile. On a `jackd -d dummy` of the test's
// own, started once the backend looks; skipped, saying why, where jackd cannot run.

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "midi/RecordingReceiver.h"
#include "midi/tarn/TarnMIDIManager.h"
#include "platform/midi/JackMidiBackend.h"
#include "platform/midi/MidiBackendChoice.h"
#include "support/JackBurstPlayer.h"
#include "support/JackTestServer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <mutex>

namespace {

// Runs the main loop in short slices: input is delivered on it, and other threads' setup changes
// are posted to it.
bool waitFor(const std::function<bool()>& condition) {
    return waitWithDeadline(condition,
                            [] { foundation::RunLoop::main().runMode(foundation::RunLoopMode::Default, 0.01); });
}

// No server runs when the program starts, and one starts later: the backend finds it, opens its
// client there with the ports the layer asked for meanwhile, and says so; another program's
// MIDI then reaches the program's input.
TEST(JackLateServerTest, AServerThatStartsLaterIsFoundAndThePortsComeUp) {
    JackTestServer late("late");
    if (!late.whyNot().empty()) GTEST_SKIP() << late.whyNot();
    late.stop();
    foundation::LogCapture log;
    auto waiting = platform::JackMidiBackend::lookFor("Quorbital", late.name());
    ASSERT_TRUE(waiting);
    auto lateTarn = TarnMIDIManager::create(waiting);
    ASSERT_TRUE(lateTarn->backend());
    auto in = TarnMIDIVirtualDestination::create(lateTarn, "Quorbital In (9001)");
    auto receiver = std::make_shared<RecordingReceiver>();
    in->addReceiver(receiver);

    late.start();
    ASSERT_EQ(late.whyNot(), "");
    jacktest::BurstPlayer player(1, 1, {0xB0, 0x07, 0x40});
    jack_client_t* keys = late.openClient("keys");
    ASSERT_TRUE(keys);
    ASSERT_TRUE(player.attach(keys));
    // Looked for every 2 s.
    const std::string ours = waiting->clientName() + ":Quorbital In (9001)";
    ASSERT_TRUE(waitFor([&] { return jack_port_by_name(keys, ours.c_str()) != nullptr; }));
    EXPECT_TRUE(waitFor([&] { return log.contains("a JACK server runs now"); }));
    ASSERT_EQ(jack_connect(keys, "keys:out", ours.c_str()), 0);
    EXPECT_TRUE(waitFor([&] { return !receiver->received().empty(); }));
    in->removeReceiver(receiver.get());
    jack_deactivate(keys);
    jack_client_close(keys);
}

// A server whose first answer comes later than the start waits for it (a loaded machine, a server
// held still) is not taken for none, nor left unsaid: the log says JACK has not answered yet, and
// then what it answered.
TEST(JackLateServerTest, AFirstAnswerLaterThanTheStartWaitsIsSaidWhenItComes) {
    struct Case {
        const char* what;
        bool answers;
        const char* then;
    };
    const Case cases[] = {
        {"the server answers late", true, "MIDI: a JACK server runs now"},
        {"the server ends before it answers", false, "MIDI is off: no JACK server answered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JackTestServer server(c.answers ? "slow" : "ended");
        if (!server.whyNot().empty()) GTEST_SKIP() << server.whyNot();
        server.hold();
        foundation::LogCapture log;
        auto backend = platform::chooseMidiBackend(
            std::nullopt, [&] { return platform::JackMidiBackend::open("Quorbital", server.name()); },
            []() -> std::shared_ptr<midi::MidiBackend> { return nullptr; });
        ASSERT_TRUE(backend) << "a server that had not answered yet was taken for none";
        EXPECT_EQ(log.lines(), std::vector<std::string>{platform::JackMidiBackend::kFirstTryLateLine});
        if (c.answers)
            server.resume();
        else
            server.stop();
        EXPECT_TRUE(waitFor([&] { return log.contains(c.then); })) << log.lines().back();
        backend.reset();
    }
}

// Quitting with the server held still: the wait for the last messages to leave and the wait for
// the client's close are for the same server, and share one deadline (the close's) instead of
// taking one after the other.
TEST(JackLateServerTest, TheQuitsWaitsForAHeldServerShareOneDeadline) {
    JackTestServer server("quit");
    if (!server.whyNot().empty()) GTEST_SKIP() << server.whyNot();
    auto backend = platform::JackMidiBackend::open("Quorbital", server.name());
    ASSERT_TRUE(backend);
    auto out = backend->createVirtualSource("Quorbital Out");
    ASSERT_TRUE(out);
    const std::vector<uint8_t> noteOff = {0x80, 60, 0};
    out->received(midi::MIDIPacketList(0, noteOff.data(), noteOff.size()));
    server.hold();
    const auto quit = std::chrono::steady_clock::now();
    backend->finishSending(1.0);
    out.reset();
    backend.reset();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count();
    server.resume();
    // The close's deadline is 2 s; one after the other they took 3 s.
    EXPECT_LT(took, 2.5);
    // The client left to the server closes once it runs again, before the test ends.
    jack_client_t* witness = server.openClient("witness");
    ASSERT_TRUE(witness);
    EXPECT_TRUE(waitFor([&] { return jack_port_by_name(witness, "Quorbital:Quorbital Out") == nullptr; }));
    jack_client_close(witness);
}

}  // namespace

// Another program that floods the program's MIDI input holds no routing. And the program starts
// while the JACK server it is to use is held still (a machine too busy to run
// it, a debugger on it): OSC routes from the start all the same, no message waits for the server
// while it stays held for seconds and the document's MIDI output is fired meanwhile, and once the
// server runs again the program's ports come up on it and carry MIDI. On a `jackd -d dummy` of the
// test's own; skipped, saying why, where jackd cannot run.

#include "ChildProcess.h"
#include "LoopbackOSC.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "document/QRBManager.h"
#include "document/QuorbitalCore.h"
#include "features/QRBEventSourceManager.h"
#include "midi/outputs/QRBMidiCCEventSource.h"
#include "support/JackTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kWaitTimeout = 20.0;
constexpr double kHeld = 5.5;  // seconds the server stays held (or floods) while the probe sends
// A flood may hold routing for a share of its messages a turn; the rest of the bound is a loaded
// machine's preemption.
constexpr double kShareWait = 0.5;

// The probe's document with "/synth/cutoff" on controller 74 of channel 1: MIDI out, and its input
// taken in.
void addCutoff(const QRBManagerPtr& manager) {
    auto cutoff = QRBContext::create(std::string("/synth/cutoff"), manager);
    manager->presetManager()->currentPreset()->addObject(cutoff);
    cutoff->setEventSource(QRBEventSourceManager::sharedInstance().fetchMidiCC(74));
    cutoff->setChannel(1);
}

// Another program's MIDI input: counts what arrives.
struct Sink {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<size_t> messages{0};

    bool open(const JackTestServer& server) {
        client = server.openClient("stall-sink");
        if (!client) return false;
        port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &Sink::process, this);
        return port && jack_activate(client) == 0;
    }
    ~Sink() {
        if (client) jack_client_close(client);
    }
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Sink*>(arg);
        self->messages.fetch_add(jack_midi_get_event_count(jack_port_get_buffer(self->port, frames)));
        return 0;
    }
};

// Another program's MIDI output that sends as much as a cycle holds: a controller at every frame.
struct Flood {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<bool> flooding{true};
    std::atomic<size_t> sent{0};

    bool open(const JackTestServer& server) {
        client = server.openClient("stall-flood");
        if (!client) return false;
        port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, &Flood::process, this);
        return port && jack_activate(client) == 0;
    }
    ~Flood() {
        if (client) jack_client_close(client);
    }
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Flood*>(arg);
        void* buffer = jack_port_get_buffer(self->port, frames);
        jack_midi_clear_buffer(buffer);
        if (!self->flooding.load()) return 0;
        size_t written = 0;
        for (jack_nframes_t frame = 0; frame < frames; ++frame) {
            const jack_midi_data_t controller[3] = {0xB0, 74, jack_midi_data_t(frame & 0x7F)};
            if (jack_midi_event_write(buffer, frame, controller, sizeof controller) != 0) break;
            ++written;
        }
        self->sent.fetch_add(written);
        return 0;
    }
};

// Another program floods the program's MIDI input with all a cycle holds, for seconds: the input is
// taken a share a turn, and the probe's messages are routed between.
TEST(StallJack, AProgramFloodingTheMIDIInputHoldsNoRouting) {
    JackTestServer jack("stallflood", 256);
    if (!jack.whyNot().empty()) GTEST_SKIP() << jack.whyNot();
    Flood flood;
    ASSERT_TRUE(flood.open(jack)) << "no client could join the JACK server";

    e2e::ProgramFolder folder;
    e2e::RoutingProbe probe;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string document = probe.writeDocument(folder, port, addCutoff);
    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", document},
                              folder.environment({{"JACK_DEFAULT_SERVER", jack.name()}}));
    ASSERT_TRUE(probe.programRoutes(program, port, kStartTimeout, kWaitTimeout));

    std::string in;
    waitWithDeadline(
        [&] {
            const char** ports = jack_get_ports(flood.client, ":Quorbital In", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
            if (ports && ports[0]) in = ports[0];
            jack_free(ports);
            return !in.empty();
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }, kWaitTimeout);
    ASSERT_FALSE(in.empty()) << program.output();

    probe.start(port);
    ASSERT_EQ(jack_connect(flood.client, jack_port_name(flood.port), in.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(kHeld));
    const e2e::RoutingProbe::Figures figures = probe.stop();
    flood.flooding = false;
    std::printf("MIDI input flooded %.1f s (%zu messages): %s\n", kHeld, flood.sent.load(), figures.describe().c_str());
    EXPECT_GT(flood.sent.load(), 10000u);
    EXPECT_TRUE(figures.heldLessThan(kShareWait)) << program.output();

    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.waitForExit(kWaitTimeout), 0) << program.output();
}

TEST(StallJack, AServerHeldStillAtTheStartHoldsNoRoutingAndMIDIComesWhenItRuns) {
    JackTestServer jack("stall", 256);
    if (!jack.whyNot().empty()) GTEST_SKIP() << jack.whyNot();
    Sink sink;
    ASSERT_TRUE(sink.open(jack)) << "no client could join the JACK server";

    e2e::ProgramFolder folder;
    e2e::RoutingProbe probe;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string document = probe.writeDocument(folder, port, addCutoff);

    // Whatever happens below, the server runs again before it is stopped.
    struct Resume {
        const JackTestServer& server;
        ~Resume() { server.resume(); }
    } resumeOnReturn{jack};
    jack.hold();
    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", document},
                              folder.environment({{"JACK_DEFAULT_SERVER", jack.name()}}));
    ASSERT_TRUE(program.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout))
        << "the program did not route while the JACK server was held:\n"
        << program.output();
    ASSERT_TRUE(probe.waitUntilRouting(port, kWaitTimeout)) << program.output();

    probe.start(port);
    // The document's MIDI output fires all along, while the server is held and after.
    const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHeld);
    while (std::chrono::steady_clock::now() < heldUntil) {
        sendOSC(port, "/synth/cutoff", 0.5f);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    jack.resume();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const e2e::RoutingProbe::Figures figures = probe.stop();
    std::printf("JACK server held %.1f s from the start: %s\n", kHeld, figures.describe().c_str());
    EXPECT_TRUE(figures.heldLessThan(1.0)) << program.output();

    // The program's "Quorbital Out" came up on the server and carries the output's controllers.
    std::string out;
    waitWithDeadline(
        [&] {
            const char** ports =
                jack_get_ports(sink.client, ":Quorbital Out$", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
            if (ports && ports[0]) out = ports[0];
            jack_free(ports);
            return !out.empty();
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }, kWaitTimeout);
    ASSERT_FALSE(out.empty()) << program.output();
    ASSERT_EQ(jack_connect(sink.client, out.c_str(), jack_port_name(sink.port)), 0);
    EXPECT_TRUE(waitWithDeadline([&] { return sink.messages.load() > 0; },
                                 [&] {
                                     sendOSC(port, "/synth/cutoff", 0.25f);
                                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 },
                                 kWaitTimeout))
        << program.output();

    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.waitForExit(kWaitTimeout), 0) << program.output();
}

}  // namespace

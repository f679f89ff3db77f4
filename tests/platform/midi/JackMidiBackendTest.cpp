// The JACK backend against a real server: `jackd -r -d dummy` under a server name of this test's
// own, started for the suite and stopped after it. Where jackd cannot start, the tests skip and
// say why.

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "midi/RecordingReceiver.h"
#include "midi/tarn/TarnMIDIManager.h"
#include "platform/midi/JackMidiBackend.h"
#include "support/JackBurstPlayer.h"
#include "support/JackTestServer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Another program's MIDI input: counts what arrives, clock bytes apart.
struct CountingSink {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<size_t> messages{0};
    std::atomic<size_t> clocks{0};

    bool start(jack_client_t* other) {
        client = other;
        if (!client) return false;
        port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &CountingSink::process, this);
        return port && jack_activate(client) == 0;
    }
    ~CountingSink() {
        if (!client) return;
        jack_deactivate(client);
        jack_client_close(client);
    }
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<CountingSink*>(arg);
        void* buffer = jack_port_get_buffer(self->port, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
            (event.buffer[0] == 0xF8 ? self->clocks : self->messages).fetch_add(1);
        }
        return 0;
    }
};

// A note-off on each channel, as a closing document's last messages.
midi::MIDIPacketList noteOffs() {
    midi::MIDIPacketList list;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        const uint8_t off[3] = {static_cast<uint8_t>(0x80 | channel), 60, 0};
        list.add(0, off, sizeof off);
    }
    return list;
}

class JackMidiBackendTest : public ::testing::Test {
protected:
    // The default period of 1024 frames gives MIDI buffers of 4 KiB: room for the SysEx below.
    static void SetUpTestSuite() { server_ = std::make_unique<JackTestServer>("test"); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (!server_->whyNot().empty()) GTEST_SKIP() << "JACK tests skipped: " << server_->whyNot();
        // A server on a loaded machine now and then refuses a client while it removes the one
        // before; a few tries, a little apart.
        for (int attempt = 0; attempt < 5 && !backend; ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            backend = platform::JackMidiBackend::open("Quorbital", server_->name());
        }
        ASSERT_TRUE(backend) << "no client on the test's server";
        tarn = TarnMIDIManager::create(backend);
        TarnMIDIManager::setShared(tarn);
    }
    void TearDown() override {
        TarnMIDIManager::setShared(nullptr);
        tarn.reset();
        backend.reset();
    }

    // Another program on the same server.
    jack_client_t* openOtherClient(const char* name) { return server_->openClient(name); }

    // Connects two ports as soon as both are there: the backend registers the program's own
    // ports on a thread of its own, a moment after the layer asked.
    static bool connectOnceThere(jack_client_t* client, const std::string& from, const std::string& to) {
        return waitFor([&] {
            const int result = jack_connect(client, from.c_str(), to.c_str());
            return result == 0 || result == EEXIST;
        });
    }

    // Runs the main loop in short slices: input is delivered on it, and other threads' setup
    // changes are posted to it.
    static bool waitFor(const std::function<bool()>& condition) {
        return waitWithDeadline(condition,
                                [] { foundation::RunLoop::main().runMode(foundation::RunLoopMode::Default, 0.01); });
    }

    static inline std::unique_ptr<JackTestServer> server_;
    std::shared_ptr<platform::JackMidiBackend> backend;
    std::shared_ptr<TarnMIDIManager> tarn;
};

TEST_F(JackMidiBackendTest, OurOutputConnectedToOurInputDeliversANoteAndALongSysExUnchanged) {
    auto out = TarnMIDIVirtualSource::create(tarn, "Quorbital Out");
    auto in = TarnMIDIVirtualDestination::create(tarn, "Quorbital In");
    auto receiver = std::make_shared<RecordingReceiver>();
    in->addReceiver(receiver);
    auto sender = std::make_shared<int>(0);
    out->addSender(sender);

    jack_client_t* patchbay = openOtherClient("patchbay");
    ASSERT_TRUE(patchbay);
    const std::string client = backend->clientName();
    ASSERT_TRUE(connectOnceThere(patchbay, client + ":Quorbital Out", client + ":Quorbital In"));

    // A connection takes effect at a later cycle of the server; what was sent before it is gone.
    // Clock bytes are sent until one arrives.
    const std::vector<uint8_t> clock = {0xF8};
    EXPECT_TRUE(waitFor([&] {
        out->processMIDIPacketList(midi::MIDIPacketList(0, clock.data(), clock.size()), nullptr);
        return !receiver->received().empty();
    }));
    auto withoutClock = [&] {
        std::vector<std::vector<uint8_t>> packets;
        for (const auto& packet : receiver->received())
            if (packet != clock) packets.push_back(packet);
        return packets;
    };

    const std::vector<uint8_t> note = {0x90, 0x3C, 0x64};
    std::vector<uint8_t> sysex(1000);
    sysex.front() = 0xF0;
    for (size_t i = 1; i + 1 < sysex.size(); ++i) sysex[i] = static_cast<uint8_t>(i & 0x7F);
    sysex.back() = 0xF7;
    EXPECT_TRUE(out->processMIDIPacketList(midi::MIDIPacketList(0, note.data(), note.size()), nullptr));
    EXPECT_TRUE(out->processMIDIPacketList(midi::MIDIPacketList(0, sysex.data(), sysex.size()), nullptr));

    EXPECT_TRUE(waitFor([&] { return withoutClock().size() >= 2; }));
    EXPECT_EQ(withoutClock(), (std::vector<std::vector<uint8_t>>{note, sysex}));
    jack_client_close(patchbay);
    in->removeReceiver(receiver.get());
    out->removeSender(sender.get());
}

// The end of the process waits for its last messages (notes released on the way out): once
// finishSending returns, another program has read all of them, though a cycle of the server is
// far longer than sending takes.
TEST_F(JackMidiBackendTest, FinishSendingReturnsOnceAnotherProgramHasReadWhatWasSent) {
    CountingSink sink;
    ASSERT_TRUE(sink.start(openOtherClient("sink")));
    auto out = TarnMIDIVirtualSource::create(tarn, "Quorbital Out");
    auto sender = std::make_shared<int>(0);
    out->addSender(sender);
    const std::string ours = backend->clientName() + ":Quorbital Out";
    ASSERT_TRUE(connectOnceThere(sink.client, ours, jack_port_name(sink.port)));
    // The connection takes effect at a later cycle: clock bytes until one arrives.
    const std::vector<uint8_t> clock = {0xF8};
    ASSERT_TRUE(waitFor([&] {
        out->processMIDIPacketList(midi::MIDIPacketList(0, clock.data(), clock.size()), nullptr);
        return sink.clocks.load() > 0;
    }));

    ASSERT_TRUE(out->processMIDIPacketList(noteOffs(), nullptr));
    backend->finishSending(10.0);
    EXPECT_EQ(sink.messages.load(), 16u);
    out->removeSender(sender.get());
}

// A connection to another program's input is let go of right after its last messages (a
// document closing releases its notes, then leaves the destination): they arrive, once each.
TEST_F(JackMidiBackendTest, AConnectionLetGoOfRightAfterSendingDeliversItsLastMessagesOnce) {
    CountingSink sink;
    ASSERT_TRUE(sink.start(openOtherClient("synth")));
    midi::EndpointRef synth = 0;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& info : backend->destinations())
            if (info.name.find("synth") != std::string::npos) synth = info.ref;
        return synth != 0;
    }));
    auto port = backend->connectDestination("Quorbital to synth", synth);
    ASSERT_TRUE(port);
    const std::vector<uint8_t> clock = {0xF8};
    ASSERT_TRUE(waitFor([&] {
        port->send(midi::MIDIPacketList(0, clock.data(), clock.size()));
        return sink.clocks.load() > 0;
    }));

    ASSERT_TRUE(port->send(noteOffs()));
    port.reset();
    // Until the port is gone from the server (and with it any repetition of its last buffer).
    EXPECT_TRUE(waitFor([&] { return jack_port_connected(sink.port) == 0; }));
    EXPECT_EQ(sink.messages.load(), 16u);
}

// A port shows what other programs connected it to; the program's own ports (its connection to the
// port, its virtual endpoints) are left out. A connection made or undone is a setup change.
TEST_F(JackMidiBackendTest, EndpointsNameWhatTheyAreConnectedTo) {
    jack_client_t* keys = openOtherClient("keys");
    jack_client_t* synth = openOtherClient("synth");
    ASSERT_TRUE(keys && synth);
    ASSERT_TRUE(jack_port_register(keys, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    ASSERT_TRUE(jack_port_register(synth, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0));
    // Active clients with a process callback, as real programs are: the server otherwise waits out
    // its client timeout on every graph change.
    const JackProcessCallback idle = [](jack_nframes_t, void*) { return 0; };
    jack_set_process_callback(keys, idle, nullptr);
    jack_set_process_callback(synth, idle, nullptr);
    ASSERT_EQ(jack_activate(keys), 0);
    ASSERT_EQ(jack_activate(synth), 0);
    auto connectedNamesOf = [&](const std::vector<midi::EndpointInfo>& list, const std::string& name) {
        for (const auto& info : list)
            if (info.name == name) return info.connectedNames;
        return std::string("(not listed)");
    };
    ASSERT_TRUE(waitFor([&] { return connectedNamesOf(backend->sources(), "keys out") == ""; }));

    ASSERT_EQ(jack_connect(keys, "keys:out", "synth:in"), 0);
    EXPECT_TRUE(waitFor([&] { return connectedNamesOf(backend->sources(), "keys out") == "synth in"; }));
    EXPECT_EQ(connectedNamesOf(backend->destinations(), "synth in"), "keys out");

    // The layer's endpoint for the keyboard shows it too, once the change is announced, and keeps
    // showing it while the program listens to the keyboard through a port of its own.
    TarnMIDIEndpointPtr source;
    ASSERT_TRUE(waitFor([&] {
        tarn->updateRealSources();
        for (const auto& e : tarn->realSources())
            if (e->name() == "keys out") source = e;
        return source && source->displayName() == "synth in";
    }));
    auto receiver = std::make_shared<RecordingReceiver>();
    source->addReceiver(receiver);
    ASSERT_TRUE(source->ioIsRunning());
    auto in = TarnMIDIVirtualDestination::create(tarn, "Quorbital In");
    const std::string ours = backend->clientName() + ":Quorbital In";
    ASSERT_TRUE(connectOnceThere(keys, "keys:out", ours));
    // Seen once our destination shows the keyboard.
    const std::string ourName = backend->clientName() + " Quorbital In";
    EXPECT_TRUE(waitFor([&] { return connectedNamesOf(backend->destinations(), ourName) == "keys out"; }));
    EXPECT_EQ(connectedNamesOf(backend->sources(), "keys out"), "synth in");

    ASSERT_EQ(jack_disconnect(keys, "keys:out", "synth:in"), 0);
    EXPECT_TRUE(waitFor([&] {
        tarn->updateRealSources();
        return source->displayName() == "keys out";
    }));
    source->removeReceiver(receiver.get());
    jack_client_close(keys);
    jack_client_close(synth);
}

TEST_F(JackMidiBackendTest, EveryDocumentGetsAVirtualDestinationThoughTheyStartWithOneName) {
    auto first = TarnMIDIVirtualDestination::create(tarn, "Quorbital In");
    auto second = TarnMIDIVirtualDestination::create(tarn, "Quorbital In");
    EXPECT_NE(first->midiEndpointRef(), 0u);
    EXPECT_NE(second->midiEndpointRef(), 0u);
    EXPECT_NE(first->midiEndpointRef(), second->midiEndpointRef());
    EXPECT_TRUE(second->setName("Quorbital In (8001)"));
    const std::string client = backend->clientName();
    jack_client_t* patchbay = openOtherClient("lookup");
    ASSERT_TRUE(patchbay);
    // The server renames it on the backend's thread.
    EXPECT_TRUE(waitFor([&] { return jack_port_by_name(patchbay, (client + ":Quorbital In (8001)").c_str()); }));
    jack_client_close(patchbay);
}

TEST_F(JackMidiBackendTest, PortOfAnotherClientAppearsAsASourceAndGoesOfflineWhenTheClientCloses) {
    auto listed = [&](bool onlineOnly) -> std::shared_ptr<TarnMIDIRealSource> {
        for (const auto& source : onlineOnly ? tarn->realSourcesOnlineOrInUse() : tarn->realSources())
            if (source->name() == "keys out") return source;
        return nullptr;
    };
    EXPECT_FALSE(listed(false));
    jack_client_t* keys = openOtherClient("keys");
    ASSERT_TRUE(keys);
    ASSERT_TRUE(jack_port_register(keys, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    ASSERT_EQ(jack_activate(keys), 0);
    EXPECT_TRUE(waitFor([&] { return listed(true) != nullptr; }));
    auto source = listed(true);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->uniqueID(), midi::MidiBackend::stableUniqueID("keys", "out"));
    // Our own ports are not among the machine's.
    for (const auto& s : tarn->realSources())
        EXPECT_EQ(s->name().rfind("Quorbital", 0), std::string::npos) << s->name();

    jack_client_close(keys);
    EXPECT_TRUE(waitFor([&] { return listed(true) == nullptr; }));
    EXPECT_EQ(listed(false), source);
    EXPECT_TRUE(source->isOffline());
}

TEST_F(JackMidiBackendTest, SourceOfAnotherClientReachesTheReceiversOfItsRealSource) {
    struct Player {
        jack_port_t* port = nullptr;
        std::atomic<bool> playing{false};
    } player;
    jack_client_t* keys = openOtherClient("player");
    ASSERT_TRUE(keys);
    player.port = jack_port_register(keys, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(
        keys,
        [](jack_nframes_t frames, void* arg) -> int {
            auto* p = static_cast<Player*>(arg);
            void* buffer = jack_port_get_buffer(p->port, frames);
            jack_midi_clear_buffer(buffer);
            if (p->playing.load()) {
                const jack_midi_data_t bytes[3] = {0xB0, 0x07, 0x40};
                jack_midi_event_write(buffer, 0, bytes, 3);
            }
            return 0;
        },
        &player);
    ASSERT_EQ(jack_activate(keys), 0);
    std::shared_ptr<TarnMIDIRealSource> source;
    EXPECT_TRUE(waitFor([&] {
        for (const auto& s : tarn->realSources())
            if (s->name() == "player out" && s->isOnline()) source = s;
        return source != nullptr;
    }));
    ASSERT_TRUE(source);
    auto receiver = std::make_shared<RecordingReceiver>();
    source->addReceiver(receiver);
    EXPECT_TRUE(source->ioIsRunning());
    // It plays every cycle: the first cycles after the connection was made may not carry it yet.
    player.playing = true;
    EXPECT_TRUE(waitFor([&] { return !receiver->received().empty(); }));
    player.playing = false;
    for (const auto& packet : receiver->received()) EXPECT_EQ(packet, (std::vector<uint8_t>{0xB0, 0x07, 0x40}));
    source->removeReceiver(receiver.get());
    jack_deactivate(keys);
    jack_client_close(keys);
}

// Many messages a cycle, cycle after cycle: the callback writes each into the ring while the
// main loop takes them out on its own thread, and none may be cut or reordered on the way. A cycle
// the server reports late (an xrun) may take that cycle's messages with it, whoever plays them:
// the notes must then still arrive whole and in order, and all of them only when none was late.
TEST_F(JackMidiBackendTest, BurstsOfNotesFromAnotherClientArriveWholeAndInOrder) {
    constexpr uint32_t kPerCycle = 64, kTotal = 8192;  // a sequence number of 14 bits in each note
    jacktest::BurstPlayer player(kPerCycle, kTotal, {0xB0, 0x07, 0x40});
    jack_client_t* keys = openOtherClient("burst");
    ASSERT_TRUE(keys);
    ASSERT_TRUE(player.attach(keys));
    std::shared_ptr<TarnMIDIRealSource> source;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& s : tarn->realSources())
            if (s->name() == "burst out" && s->isOnline()) source = s;
        return source != nullptr;
    }));
    auto receiver = std::make_shared<RecordingReceiver>();
    source->addReceiver(receiver);
    // The connection carries messages from a later cycle on.
    EXPECT_TRUE(waitFor([&] { return !receiver->received().empty(); }));
    const uint32_t xrunsBefore = player.xruns();
    player.play();

    const auto notes = [&] {
        std::vector<std::vector<uint8_t>> found;
        for (auto& packet : receiver->received())
            if (!packet.empty() && packet[0] != 0xB0) found.push_back(std::move(packet));
        return found;
    };
    const auto lastArrived = [&] {
        const auto found = notes();
        return !found.empty() && found.back() == std::vector<uint8_t>{0x90, (kTotal - 1) >> 7, (kTotal - 1) & 0x7F};
    };
    EXPECT_TRUE(waitFor([&] { return notes().size() >= kTotal || (player.sent() == kTotal && lastArrived()); }));
    const bool late = player.xruns() != xrunsBefore;
    const auto received = notes();
    // Whole and in order, always: every message is a note of the sequence, later than the one
    // before it. Only when the server reported late cycles may a cycle come again: the server
    // then reads a late player's previous buffer once more, whoever the reader is.
    int64_t previous = -1;
    size_t repeated = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i].size(), 3u) << "message " << i;
        ASSERT_EQ(received[i][0], 0x90) << "message " << i;
        const int64_t sequence = (received[i][1] << 7) | received[i][2];
        if (late && sequence <= previous && sequence > previous - int64_t(2 * kPerCycle)) {
            ++repeated;
            continue;
        }
        ASSERT_GT(sequence, previous) << "message " << i;
        previous = sequence;
    }
    if (late)
        std::cout << "The server reported late cycles: " << received.size() - repeated << " of " << kTotal
                  << " notes arrived, " << repeated << " again.\n";
    else
        EXPECT_EQ(received.size(), kTotal);
    source->removeReceiver(receiver.get());
    jack_deactivate(keys);
    jack_client_close(keys);
}

// A burst that waited in the input's ring while the main loop was busy elsewhere is routed a
// share at a turn: the other inputs' and sockets' messages are routed between the shares, instead
// of waiting for the whole burst (a second and more of the sanitizer build's work at 20,000 notes).
TEST_F(JackMidiBackendTest, ABurstThatWaitedIsRoutedAShareAtATurn) {
    foundation::LogCapture log;
    constexpr uint32_t kPerCycle = 64, kTotal = 4096;
    jacktest::BurstPlayer player(kPerCycle, kTotal, {0xB0, 0x07, 0x40});
    jack_client_t* keys = openOtherClient("waited");
    ASSERT_TRUE(keys);
    ASSERT_TRUE(player.attach(keys));
    std::shared_ptr<TarnMIDIRealSource> source;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& s : tarn->realSources())
            if (s->name() == "waited out" && s->isOnline()) source = s;
        return source != nullptr;
    }));
    // The notes of each delivery, counted.
    struct Shares : TarnMIDIReceiver {
        void processMIDIPacketList(const midi::MIDIPacketList& list, TarnMIDIEndpoint&) override {
            size_t notes = 0;
            for (const auto& packet : list)
                if (packet.length > 0 && packet.data[0] == 0x90) ++notes;
            std::lock_guard lock(mutex);
            if (notes > 0) sizes.push_back(notes);
        }
        std::pair<size_t, size_t> totalAndLargest() {
            std::lock_guard lock(mutex);
            size_t total = 0, largest = 0;
            for (size_t n : sizes) total += n, largest = std::max(largest, n);
            return {total, largest};
        }
        std::mutex mutex;
        std::vector<size_t> sizes;
    };
    auto shares = std::make_shared<Shares>();
    source->addReceiver(shares);
    // The main loop is busy elsewhere while the whole burst is played.
    player.play();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.sent() < kTotal && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(player.sent(), kTotal);
    // The server tells the player of late cycles on a thread of its own, after the cycles: the
    // count is read once everything that will come has come.
    const bool whole = waitFor([&] { return shares->totalAndLargest().first >= kTotal; });
    // What our input took from the server all came: its ring lost nothing. A cycle the server did
    // not run our client in takes its notes with it, told as a late cycle or not at all on a
    // loaded machine (seen: 64 of 4,096 with none told).
    EXPECT_FALSE(log.contains("messages lost at the JACK port")) << log.lines().front();
    if (!whole)
        std::cout << "The server handed our input " << shares->totalAndLargest().first << " of the " << kTotal
                  << " notes (late cycles told: " << player.xruns() << ").\n";
    const auto [total, largest] = shares->totalAndLargest();
    EXPECT_GT(total, kTotal / 2);
    EXPECT_LE(largest, 512u) << "one turn routed " << largest << " of the " << total << " notes";
    source->removeReceiver(shares.get());
    jack_deactivate(keys);
    jack_client_close(keys);
}

// The server is held still (a machine too busy to run it, or a debugger on it) while a document
// opens and picks its ports: every call of the layer returns at once, since the backend hands them
// to a thread of its own, and all of them take effect once the server runs again.
TEST_F(JackMidiBackendTest, SetupCallsReturnAtOnceWhileTheServerIsHeldAndTakeEffectWhenItRuns) {
    CountingSink sink;
    ASSERT_TRUE(sink.start(openOtherClient("synth")));
    midi::EndpointRef synth = 0;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& info : backend->destinations())
            if (info.name == "synth in") synth = info.ref;
        return synth != 0;
    }));

    // Held for 3 s, longer than any of the calls could take, so that one that waited shows; a
    // thread of the test's lets it run again whatever the calls do.
    std::thread holder([&] { server_->pause(3.0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = std::chrono::steady_clock::now();
    auto out = backend->createVirtualSource("Held Out");
    auto in = backend->createVirtualDestination("Quorbital In", [](const midi::MIDIPacketList&) {});
    const bool renamed = in && in->setName("Held In (9000)");
    auto toSynth = backend->connectDestination("Quorbital to synth", synth);
    const auto listed = backend->sources().size() + backend->destinations().size();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    holder.join();
    EXPECT_LT(took, 1.0) << "the layer's calls waited for the server held still";
    ASSERT_TRUE(out && in && toSynth);
    EXPECT_TRUE(renamed);
    EXPECT_GT(listed, 0u);

    jack_client_t* patchbay = openOtherClient("patchbay");
    ASSERT_TRUE(patchbay);
    const std::string client = backend->clientName();
    EXPECT_TRUE(waitFor([&] {
        return jack_port_by_name(patchbay, (client + ":Held Out").c_str()) &&
               jack_port_by_name(patchbay, (client + ":Held In (9000)").c_str());
    }));
    jack_client_close(patchbay);
    // The connection to the synthesizer carries from a later cycle on: clock bytes until one
    // arrives.
    const std::vector<uint8_t> clock = {0xF8};
    EXPECT_TRUE(waitFor([&] {
        toSynth->send(midi::MIDIPacketList(0, clock.data(), clock.size()));
        return sink.clocks.load() > 0;
    }));
}

}  // namespace

// The sequence numbers of the cycles around `at`, as first..last (count) each.
static std::string describeCycles(const std::vector<std::vector<std::vector<uint8_t>>>& cycles, size_t at) {
    std::string text;
    for (size_t c = at >= 3 ? at - 3 : 0; c < std::min(cycles.size(), at + 3); ++c) {
        const auto number = [](const std::vector<uint8_t>& note) {
            return note.size() == 3 ? (note[1] << 7) | note[2] : -1;
        };
        text += (c == at ? " [" : " ") + std::to_string(number(cycles[c].front())) + ".." +
                std::to_string(number(cycles[c].back())) + " (" + std::to_string(cycles[c].size()) + ")" +
                (c == at ? "]" : "");
    }
    return text;
}

// A server too busy to keep time (held still now and then while the program sends) makes the
// cycles come late, several at once when it runs again: each message the program hands to its
// output must still reach another program's input at most once, whole and in order. (A cycle the
// receiver itself misses may take that cycle's messages with it, as the burst test above says:
// the server then has the sender overwrite what the receiver never read, whoever sends. And a
// cycle that comes late may hand the receiver a sender's previous buffer once more, a copy of what
// it read the cycle before, or one the late sender is still writing, half old and half new. Our
// output handing a message over twice shows as a message that came again outside such a copy with
// no late cycle told.)
TEST_F(JackMidiBackendTest, OurOutputHandsEachMessageOverOnceWhenTheServerRunsLate) {
    constexpr uint32_t kTotal = 3000;  // a sequence number of 14 bits in each note
    const std::vector<uint8_t> clock = {0xF8};
    struct Sink {
        jack_port_t* port = nullptr;
        std::mutex mutex;  // the test reads while the process thread appends; never contended long
        // The notes each cycle brought (cycles with none are left out), and everything received.
        std::vector<std::vector<std::vector<uint8_t>>> cycles;
        size_t received = 0;
        std::atomic<uint32_t> lateCycles{0};  // as the server reported them
    } sink;
    jack_client_t* synth = openOtherClient("synth");
    ASSERT_TRUE(synth);
    sink.port = jack_port_register(synth, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(
        synth,
        [](jack_nframes_t frames, void* arg) -> int {
            auto* s = static_cast<Sink*>(arg);
            void* buffer = jack_port_get_buffer(s->port, frames);
            std::lock_guard lock(s->mutex);
            std::vector<std::vector<uint8_t>> notes;
            for (uint32_t i = 0, count = jack_midi_get_event_count(buffer); i < count; ++i) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, i) != 0) continue;
                ++s->received;
                if (event.size != 1 || event.buffer[0] != 0xF8)
                    notes.emplace_back(event.buffer, event.buffer + event.size);
            }
            if (!notes.empty()) s->cycles.push_back(std::move(notes));
            return 0;
        },
        &sink);
    jack_set_xrun_callback(
        synth,
        [](void* arg) {
            static_cast<Sink*>(arg)->lateCycles.fetch_add(1);
            return 0;
        },
        &sink);
    ASSERT_EQ(jack_activate(synth), 0);
    auto out = TarnMIDIVirtualSource::create(tarn, "Quorbital Out");
    auto sender = std::make_shared<int>(0);
    out->addSender(sender);
    const std::string client = backend->clientName();
    ASSERT_TRUE(connectOnceThere(synth, client + ":Quorbital Out", "synth:in"));
    const auto send = [&](std::vector<uint8_t> bytes) {
        return out->processMIDIPacketList(midi::MIDIPacketList(0, bytes.data(), bytes.size()), nullptr);
    };
    const std::vector<uint8_t> last = {0x90, (kTotal - 1) >> 7, (kTotal - 1) & 0x7F};
    const auto lastArrived = [&] {
        std::lock_guard lock(sink.mutex);
        return !sink.cycles.empty() && sink.cycles.back().back() == last;
    };
    // The connection carries messages from a later cycle on: clock bytes until one arrives.
    ASSERT_TRUE(waitFor([&] {
        send(clock);
        std::lock_guard lock(sink.mutex);
        return sink.received > 0;
    }));

    // Two notes a millisecond, with the server held still for 30 ms every 150 ms meanwhile.
    std::atomic<bool> sending{true};
    std::thread holder([&] {
        while (sending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            server_->pause(0.03);
        }
    });
    bool allSent = true;
    for (uint32_t n = 0; n < kTotal && allSent; ++n) {
        allSent = send({0x90, static_cast<uint8_t>(n >> 7), static_cast<uint8_t>(n & 0x7F)});
        if (n % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sending = false;
    holder.join();
    waitFor(lastArrived);

    // Each message in order, a buffer handed twice (a copy of the one before) left out.
    int64_t previous = -1;
    size_t notes = 0, replayed = 0;
    std::string again;  // the first message that came again outside such a copy
    {
        std::lock_guard lock(sink.mutex);
        for (size_t c = 0; c < sink.cycles.size() && again.empty(); ++c) {
            const auto& cycle = sink.cycles[c];
            if (c > 0 && cycle == sink.cycles[c - 1]) {
                ++replayed;
                continue;
            }
            for (const auto& note : cycle) {
                const int64_t sequence = note.size() == 3 ? (note[1] << 7) | note[2] : -1;
                if (sequence <= previous) {
                    again = "message " + std::to_string(notes) + " (" + std::to_string(sequence) + " after " +
                            std::to_string(previous) +
                            ") came again or out of order; the cycles around it:" + describeCycles(sink.cycles, c);
                    break;
                }
                previous = sequence;
                ++notes;
            }
        }
    }
    // A cycle the receiver runs while the late sender still writes its buffer may read that buffer
    // half old and half new: the server tells of such late cycles on its notification thread,
    // which a loaded machine runs late. Only a message that came again with no late cycle told is ours.
    if (!again.empty())
        waitWithDeadline([&] { return sink.lateCycles.load() > 0; },
                         [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }, 2.0);
    // The receiver stops before anything is checked: a failed check returns at once.
    jack_deactivate(synth);
    jack_client_close(synth);
    out->removeSender(sender.get());
    ASSERT_TRUE(allSent);
    if (sink.lateCycles.load() == 0)
        EXPECT_TRUE(again.empty()) << again;
    else if (!again.empty())
        std::cout << "In a late cycle (" << sink.lateCycles.load() << " told) the receiver read a buffer the sender "
                  << "was writing: " << again << "\n";
    EXPECT_LE(notes, kTotal);
    if (again.empty() && notes < kTotal)
        std::cout << "Cycles the receiver missed took " << kTotal - notes << " of " << kTotal << " notes with them.\n";
    if (replayed)
        std::cout << "The server handed the receiver " << replayed
                  << " buffers a second time (late cycles reported: " << sink.lateCycles.load() << ").\n";
}

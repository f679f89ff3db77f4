// The quorbital program driving MIDI over JACK: OSC sent to the program's port leaves its
// "Quorbital Out" port as the MIDI bytes its mappings' outputs make, and another JACK client
// receives them. The test runs `jackd -d dummy` under a server name of its own; where jackd cannot
// start, it skips.

#include "ChildProcess.h"
#include "LoopbackOSC.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "features/QRBEventSourceManager.h"
#include "foundation/Format.h"
#include "midi/outputs/QRBMidiCCEventSource.h"
#include "midi/outputs/QRBMidiNoteEventSource.h"
#include "support/JackTestServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

extern char** environ;

namespace {

constexpr double kStartTimeout = 30.0;
// Each wait for the server, the program or the sink; the test's own time-out is 120 s.
constexpr double kWaitTimeout = 20.0;

using Bytes = std::vector<uint8_t>;

// Another program on the server: a MIDI input that keeps what arrives. The process callback only
// copies into storage made beforehand and publishes the count.
class Sink {
public:
    static constexpr size_t kCapacity = 256;

    bool open(const std::string& server) {
        jack_status_t status{};
        client_ = jack_client_open("midi-sink", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (!client_) return false;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Sink::process, this);
        jack_set_xrun_callback(client_, &Sink::xrun, this);
        return port_ && jack_activate(client_) == 0;
    }
    ~Sink() { close(); }
    void close() {
        if (client_) jack_client_close(client_);
        client_ = nullptr;
    }

    std::string portName() const { return jack_port_name(port_); }
    jack_client_t* client() const { return client_; }
    std::vector<Bytes> received() const {
        const size_t n = count_.load(std::memory_order_acquire);
        std::vector<Bytes> messages;
        for (size_t i = 0; i < n; ++i)
            messages.emplace_back(messages_[i].bytes.begin(), messages_[i].bytes.begin() + messages_[i].length);
        return messages;
    }
    size_t count() const { return count_.load(std::memory_order_acquire); }
    // The late cycles the server reported since the sink joined: in such a cycle a client's
    // output may be lost, the program's as any other's.
    unsigned xruns() const { return xruns_.load(std::memory_order_acquire); }

private:
    struct Message {
        std::array<uint8_t, 4> bytes{};
        size_t length = 0;
    };
    static int process(jack_nframes_t frames, void* self) {
        auto* sink = static_cast<Sink*>(self);
        void* buffer = jack_port_get_buffer(sink->port_, frames);
        size_t n = sink->count_.load(std::memory_order_relaxed);
        const uint32_t events = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < events && n < kCapacity; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size > 4) continue;
            Message& m = sink->messages_[n++];
            std::copy(event.buffer, event.buffer + event.size, m.bytes.begin());
            m.length = event.size;
        }
        sink->count_.store(n, std::memory_order_release);
        return 0;
    }
    static int xrun(void* self) {
        static_cast<Sink*>(self)->xruns_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::array<Message, kCapacity> messages_{};
    std::atomic<size_t> count_{0};
    std::atomic<unsigned> xruns_{0};
};

class MidiOutputProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.file("config"));
        std::filesystem::create_directories(dir.file("runtime"));
        // The server's output goes nowhere: a server on a busy machine reports every late cycle,
        // and no one reads it.
        jack = std::make_unique<JackTestServer>("e2e", 256);
        if (!jack->whyNot().empty()) GTEST_SKIP() << jack->whyNot();
        server = jack->name();
        if (!sink.open(server)) GTEST_SKIP() << "no client could join the JACK server";
    }
    void TearDown() override {
        program.reset();
        display.reset();
        sink.close();
        jack.reset();
    }

    // A document on `port` whose mappings drive MIDI outputs.
    std::string writeDocument(long port) {
        QRBDocument document;
        document.makeWindowControllers();
        const QRBManagerPtr& manager = document.oscManager();
        manager->setServerPort(port);
        auto add = [&](const std::string& address, const QRBEventSourcePtr& output, int64_t channel) {
            auto context = QRBContext::create(address, manager);
            manager->presetManager()->currentPreset()->addObject(context);
            context->setEventSource(output);
            context->setChannel(channel);
        };
        add("/synth/cutoff", QRBEventSourceManager::sharedInstance().fetchMidiCC(74), 2);
        add("/synth/bend", std::make_shared<QRBPitchBendEventSource>(), 1);
        add("/synth/key", QRBMidiNoteEventSource::create(60), 1);
        // The tests' own marker: pitch bend on channel 16.
        add("/test/marker", std::make_shared<QRBPitchBendEventSource>(), 16);
        const std::string path = dir.file("midi.qrb3");
        document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveAs);
        document.close();
        return path;
    }

    // Starts the program on the document for `port` and waits until it routes: headless, or in
    // its windows on an X server of the test's own.
    void startProgram(long port, bool windowed = false) {
        const std::string document = writeDocument(port);
        ASSERT_NO_FATAL_FAILURE(launchProgram(document, windowed));
        if (IsSkipped()) return;
        const std::string routing = windowed ? "Routing " + document : "Starting routing...";
        ASSERT_TRUE(program->waitForOutput(routing, kStartTimeout)) << program->output();
    }

    // Starts the program on `document`, headless or in its windows, and returns at once.
    void launchProgram(const std::string& document, bool windowed) {
        std::map<std::string, std::string> environment{{"XDG_CONFIG_HOME", dir.file("config")},
                                                       {"XDG_RUNTIME_DIR", dir.file("runtime")},
                                                       {"JACK_DEFAULT_SERVER", server}};
        if (!windowed) {
            program = std::make_unique<e2e::ChildProcess>(QUORBITAL_PROGRAM,
                                                          std::vector<std::string>{"-headless", document}, environment);
            return;
        }
        // The server writes its display number to its output once it accepts clients.
        const char* xvfb = "/usr/bin/Xvfb";
        if (!std::filesystem::exists(xvfb)) GTEST_SKIP() << "no Xvfb";
        display = std::make_unique<e2e::ChildProcess>(
            xvfb, std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        // Its warnings come on the same output: the number is a complete line of digits alone.
        const auto number = [&]() -> std::optional<std::string> {
            const std::string& all = display->output();
            for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string line = all.substr(start, end - start);
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return line;
            }
            return std::nullopt;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kStartTimeout);
        while (!number() && !display->tryWait(0.05) && std::chrono::steady_clock::now() < deadline) {}
        if (!number()) GTEST_SKIP() << "no X server: " << display->output();
        environment["DISPLAY"] = ":" + *number();
        environment["QT_QPA_PLATFORM"] = "xcb";
        program =
            std::make_unique<e2e::ChildProcess>(QUORBITAL_PROGRAM, std::vector<std::string>{document}, environment);
    }

    // The first port that `client` sees matching `pattern`, looked for until the deadline; empty
    // if none came.
    static std::string waitForPort(jack_client_t* client, const std::string& pattern, unsigned long flags) {
        std::string found;
        waitFor([&] {
            const char** ports = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_MIDI_TYPE, flags);
            if (ports && ports[0]) found = ports[0];
            jack_free(ports);
            return !found.empty();
        });
        return found;
    }

    // Waits for `condition`, polling every 10 ms, until a deadline a loaded machine meets (a
    // sanitizer build among parallel builds may take seconds for a cycle of the server).
    static bool waitFor(const std::function<bool()>& condition, double seconds = kWaitTimeout) {
        return waitWithDeadline(
            condition, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }, seconds);
    }

    // The program's "Quorbital Out" connected to the sink, and carrying: the connection takes
    // effect from a later cycle on, so a controller (cutoff 64) is sent until one arrives.
    void connectProgramToSink(long port) {
        const std::string out = waitForPort(sink.client(), ":Quorbital Out$", JackPortIsOutput);
        ASSERT_FALSE(out.empty()) << program->output();
        ASSERT_EQ(jack_connect(sink.client(), out.c_str(), sink.portName().c_str()), 0);
        int sent = 0;
        const bool carries = waitWithDeadline([&] { return sink.count() > 0; },
                                              [&] {
                                                  if (sent++ % 5 == 0) sendOSC(port, "/synth/cutoff", 0.5f);
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                              },
                                              kWaitTimeout);
        ASSERT_TRUE(carries) << program->output();
    }

    static bool isMarker(const Bytes& m) { return !m.empty() && m[0] == 0xEF; }

    // Sends a marker until one sent in this call arrives after message `from`, and answers the
    // other messages that arrived between: the program sends in the order it receives and the
    // server keeps the order, so once the marker is there, everything before it that will ever
    // arrive has. Left out: the controllers of connectProgramToSink still under way and markers
    // of earlier calls (markers arrive in the order sent, so the first markersSent_ to arrive are
    // the earlier calls'; where a late cycle lost one, this call's first is taken for an earlier
    // one and the next is waited for). None when no marker came before the deadline.
    std::optional<std::vector<Bytes>> receivedUpToMarker(long port, size_t from) {
        const size_t earlierMarkers = markersSent_;
        std::optional<std::vector<Bytes>> answer;
        waitWithDeadline(
            [&] {
                const std::vector<Bytes> all = sink.received();
                std::vector<Bytes> between;
                size_t markers = 0;
                for (size_t i = 0; i < all.size(); ++i) {
                    if (isMarker(all[i])) {
                        if (markers++ >= earlierMarkers && i >= from) {
                            answer = between;
                            return true;
                        }
                        continue;
                    }
                    if (i < from || (between.empty() && all[i] == Bytes{0xB1, 74, 64})) continue;
                    between.push_back(all[i]);
                }
                return false;
            },
            [&] {
                // Two values in turn, so that no output may take a marker for a repeat.
                sendOSC(port, "/test/marker", markersSent_++ % 2 ? 0.75f : 0.25f);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            },
            kWaitTimeout);
        return answer;
    }

    // `received` is `expected` in order, with nothing else and nothing mangled; messages may be
    // missing only when the server reported a late cycle since `xrunsBefore`.
    void expectInOrder(const std::vector<Bytes>& received, const std::vector<Bytes>& expected, unsigned xrunsBefore) {
        size_t next = 0;
        for (const Bytes& message : received) {
            while (next < expected.size() && expected[next] != message) ++next;
            ASSERT_LT(next, expected.size()) << "a message out of order or not sent: " << hex(message) << "in " << [&] {
                std::string all;
                for (const Bytes& m : received) all += hex(m) + "| ";
                return all;
            }();
            ++next;
        }
        if (sink.xruns() == xrunsBefore) {
            EXPECT_EQ(received, expected) << "lost without a late cycle";
        } else
            std::printf("The server reported %u late cycles: %zu of %zu messages arrived.\n",
                        sink.xruns() - xrunsBefore, received.size(), expected.size());
    }

    static std::string hex(const Bytes& message) {
        std::string text;
        for (uint8_t b : message) text += foundation::format("%02X ", b);
        return text;
    }

    testsupport::TempDir dir;
    std::string server;
    std::unique_ptr<JackTestServer> jack;
    Sink sink;
    std::unique_ptr<e2e::ChildProcess> program;
    size_t markersSent_ = 0;
    std::unique_ptr<e2e::ChildProcess> display;
};

TEST_F(MidiOutputProgramTest, OSCToTheProgramsPortReachesAnotherClientAsMIDI) {
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(startProgram(port));

    ASSERT_NO_FATAL_FAILURE(connectProgramToSink(port));

    // Sent again where a late cycle lost some of it, so that a whole run is seen where it can be.
    const std::vector<Bytes> expected = {{0xE0, 0x7F, 0x7F}, {0x90, 60, 127}, {0x80, 60, 0}};
    for (int attempt = 0; attempt < 3; ++attempt) {
        const size_t before = sink.count();
        const unsigned xruns = sink.xruns();
        sendOSC(port, "/synth/bend", 1.0f);
        sendOSC(port, "/synth/key", 1.0f);
        sendOSC(port, "/synth/key", 0.0f);
        const std::optional<std::vector<Bytes>> received = receivedUpToMarker(port, before);
        ASSERT_TRUE(received) << program->output();
        ASSERT_NO_FATAL_FAILURE(expectInOrder(*received, expected, xruns));
        if (*received == expected) break;
    }

    program->sendSignal(SIGINT);
    EXPECT_EQ(program->waitForExit(20), 0) << program->output();
}

// However the program is told to quit, a note it holds is released and every channel hears
// all-notes-off before it ends: the quit command, Ctrl-C, a service manager's SIGTERM and a closed
// terminal's SIGHUP.
// The windowed program quits the same way, without a question.
class MidiOutputQuitTest : public MidiOutputProgramTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(MidiOutputQuitTest, EveryWayOfQuittingReleasesTheNotesItHolds) {
    const auto [way, windowed] = GetParam();
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    ASSERT_NO_FATAL_FAILURE(startProgram(port, windowed));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(connectProgramToSink(port));
    // The note, seen held by the sink. A note-on lost in a late cycle is played again.
    const Bytes on{0x90, 60, 127};
    bool held = false;
    for (int attempt = 0; attempt < 5 && !held; ++attempt) {
        const size_t from = sink.count();
        if (attempt > 0) sendOSC(port, "/synth/key", 0.0f);
        sendOSC(port, "/synth/key", 1.0f);
        const std::optional<std::vector<Bytes>> received = receivedUpToMarker(port, from);
        ASSERT_TRUE(received) << program->output();
        held = !received->empty() && received->back() == on;
    }
    ASSERT_TRUE(held) << program->output();
    const size_t before = sink.count();
    const unsigned xruns = sink.xruns();

    if (way == 0)
        sendOSC(port, "/quorbital/quit");
    else
        program->sendSignal(way);
    EXPECT_EQ(program->waitForExit(20), 0) << program->output();

    // The release and all-notes-off on every channel, in the order the program sends them. The
    // last cycles of the program's client reach the sink in the sink's next cycle at the latest.
    std::vector<Bytes> expected;
    for (uint8_t channel = 0; channel < 16; ++channel)
        expected.push_back({static_cast<uint8_t>(0xB0 | channel), 123, 0});
    const auto releases = [](const Bytes& m) { return m == Bytes{0x80, 60, 0} || m == Bytes{0x90, 60, 0}; };
    const auto afterQuit = [&] {
        std::vector<Bytes> all = sink.received();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before));
        std::erase_if(all, isMarker);  // still under way from the wait for the note
        return all;
    };
    waitFor(
        [&] {
            const std::vector<Bytes> after = afterQuit();
            return after.size() >= expected.size() + 1 && std::any_of(after.begin(), after.end(), releases);
        },
        5.0);
    std::vector<Bytes> after = afterQuit();
    const auto release = std::find_if(after.begin(), after.end(), releases);
    if (release != after.end()) {
        after.erase(release);
    } else {
        EXPECT_NE(sink.xruns(), xruns) << "the held note was not released, with no late cycle";
    }
    expectInOrder(after, expected, xruns);
}

// Another program floods the document's MIDI input with every note a cycle holds, more than the
// program can route; a signal still ends it promptly, the input waiting for the main loop being
// bounded.
TEST_F(MidiOutputProgramTest, ASignalEndsTheProgramUnderAFloodOfMIDIInput) {
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    struct Flood {
        jack_port_t* port = nullptr;
        std::atomic<uint32_t> cycles{0};
        static int process(jack_nframes_t frames, void* arg) {
            auto* self = static_cast<Flood*>(arg);
            void* buffer = jack_port_get_buffer(self->port, frames);
            jack_midi_clear_buffer(buffer);
            for (uint32_t i = 0;; ++i) {
                const jack_midi_data_t note[3] = {0x90, static_cast<jack_midi_data_t>(i & 0x7F), 0x40};
                if (jack_midi_event_write(buffer, i * frames / 1024, note, 3) != 0) break;
            }
            self->cycles.fetch_add(1);
            return 0;
        }
    } flood;
    jack_client_t* player = jack->openClient("flood");
    ASSERT_TRUE(player);
    flood.port = jack_port_register(player, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(player, &Flood::process, &flood);
    ASSERT_EQ(jack_activate(player), 0);

    ASSERT_NO_FATAL_FAILURE(startProgram(port));
    const std::string input = ":Quorbital In \\(" + std::to_string(port) + "\\)$";
    const std::string in = waitForPort(player, input, JackPortIsInput);
    ASSERT_FALSE(in.empty()) << program->output();
    ASSERT_EQ(jack_connect(player, jack_port_name(flood.port), in.c_str()), 0);
    // Two seconds of flood before the signal.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    program->sendSignal(SIGTERM);
    EXPECT_EQ(program->waitForExit(10), 0) << program->output();
    jack_deactivate(player);
    jack_client_close(player);
}

// A patchbay connects a keyboard to the document's MIDI input the moment the program lists it, and
// someone is already playing: every controller played from then on is routed, also the first
// ones, while the server runs late (held still now and then, as on a loaded machine). Another
// input connected to the keyboard right after the program's tells what the keyboard played: a
// cycle the server lost for everyone, or one before a connection took effect, is no fault of the
// program. Headless and windowed.
class MidiInputStartTest : public MidiOutputProgramTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MidiInputStartTest, MIDIPlayedAsTheInputAppearsIsRoutedUnderALateServer) {
    constexpr int kValues = 8;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    Receiver device;
    ASSERT_NE(device.port(), 0);
    const std::string document = dir.file("input.qrb3");
    {
        QRBDocument written;
        written.makeWindowControllers();
        const QRBManagerPtr& manager = written.oscManager();
        manager->setServerPort(port);
        manager->oscTargets()[1]->setTargetSpec("127.0.0.1:" + std::to_string(device.port()));
        auto route = std::make_shared<QRBRouteEventSource>();
        route->setTargetIdentifier(1);
        manager->insertObject(route, manager->countOfOscRoutes());
        auto volume = QRBContext::create("/midi/cc7/1", manager);
        manager->presetManager()->currentPreset()->addObject(volume);
        volume->setEventSource(route);
        written.saveToURL(document, kQRBDocumentType, QRBDocument::SaveOperation::SaveAs);
        written.close();
    }

    // The keyboard: volume 1, 2, ... on channel 1, each played by the first cycle after it is due.
    struct Keyboard {
        jack_port_t* port = nullptr;
        std::atomic<int> due{0};
        int played = 0;  // the process thread's
        static int process(jack_nframes_t frames, void* arg) {
            auto* self = static_cast<Keyboard*>(arg);
            void* buffer = jack_port_get_buffer(self->port, frames);
            jack_midi_clear_buffer(buffer);
            for (const int due = self->due.load(); self->played < due; ++self->played) {
                const jack_midi_data_t volume[3] = {0xB0, 7, static_cast<jack_midi_data_t>(self->played + 1)};
                if (jack_midi_event_write(buffer, 0, volume, 3) != 0) break;
            }
            return 0;
        }
    } keyboard;
    jack_client_t* keys = jack->openClient("keyboard");
    ASSERT_TRUE(keys);
    keyboard.port = jack_port_register(keys, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(keys, &Keyboard::process, &keyboard);
    ASSERT_EQ(jack_activate(keys), 0);

    // The server is held still for 30 ms every 150 ms from the program's start to the last value.
    std::atomic<bool> late{true};
    std::atomic<unsigned> pauses{0};
    std::thread holder([&] {
        while (late) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            jack->pause(0.03);
            ++pauses;
        }
    });
    struct StopHolding {
        std::atomic<bool>& late;
        std::thread& holder;
        ~StopHolding() {
            late = false;
            holder.join();
        }
    } stopHolding{late, holder};
    ASSERT_NO_FATAL_FAILURE(launchProgram(document, GetParam()));
    if (IsSkipped()) return;
    std::string input;
    waitWithDeadline(
        [&] {
            const char** ports = jack_get_ports(keys, (":Quorbital In \\(" + std::to_string(port) + "\\)$").c_str(),
                                                JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
            if (ports && ports[0]) input = ports[0];
            jack_free(ports);
            return !input.empty();
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, kStartTimeout);
    ASSERT_FALSE(input.empty()) << program->output();
    ASSERT_EQ(jack_connect(keys, jack_port_name(keyboard.port), input.c_str()), 0);
    // The other input joins just after: the server makes connections take effect in order, so
    // what it hears reached the program's input too.
    ASSERT_EQ(jack_connect(keys, jack_port_name(keyboard.port), sink.portName().c_str()), 0);
    for (int value = 1; value <= kValues; ++value) {
        keyboard.due = value;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    late = false;

    // What the keyboard played, as the other input heard it, and what the program routed.
    std::set<int> played, routed;
    waitFor([&] {
        for (const Bytes& m : sink.received())
            if (m.size() == 3 && m[0] == 0xB0 && m[1] == 7) played.insert(m[2]);
        while (const std::optional<std::string> message = device.receive(0.01)) {
            float value = 0;
            if (std::sscanf(message->c_str(), "/midi/cc7/1 ,f %f", &value) == 1)
                routed.insert(static_cast<int>(std::lround(value * 127.0f)));
        }
        return routed.size() == kValues || (played.size() == kValues && routed == played);
    });
    jack_deactivate(keys);
    jack_client_close(keys);
    ASSERT_FALSE(played.empty()) << "the keyboard's input heard nothing";
    std::vector<int> lost;
    std::set_difference(played.begin(), played.end(), routed.begin(), routed.end(), std::back_inserter(lost));
    // The first value comes as the input appears, long before a window has opened its document:
    // it is routed, whatever the server does. A late cycle in which the program's own client did
    // not run may take that cycle's input from it alone (the server runs without real-time
    // scheduling here, on a loaded machine): a later value is missed only where the server
    // reported late cycles.
    // Each pause makes a late cycle or two. Many more than that say the machine itself kept the
    // server from running its clients, the first cycles too (under a sanitizer on a loaded
    // machine: hundreds in a run of tens of seconds): a cycle lost that way is no fault of the
    // program's either.
    const bool starved = sink.xruns() > 3 * pauses.load();
    if (!starved) {
        EXPECT_TRUE(routed.count(*played.begin())) << "the first value was not routed\n" << program->output();
    }
    if (sink.xruns() == 0) {
        EXPECT_TRUE(lost.empty()) << lost.size() << " of " << played.size()
                                  << " values played were not routed, with no late cycle\n"
                                  << program->output();
    }
    std::printf("%zu of %d values routed; the other input heard %zu, with %u late cycles reported for %u pauses.\n",
                routed.size(), kValues, played.size(), sink.xruns(), pauses.load());

    program->sendSignal(SIGINT);
    EXPECT_EQ(program->waitForExit(20), 0) << program->output();
}

INSTANTIATE_TEST_SUITE_P(Runs, MidiInputStartTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Windowed" : "Headless";
});

INSTANTIATE_TEST_SUITE_P(Ways, MidiOutputQuitTest,
                         ::testing::Combine(::testing::Values(0, SIGINT, SIGTERM, SIGHUP), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             std::string name;
                             switch (std::get<0>(info.param)) {
                             case SIGINT: name = "SIGINT"; break;
                             case SIGTERM: name = "SIGTERM"; break;
                             case SIGHUP: name = "SIGHUP"; break;
                             default: name = "QuitCommand"; break;
                             }
                             // The headless names stay as they were.
                             return std::get<1>(info.param) ? "Windowed" + name : name;
                         });

}  // namespace

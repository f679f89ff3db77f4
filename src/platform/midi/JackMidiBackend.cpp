#include "platform/midi/JackMidiBackend.h"
#include "platform/midi/JackMidiRing.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include "platform/midi/MidiEndpointNames.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <semaphore.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

namespace {

using RingHeader = jackring::Header;

// Room for a few of the largest messages (templates hold up to 65535 bytes).
constexpr size_t kRingSize = 512 * 1024;
// An input's ring is all that holds its messages while the main loop is busy elsewhere (a window
// that paints, a long reload): room for about 110,000 notes, ten seconds at 10,000 a second.
constexpr size_t kInputRingSize = 2 * 1024 * 1024;
constexpr size_t kMaxPorts = 256;
// The messages of one input routed in one turn of the main loop at most: a few milliseconds'
// work, after which what is left waits for the next turn. They go to the handler in lists of
// kPacketsPerList, and no list is begun once the turn has used kInputTimeSlice: a flood whose
// messages cost more to route than usual (a machine that is slow or busy, a document with much to
// do for each) is taken in as many messages as the slice allows, as the OSC servers take theirs.
constexpr size_t kMaxPacketsPerTurn = 256;
constexpr size_t kPacketsPerList = 16;
constexpr auto kInputTimeSlice = std::chrono::milliseconds(2);

uint64_t monotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void silent(const char*) {}

bool peekWholePacket(jack_ringbuffer_t* ring, RingHeader& header) { return jackring::peekWhole(ring, header); }

}  // namespace

// Generation of a port not registered with any client.
constexpr uint64_t kNoGeneration = ~0ull;
// The refs of the program's own endpoints: made when the layer asks for them, before the server
// has registered anything, and never taken for a port of another program (those carry a
// generation below this bit).
constexpr midi::EndpointRef kOwnRefBit = 1ull << 63;

struct PortSlot {
    jack_port_t* port = nullptr;  // the JACK thread's (under the mutex); null until registered
    // The port the process callback uses: set before the slot is put in the callback's table and
    // never cleared, so that a last cycle of a client whose server is going reads a valid value.
    std::atomic<jack_port_t*> cyclePort{nullptr};
    bool input = false;
    // One of the program's own endpoints (not a connection port): registered with every client.
    bool isVirtual = false;
    // The client generation the port is registered in; kNoGeneration while it is not.
    std::atomic<uint64_t> generation{kNoGeneration};
    // Connection ports: the generation they were asked for in (a port of a server gone is never
    // connected on the next one: the layer asks anew), and the full name of the other end.
    uint64_t requestedGeneration = 0;
    std::string connectTo;
    midi::EndpointRef ref = 0;  // what the layer knows it by, kept across reopenings
    // The JACK thread is registering it, outside the mutex.
    bool registering = false;
    // Registration failed in this client (no room, a refused name): not tried again in it.
    uint64_t failedGeneration = kNoGeneration;
    // A rename asked for and not yet made.
    bool renamePending = false;
    // Virtual ports: the other ports connected to it while the server ran, and those still to
    // connect again after the server came back.
    std::vector<std::string> peers;
    std::vector<std::string> restoring;
    jack_ringbuffer_t* ring = nullptr;
    midi::PacketHandler handler;  // inputs
    std::atomic<bool> open{true};
    std::atomic<uint32_t> lost{0};
    size_t tableIndex = kMaxPorts;
    std::string name;      // the port's short name, as asked for (renamed) or as the server made it
    std::string fullName;  // client:port, once registered
    uint64_t retiredAtCycle = 0;
    // A retired output still in the callback's table while its last messages leave (under the
    // mutex), and the cycle by which its ring was seen empty.
    bool draining = false;
    std::optional<uint64_t> emptyAtCycle;

    ~PortSlot() {
        if (ring) jack_ringbuffer_free(ring);
    }
};

struct JackMidiBackend::Impl : std::enable_shared_from_this<Impl> {
    // Only the JACK thread calls the server: opening, activating, registering, connecting,
    // renaming and unregistering ports, listing them, deactivating and closing. Any of these may
    // wait for as long as the server does not answer (a server held still, or one too busy), so
    // the routing thread never makes one: it hands requests over under `mutex`, which the JACK
    // thread never holds across a call to the server, and answers from what the JACK thread last
    // found out (the lists of endpoints, whether a client runs).
    jack_client_t* client = nullptr;  // the JACK thread's
    // The client whose process callback runs, for that callback: set before each activation and
    // never cleared.
    std::atomic<jack_client_t*> cycleClient{nullptr};
    std::string clientName;  // under the mutex once the thread runs
    std::string serverName;
    // Each client opened is a generation: endpoint refs carry it, so that a port of a server gone
    // is never taken for one of the server now running.
    static constexpr unsigned kGenerationShift = 48;
    std::atomic<uint64_t> generation{0};
    bool lossLogged = false;  // JACK thread
    bool everOpened = false;  // JACK thread
    double nextAttempt = 0;   // JACK thread: monotonic seconds of the next try to open a client
    // Seconds between tries to open a client: on a server that went (it is usually back soon),
    // and on one that never ran yet.
    static constexpr double kRetryAfterLoss = 1.0;
    static constexpr double kRetryWithoutServer = 2.0;
    // How often a retired port's ring and cycles are looked at while it waits to go.
    static constexpr double kRetiredLook = 0.05;
    // Made to look for a server that was not there: the client opened at last is said in the log.
    std::atomic<bool> sayWhenFound{false};

    // The answer to the first try to open a client, for open().
    enum class FirstTry { Pending, Opened, Failed };
    std::mutex firstTryMutex;
    std::condition_variable firstTryDone;
    FirstTry firstTry = FirstTry::Pending;
    // open() gave up waiting for it and said so: its answer is said when it comes.
    bool firstTryLate = false;

    // Input goes from the rings straight to the main run loop, which watches this eventfd: the
    // process callback writes to it after a cycle that brought input (a non-blocking write, as
    // RT-safe as posting a semaphore), and the main loop takes the messages out of the rings
    // itself. A message thus costs one thread wake-up between the server and the routing, where a
    // reader thread that posted on to the main loop cost two. Created before the first
    // activation and closed only with this state, after the last client stopped calling back.
    int inputWakeFd = -1;
    foundation::FdWatch inputWatch;
    // Bumped (under the mutex) whenever an input joins or leaves `slots`: the main loop takes a
    // new list of the inputs only then, so that a delivery takes no lock while the setup holds.
    std::atomic<uint64_t> inputsGeneration{1};
    // The main loop's own: the inputs it delivers from, as of `deliveryGeneration`.
    std::vector<std::shared_ptr<PortSlot>> deliveryInputs;
    uint64_t deliveryGeneration = 0;
    midi::MIDIPacketList deliveryList;
    std::vector<char> deliveryBytes;

    // What the process callback walks: published with release, read with acquire.
    std::array<std::atomic<PortSlot*>, kMaxPorts> table{};
    // One past the highest entry ever used: the callback walks no further, so that a cycle
    // costs what the ports a document has cost, not the whole table. It never goes down (an
    // entry freed below it is only a null to skip); raised before the entry is stored.
    std::atomic<size_t> tableEnd{0};
    void useTableEntry(size_t index, PortSlot* slot) {
        if (tableEnd.load(std::memory_order_relaxed) <= index) tableEnd.store(index + 1, std::memory_order_release);
        table[index].store(slot, std::memory_order_release);
    }
    std::atomic<uint64_t> cycles{0};
    std::atomic<uint32_t> maxEventSize{0};
    // No client runs: none opened yet, or its server went away.
    std::atomic<bool> serverGone{true};
    // The current client's server went away (its shutdown came): the client is left alone.
    std::atomic<bool> clientLost{false};

    // The rest is for the threads of ours (main, JACK), never the callback. The JACK thread takes
    // it only between its calls to the server.
    std::mutex mutex;
    std::vector<std::shared_ptr<PortSlot>> slots;
    std::vector<std::shared_ptr<PortSlot>> graveyard;
    std::function<void()> setupChanged;
    unsigned portCounter = 0;
    uint64_t ownRefCounter = 0;
    // The machine's endpoints as the JACK thread last listed them, and the full port name of
    // each ref, for the connections the layer asks for.
    std::vector<midi::EndpointInfo> knownSources;
    std::vector<midi::EndpointInfo> knownDestinations;
    std::map<midi::EndpointRef, std::string> portNames;

    sem_t wake{};
    std::atomic<bool> setupPending{false};
    // Something for the JACK thread: ports to register or rename.
    std::atomic<bool> requestsPending{false};
    std::atomic<bool> stopping{false};
    std::thread thread;
    // Set by the JACK thread as it ends, so that the backend's owner waits for it at most a
    // deadline (it may be held in a call to a server that does not answer).
    std::mutex endMutex;
    std::condition_variable endDone;
    bool ended = false;
    // When the program began to end (the first finishSending): the close that follows is waited
    // for until kEndWait after that, not after it. Both wait for the same server.
    std::atomic<uint64_t> endingSince{0};

    ~Impl() {
        sem_destroy(&wake);
        inputWatch.cancel();
        if (inputWakeFd >= 0) close(inputWakeFd);
    }

    void request() {
        requestsPending = true;
        sem_post(&wake);
    }

    // ---- the real-time side
    static int process(jack_nframes_t frames, void* arg) {
        auto* impl = static_cast<Impl*>(arg);
        bool wrote = false;
        jack_client_t* client = impl->cycleClient.load(std::memory_order_acquire);
        const jack_nframes_t cycleStart = jack_last_frame_time(client);
        const size_t end = impl->tableEnd.load(std::memory_order_acquire);
        for (size_t index = 0; index < end; ++index) {
            PortSlot* slot = impl->table[index].load(std::memory_order_acquire);
            if (!slot) continue;
            void* buffer = jack_port_get_buffer(slot->cyclePort.load(std::memory_order_relaxed), frames);
            if (slot->input) {
                const uint32_t count = jack_midi_get_event_count(buffer);
                for (uint32_t i = 0; i < count; ++i) {
                    jack_midi_event_t event;
                    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
                    if (!jackring::write(slot->ring, jack_frames_to_time(client, cycleStart + event.time) * 1000ull,
                                         event.buffer, static_cast<uint32_t>(event.size))) {
                        slot->lost.fetch_add(1, std::memory_order_relaxed);
                        continue;
                    }
                    wrote = true;
                }
            } else {
                jack_midi_clear_buffer(buffer);
                impl->maxEventSize.store(static_cast<uint32_t>(jack_midi_max_event_size(buffer)),
                                         std::memory_order_relaxed);
                uint32_t dropped = 0;
                jackring::drain(
                    slot->ring, [&](uint32_t length) { return jack_midi_event_reserve(buffer, 0, length); }, dropped);
                if (dropped) slot->lost.fetch_add(dropped, std::memory_order_relaxed);
            }
        }
        impl->cycles.fetch_add(1, std::memory_order_release);
        if (wrote) {
            // EAGAIN only when the count is near its limit: the main loop is woken anyway.
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(impl->inputWakeFd, &one, sizeof one);
        }
        return 0;
    }

    // ---- JACK's notification thread: only flags and wakes the reader.
    void noteSetupChange() {
        setupPending = true;
        sem_post(&wake);
    }
    static void portRegistered(jack_port_id_t, int, void* arg) { static_cast<Impl*>(arg)->noteSetupChange(); }
    static void clientRegistered(const char*, int, void* arg) { static_cast<Impl*>(arg)->noteSetupChange(); }
    static void portRenamed(jack_port_id_t, const char*, const char*, void* arg) {
        static_cast<Impl*>(arg)->noteSetupChange();
    }
    // A connection made or undone changes the display names of both ends.
    static void portConnected(jack_port_id_t, jack_port_id_t, int, void* arg) {
        static_cast<Impl*>(arg)->noteSetupChange();
    }
    // A client's ports are listed once it is active, which no registration announces; the graph
    // is reordered then.
    static int graphReordered(void* arg) {
        static_cast<Impl*>(arg)->noteSetupChange();
        return 0;
    }
    static void shutdown(void* arg) {
        auto* impl = static_cast<Impl*>(arg);
        impl->clientLost = true;
        impl->serverGone = true;
        impl->noteSetupChange();
    }

    // ---- input, on the main run loop: each input's messages of the cycles since the last
    // delivery go to its handler as one packet list, in the order they came.
    void deliverInput() {
        // The wake-up is taken before the rings are read: a cycle that writes after this read
        // wakes the loop again, so no message waits for a cycle that brings nothing.
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(inputWakeFd, &count, sizeof count);
        const uint64_t generation = inputsGeneration.load(std::memory_order_acquire);
        if (generation != deliveryGeneration) {
            std::lock_guard lock(mutex);
            deliveryInputs.clear();
            for (const auto& slot : slots)
                if (slot->input && slot->handler) deliveryInputs.push_back(slot);
            deliveryGeneration = inputsGeneration.load(std::memory_order_relaxed);
        }
        // A handler may let go of ports, or of the backend (the list is walked on a copy of
        // the references, which keeps each slot's ring alive until it is done with).
        const std::vector<std::shared_ptr<PortSlot>> inputs = deliveryInputs;
        bool more = false;
        for (const auto& slot : inputs) {
            // A list still in use further up (a handler that ran the loop again) is not reused.
            midi::MIDIPacketList local;
            midi::MIDIPacketList& list = deliveryDepth == 0 ? deliveryList : local;
            ++deliveryDepth;
            const auto start = std::chrono::steady_clock::now();
            for (size_t taken = 0; slot->open;) {
                list.clear();
                RingHeader header;
                while (list.count() < kPacketsPerList && taken < kMaxPacketsPerTurn &&
                       peekWholePacket(slot->ring, header)) {
                    jack_ringbuffer_read_advance(slot->ring, sizeof header);
                    deliveryBytes.resize(header.length);
                    jack_ringbuffer_read(slot->ring, deliveryBytes.data(), header.length);
                    list.add(header.timeStamp ? header.timeStamp : monotonicNanoseconds(),
                             reinterpret_cast<const uint8_t*>(deliveryBytes.data()), header.length);
                    ++taken;
                }
                if (list.empty()) break;
                slot->handler(list);
                // A burst (a full ring after the loop was held) is routed a share at a turn, so
                // that the messages of the other inputs and sockets are routed between.
                if (peekWholePacket(slot->ring, header) &&
                    (taken >= kMaxPacketsPerTurn || std::chrono::steady_clock::now() - start >= kInputTimeSlice)) {
                    more = true;
                    break;
                }
            }
            --deliveryDepth;
            // The callback found the ring full: the main loop fell behind the server.
            if (const uint32_t lost = slot->lost.exchange(0, std::memory_order_relaxed))
                foundation::logOfKind("jack-input-ring-full",
                                      foundation::format("MIDI input: %u messages lost at the JACK port \"%s\": "
                                                         "the program fell behind the input",
                                                         lost, slot->name.c_str()));
        }
        if (more) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(inputWakeFd, &one, sizeof one);
        }
    }
    int deliveryDepth = 0;  // the main loop's: deliveries under way (a handler may run the loop)

    // ---- the JACK thread: every call to the server, a server that goes and comes back (or
    // comes only later), setup changes and retired ports
    void run() {
        while (!stopping) {
            waitForWork();
            if (stopping) break;
            // (serverGone first: the backend's owner sets it only after `stopping`.)
            if (serverGone && client && !stopping) leaveServer();
            if (!client && !tryOpen()) continue;
            if (stopping) break;
            registerRequested();
            buryRetired();
            if (setupPending.exchange(false)) {
                followConnections();
                refreshLists();
                announce();
            }
        }
        // The owner may have stopped waiting for this (a server that does not answer holds the
        // calls below): what remains of the client is left to the end of the process then.
        if (client && !clientLost) {
            jack_deactivate(client);
            jack_client_close(client);
        }
        client = nullptr;
        std::lock_guard lock(endMutex);
        ended = true;
        endDone.notify_all();
    }

    // Sleeps until a request, a setup change or the end posts `wake`, or until what only time
    // brings: the next try to open a client, or the cycles a retired port waits for. An idle
    // program with a server, or with its setup done, does not wake up on its own.
    void waitForWork() {
        double seconds = -1;  // until woken
        if (!client) {
            seconds = std::max(0.0, nextAttempt - monotonicSeconds());
        } else {
            std::lock_guard lock(mutex);
            if (!graveyard.empty()) seconds = kRetiredLook;
        }
        if (seconds < 0) {
            while (sem_wait(&wake) != 0 && errno == EINTR) {}
            return;
        }
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        const auto nanoseconds = static_cast<int64_t>(seconds * 1e9) + until.tv_nsec;
        until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
        until.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
        while (sem_timedwait(&wake, &until) != 0 && errno == EINTR) {}
    }

    void announce() {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex);
            callback = setupChanged;
        }
        if (callback) callback();
    }

    void answerFirstTry(FirstTry answer) {
        std::lock_guard lock(firstTryMutex);
        if (firstTry != FirstTry::Pending) return;
        firstTry = answer;
        firstTryDone.notify_all();
        // A client opened late says so as a server found later does (sayWhenFound).
        if (firstTryLate && answer == FirstTry::Failed) {
            foundation::log(std::string("MIDI is off: ") + kNoServerAnsweredReason);
            midi::MidiBackend::setOffReason(kNoServerAnsweredReason);
        }
    }

    // Registers `name`, or the name with a number when another port of the client has it (every
    // document has a "Quorbital In" until its port names it).
    jack_port_t* registerPort(const std::string& name, bool input) {
        const auto flags = input ? JackPortIsInput : JackPortIsOutput;
        jack_port_t* port = jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        for (int n = 2; !port && n < 100 && !stopping; ++n)
            port =
                jack_port_register(client, (name + " " + std::to_string(n)).c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        return port;
    }

    // A free entry of the callback's table, or kMaxPorts. With the mutex held.
    size_t freeTableEntry() const {
        for (size_t i = 0; i < kMaxPorts; ++i)
            if (!table[i].load(std::memory_order_relaxed)) return i;
        return kMaxPorts;
    }

    // Puts a port just registered into the slot and the callback's table. With the mutex held.
    // NO when the slot was let go of meanwhile (it is in the graveyard, which unregisters the
    // port) or the table is full.
    bool takePort(PortSlot& slot, jack_port_t* port, const std::string& shortName, const std::string& fullName,
                  uint64_t clientGeneration) {
        slot.registering = false;
        slot.port = port;
        // A rename asked for meanwhile is made next.
        if (!slot.renamePending) slot.name = shortName;
        slot.fullName = fullName;
        if (!slot.open) return false;
        const size_t index = freeTableEntry();
        if (index == kMaxPorts) {
            slot.failedGeneration = clientGeneration;
            return false;
        }
        slot.cyclePort.store(port, std::memory_order_relaxed);
        slot.tableIndex = index;
        useTableEntry(index, &slot);
        return true;
    }

    // Ports the layer asked for since the last pass: registered, connected and put in the
    // callback's table, outside the mutex; and the renames asked for.
    void registerRequested() {
        if (!requestsPending.exchange(false)) return;
        const uint64_t current = generation.load();
        struct Wanted {
            std::shared_ptr<PortSlot> slot;
            std::string name;
            bool input;
            std::string connectTo;
            jack_port_t* port = nullptr;
        };
        std::vector<Wanted> wanted, renames;
        {
            std::lock_guard lock(mutex);
            for (const auto& slot : slots) {
                if (slot->generation.load() == current) {
                    if (slot->renamePending && slot->port)
                        renames.push_back({slot, slot->name, slot->input, {}, slot->port});
                    slot->renamePending = false;
                    continue;
                }
                // A connection asked for on a server gone: the layer asks anew on this one.
                if (slot->failedGeneration == current || (!slot->isVirtual && slot->requestedGeneration != current))
                    continue;
                slot->registering = true;
                slot->renamePending = false;
                wanted.push_back({slot, slot->name, slot->input, slot->connectTo});
            }
        }
        for (auto& w : wanted) {
            jack_port_t* port = stopping ? nullptr : registerPort(w.name, w.input);
            const std::string shortName = port ? jack_port_short_name(port) : w.name;
            const std::string fullName = port ? jack_port_name(port) : std::string();
            bool taken = false;
            {
                std::lock_guard lock(mutex);
                if (!port) {
                    w.slot->registering = false;
                    w.slot->failedGeneration = current;
                } else {
                    taken = takePort(*w.slot, port, shortName, fullName, current);
                    // An input reads from its first cycle on; an output carries what it is handed
                    // once it is connected (below).
                    if (taken && (w.input || w.connectTo.empty())) w.slot->generation = current;
                }
            }
            if (!port) {
                foundation::logf("MIDI: the JACK server refused the port \"%s\".", w.name.c_str());
                continue;
            }
            if (!taken) continue;
            if (!w.connectTo.empty()) {
                const int result = w.input ? jack_connect(client, w.connectTo.c_str(), fullName.c_str())
                                           : jack_connect(client, fullName.c_str(), w.connectTo.c_str());
                if (result != 0 && result != EEXIST)
                    foundation::logf("MIDI: the JACK server did not connect \"%s\" to \"%s\".", fullName.c_str(),
                                     w.connectTo.c_str());
                std::lock_guard lock(mutex);
                if (w.slot->open) w.slot->generation = current;
            }
        }
        for (auto& r : renames) {
            if (jack_port_rename(client, r.port, r.name.c_str()) != 0) {
                foundation::logf("MIDI: the JACK server did not rename the port \"%s\".", r.name.c_str());
                continue;
            }
            const std::string shortName = jack_port_short_name(r.port);
            const std::string fullName = jack_port_name(r.port);
            std::lock_guard lock(mutex);
            if (r.slot->port != r.port) continue;
            r.slot->fullName = fullName;
            if (!r.slot->renamePending) r.slot->name = shortName;
        }
    }

    // Takes a retired output out of the callback's table once its ring is empty and two cycles
    // more have passed: the one that may still be writing its last bytes into the port's buffer,
    // and one that cleared the buffer (a buffer left as it was would be read again by the
    // programs connected, in every cycle until the port goes). Then unregisters the ports taken
    // out of the table once a whole cycle has passed without them (outside the mutex).
    void buryRetired() {
        std::vector<jack_port_t*> unregister;
        {
            std::lock_guard lock(mutex);
            const uint64_t now = cycles.load(std::memory_order_acquire);
            for (const auto& slot : graveyard) {
                if (!slot->draining) continue;
                if (!slot->emptyAtCycle) {
                    if (!serverGone && jack_ringbuffer_read_space(slot->ring) > 0) continue;
                    slot->emptyAtCycle = now;
                }
                if (!serverGone && now < *slot->emptyAtCycle + 2) continue;
                table[slot->tableIndex].store(nullptr, std::memory_order_release);
                slot->tableIndex = kMaxPorts;
                slot->retiredAtCycle = now;
                slot->draining = false;
            }
            auto end = std::remove_if(graveyard.begin(), graveyard.end(), [&](const std::shared_ptr<PortSlot>& slot) {
                if (slot->draining || slot->registering) return false;
                if (!serverGone && slot->port && now < slot->retiredAtCycle + 2) return false;
                if (!serverGone && slot->port) unregister.push_back(slot->port);
                slot->port = nullptr;
                return true;
            });
            graveyard.erase(end, graveyard.end());
        }
        for (jack_port_t* port : unregister) jack_port_unregister(client, port);
    }

    static double monotonicSeconds() { return static_cast<double>(monotonicNanoseconds()) / 1e9; }

    // Every port is without one of the server's, and the process callback sees none (under mutex).
    void forgetPortsLocked() {
        for (auto& entry : table) entry.store(nullptr, std::memory_order_release);
        for (const auto& slot : slots) {
            slot->port = nullptr;
            slot->tableIndex = kMaxPorts;
            slot->generation = kNoGeneration;
        }
    }

    // The server has gone: said once, the client left, every port left without one. The layer
    // hears of it as a setup change: the other programs' endpoints are gone with it.
    void leaveServer() {
        lossLogged = true;
        foundation::log("MIDI: the JACK server stopped; MIDI waits for it to come back.");
        {
            std::lock_guard lock(mutex);
            forgetPortsLocked();
            for (const auto& slot : graveyard) slot->port = nullptr;
            graveyard.clear();
            knownSources.clear();
            knownDestinations.clear();
            portNames.clear();
        }
        // The client is left as it is: libjack's calls on a client whose server went away,
        // closing it among them, may touch what went with the server. What it holds stays
        // allocated, once per loss of the server.
        client = nullptr;
        // The first try a second later: a server being stopped is left to end in peace.
        nextAttempt = monotonicSeconds() + kRetryAfterLoss;
        announce();
    }

    // Tries to open the client on a server: the first time at once, then a while apart, on a
    // server that came back or one that came at last. The program's own ports come as they were
    // (names, and connections from other programs as those reappear); the layer then connects its
    // ports to the endpoints it used, by their IDs and names.
    bool tryOpen() {
        const double now = monotonicSeconds();
        if (now < nextAttempt) return false;
        nextAttempt = now + (everOpened ? kRetryAfterLoss : kRetryWithoutServer);
        std::string name;
        {
            std::lock_guard lock(mutex);
            name = clientName;
        }
        jack_client_t* opened = openClient(name, serverName);
        if (!opened) {
            answerFirstTry(FirstTry::Failed);
            // A server found after this is news worth a line.
            if (!everOpened) sayWhenFound = true;
            return false;
        }
        const uint64_t next = generation.load() + 1;
        struct Wanted {
            std::shared_ptr<PortSlot> slot;
            std::string name;
            bool input;
            jack_port_t* port = nullptr;
            std::string shortName, fullName;
        };
        std::vector<Wanted> wanted;
        {
            std::lock_guard lock(mutex);
            // The server may add a number to the name; a client reopened later asks for that one.
            clientName = jack_get_client_name(opened);
            for (const auto& slot : slots) {
                if (!slot->isVirtual) continue;
                slot->registering = true;
                slot->renamePending = false;
                wanted.push_back({slot, slot->name, slot->input, nullptr, {}, {}});
            }
        }
        client = opened;
        setCallbacks();
        for (auto& w : wanted) {
            w.port = registerPort(w.name, w.input);
            if (!w.port) continue;
            w.shortName = jack_port_short_name(w.port);
            w.fullName = jack_port_name(w.port);
        }
        {
            std::lock_guard lock(mutex);
            for (auto& w : wanted) {
                if (!w.port) {
                    w.slot->registering = false;
                    w.slot->failedGeneration = next;
                    continue;
                }
                if (!takePort(*w.slot, w.port, w.shortName, w.fullName, next)) continue;
                // What was waiting to go out when the server went is from another time. (An input's
                // ring is the main loop's to read: what came before the server went is delivered.
                // No output writes meanwhile: none carries anything while no client runs.)
                if (!w.slot->input) jack_ringbuffer_reset(w.slot->ring);
                w.slot->restoring = w.slot->peers;
                w.slot->generation = next;
            }
            generation = next;
            clientLost = false;
        }
        cycleClient.store(client, std::memory_order_release);
        if (jack_activate(client) != 0) {
            // Gone again already: tried anew a while later.
            std::lock_guard lock(mutex);
            forgetPortsLocked();
            client = nullptr;
            answerFirstTry(FirstTry::Failed);
            return false;
        }
        // A server that went again at once has said so already (clientLost comes first).
        serverGone = false;
        if (clientLost) serverGone = true;
        restoreConnections();
        refreshLists();
        // Whoever waits for the first try now finds the machine's endpoints listed.
        answerFirstTry(FirstTry::Opened);
        if (everOpened)
            foundation::log("MIDI: the JACK server is back; the program's MIDI ports are open again.");
        else if (sayWhenFound)
            foundation::log("MIDI: a JACK server runs now; the program's MIDI ports are open on it.");
        everOpened = true;
        lossLogged = false;
        announce();
        return true;
    }

    // Connects the virtual ports again to the ports they were connected to that exist by now.
    void restoreConnections() {
        struct Restore {
            std::shared_ptr<PortSlot> slot;
            std::string own;
            bool input;
            std::vector<std::string> peers;
            std::vector<std::string> done;
        };
        std::vector<Restore> work;
        {
            std::lock_guard lock(mutex);
            for (const auto& slot : slots)
                if (slot->isVirtual && slot->port && !slot->restoring.empty())
                    work.push_back({slot, slot->fullName, slot->input, slot->restoring, {}});
        }
        if (work.empty()) return;
        for (auto& r : work) {
            for (const auto& peer : r.peers) {
                if (!jack_port_by_name(client, peer.c_str())) continue;
                const int result = r.input ? jack_connect(client, peer.c_str(), r.own.c_str())
                                           : jack_connect(client, r.own.c_str(), peer.c_str());
                if (result == 0 || result == EEXIST) r.done.push_back(peer);
            }
        }
        std::lock_guard lock(mutex);
        for (auto& r : work) {
            auto& restoring = r.slot->restoring;
            restoring.erase(std::remove_if(restoring.begin(), restoring.end(),
                                           [&](const std::string& peer) {
                                               return std::find(r.done.begin(), r.done.end(), peer) != r.done.end();
                                           }),
                            restoring.end());
        }
    }

    // Keeps what each virtual port is connected to, and connects what is still to be restored.
    void followConnections() {
        restoreConnections();
        std::vector<std::pair<std::shared_ptr<PortSlot>, jack_port_t*>> ports;
        {
            std::lock_guard lock(mutex);
            for (const auto& slot : slots)
                if (slot->isVirtual && slot->port) ports.emplace_back(slot, slot->port);
        }
        for (const auto& [slot, port] : ports) {
            std::vector<std::string> connected;
            if (const char** names = jack_port_get_all_connections(client, port)) {
                for (size_t i = 0; names[i]; ++i) connected.emplace_back(names[i]);
                jack_free(names);
            }
            std::lock_guard lock(mutex);
            if (slot->port != port) continue;
            std::vector<std::string> peers = slot->restoring;
            for (auto& name : connected)
                if (std::find(peers.begin(), peers.end(), name) == peers.end()) peers.push_back(std::move(name));
            slot->peers = std::move(peers);
        }
    }

    // Lists the machine's MIDI ports for the layer, in the server's order: the program's virtual
    // ports by the refs the layer knows them by, its connection ports not at all.
    void refreshLists() {
        std::map<jack_port_t*, midi::EndpointRef> own;
        {
            std::lock_guard lock(mutex);
            for (const auto& slot : slots)
                if (slot->isVirtual && slot->port && slot->open) own[slot->port] = slot->ref;
        }
        std::vector<midi::EndpointInfo> sources, destinations;
        std::map<midi::EndpointRef, std::string> names;
        const char** all = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
        for (size_t i = 0; all && all[i]; ++i) {
            jack_port_t* port = jack_port_by_name(client, all[i]);
            if (!port) continue;
            midi::EndpointRef ref = 0;
            if (jack_port_is_mine(client, port)) {
                const auto found = own.find(port);
                if (found == own.end()) continue;
                ref = found->second;
            } else {
                ref = refOf(port);
            }
            const std::string full = all[i];
            const size_t colon = full.find(':');
            const std::string clientPart = colon == std::string::npos ? std::string() : full.substr(0, colon);
            const std::string portPart = colon == std::string::npos ? full : full.substr(colon + 1);
            midi::EndpointInfo info;
            info.ref = ref;
            info.uniqueID = stableUniqueID(clientPart, portPart);
            info.name = midiEndpointName(clientPart, portPart);
            info.connectedNames = connectedNames(port);
            const int flags = jack_port_flags(port);
            if (flags & JackPortIsOutput) sources.push_back(std::move(info));
            if (flags & JackPortIsInput) destinations.push_back(std::move(info));
            names[ref] = full;
        }
        if (all) jack_free(all);
        std::lock_guard lock(mutex);
        knownSources = std::move(sources);
        knownDestinations = std::move(destinations);
        portNames = std::move(names);
    }

    // What the port is connected to, without the program's own ports.
    std::string connectedNames(jack_port_t* port) {
        const char** peers = jack_port_get_all_connections(client, port);
        if (!peers) return {};
        const std::string own = std::string(jack_get_client_name(client)) + ":";
        std::vector<MidiConnectionPeer> list;
        for (size_t i = 0; peers[i]; ++i) {
            const std::string full = peers[i];
            const size_t colon = full.find(':');
            MidiConnectionPeer peer;
            peer.client = colon == std::string::npos ? std::string() : full.substr(0, colon);
            peer.port = colon == std::string::npos ? full : full.substr(colon + 1);
            peer.own = full.compare(0, own.size(), own) == 0;
            list.push_back(std::move(peer));
        }
        jack_free(peers);
        return midiConnectedNames(list);
    }

    void setCallbacks() {
        jack_set_process_callback(client, &Impl::process, this);
        jack_set_port_registration_callback(client, &Impl::portRegistered, this);
        jack_set_client_registration_callback(client, &Impl::clientRegistered, this);
        jack_set_port_rename_callback(client, &Impl::portRenamed, this);
        jack_set_port_connect_callback(client, &Impl::portConnected, this);
        jack_set_graph_order_callback(client, &Impl::graphReordered, this);
        jack_on_shutdown(client, &Impl::shutdown, this);
    }

    static jack_client_t* openClient(const std::string& clientName, const std::string& serverName) {
        jack_status_t status{};
        const auto options = static_cast<jack_options_t>(JackNoStartServer | (serverName.empty() ? 0 : JackServerName));
        return serverName.empty() ? jack_client_open(clientName.c_str(), options, &status)
                                  : jack_client_open(clientName.c_str(), options, &status, serverName.c_str());
    }

    // An endpoint ref of the current client's generation.
    midi::EndpointRef refOf(jack_port_t* port) const {
        return jack_port_uuid(port) + (generation.load() << kGenerationShift);
    }

    // ---- the routing thread's side: requests handed over, answers from what is known

    std::shared_ptr<PortSlot> newSlot(const std::string& name, bool input, midi::PacketHandler handler,
                                      bool isVirtual) {
        auto slot = std::make_shared<PortSlot>();
        slot->input = input;
        slot->isVirtual = isVirtual;
        slot->name = name;
        slot->ring = jack_ringbuffer_create(input ? kInputRingSize : kRingSize);
        if (!slot->ring) return nullptr;
        slot->handler = std::move(handler);
        return slot;
    }

    // Hands a new port to the JACK thread. With the mutex held.
    void addSlot(const std::shared_ptr<PortSlot>& slot) {
        slots.push_back(slot);
        if (slot->input) inputsGeneration.fetch_add(1, std::memory_order_release);
    }

    // A port to another program's: null when that port is not known (or no client runs).
    std::shared_ptr<PortSlot> addConnectionPort(const std::string& baseName, midi::EndpointRef other, bool input,
                                                midi::PacketHandler handler) {
        auto slot = newSlot(baseName, input, std::move(handler), false);
        if (!slot) return nullptr;
        {
            std::lock_guard lock(mutex);
            if (stopping || serverGone) return nullptr;
            const auto found = portNames.find(other);
            if (found == portNames.end()) return nullptr;
            slot->name = baseName + " " + std::to_string(++portCounter);
            slot->connectTo = found->second;
            slot->requestedGeneration = generation.load();
            slot->ref = kOwnRefBit | ++ownRefCounter;
            addSlot(slot);
        }
        request();
        return slot;
    }

    // One of the program's own endpoints: it has its ref at once, and its port whenever a client
    // runs.
    std::shared_ptr<PortSlot> addVirtualPort(const std::string& name, bool input, midi::PacketHandler handler) {
        auto slot = newSlot(name, input, std::move(handler), true);
        if (!slot) return nullptr;
        {
            std::lock_guard lock(mutex);
            if (stopping) return nullptr;
            slot->ref = kOwnRefBit | ++ownRefCounter;
            addSlot(slot);
        }
        request();
        return slot;
    }

    void retirePort(const std::shared_ptr<PortSlot>& slot) {
        std::lock_guard lock(mutex);
        slot->open = false;
        // An output's last messages (a document that closes releases its notes, then lets go of
        // its ports) may still be in its ring or in its buffer: the callback carries them out and
        // clears the buffer before the port leaves the table (see buryRetired).
        if (!slot->input && slot->tableIndex < kMaxPorts && !serverGone) {
            slot->draining = true;
        } else {
            if (slot->tableIndex < kMaxPorts) table[slot->tableIndex].store(nullptr, std::memory_order_release);
            slot->tableIndex = kMaxPorts;
        }
        slot->retiredAtCycle = cycles.load(std::memory_order_acquire);
        slots.erase(std::remove(slots.begin(), slots.end(), slot), slots.end());
        if (slot->input) inputsGeneration.fetch_add(1, std::memory_order_release);
        graveyard.push_back(slot);
        // The JACK thread looks after it from now on (it sleeps while nothing waits to go).
        sem_post(&wake);
    }

    // Renamed by the JACK thread, or registered under the name when a client comes.
    bool rename(PortSlot& slot, const std::string& name) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return false;
            slot.name = name;
            slot.renamePending = true;
        }
        request();
        return true;
    }

    // Hands one packet list to an output's ring; each packet goes whole or not at all.
    bool write(PortSlot& slot, const midi::MIDIPacketList& list) {
        // A port of a server gone, or one not yet registered and connected, carries nothing.
        if (serverGone || slot.generation.load() != generation.load() || !slot.open) return false;
        const uint32_t limit = maxEventSize.load(std::memory_order_relaxed);
        size_t needed = 0;
        for (const auto& packet : list) {
            if (limit && packet.length > limit) return false;
            needed += sizeof(RingHeader) + packet.length;
        }
        if (jack_ringbuffer_write_space(slot.ring) < needed) return false;
        for (const auto& packet : list) jackring::write(slot.ring, packet.timeStamp, packet.data, packet.length);
        return true;
    }
};

namespace {

using Impl = JackMidiBackend::Impl;

// How long open() waits for its first answer from the server. A server that refuses, or none,
// answers at once; one that took the connection and holds its answer (stopped, or far too busy)
// runs all the same, and the JACK thread goes on waiting for it while the program starts.
constexpr auto kFirstTryWait = std::chrono::milliseconds(250);
// How long letting go of the backend waits for the JACK thread to close the client.
constexpr auto kEndWait = std::chrono::seconds(2);

class JackInputPort final : public midi::MidiBackend::InputPort {
public:
    JackInputPort(std::shared_ptr<Impl> impl, std::shared_ptr<PortSlot> slot)
        : impl_(std::move(impl)), slot_(std::move(slot)) {}
    ~JackInputPort() override { impl_->retirePort(slot_); }

private:
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<PortSlot> slot_;
};

class JackOutputPort final : public midi::MidiBackend::OutputPort {
public:
    JackOutputPort(std::shared_ptr<Impl> impl, std::shared_ptr<PortSlot> slot)
        : impl_(std::move(impl)), slot_(std::move(slot)) {}
    ~JackOutputPort() override { impl_->retirePort(slot_); }
    bool send(const midi::MIDIPacketList& list) override { return impl_->write(*slot_, list); }

private:
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<PortSlot> slot_;
};

template <class Base> class JackVirtualEndpoint : public Base {
public:
    JackVirtualEndpoint(std::shared_ptr<Impl> impl, std::shared_ptr<PortSlot> slot)
        : impl_(std::move(impl)), slot_(std::move(slot)), ref_(slot_->ref) {}
    ~JackVirtualEndpoint() override { impl_->retirePort(slot_); }
    midi::EndpointRef ref() const override { return ref_; }
    bool setName(const std::string& name) override { return impl_->rename(*slot_, name); }

protected:
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<PortSlot> slot_;
    midi::EndpointRef ref_;
};

class JackVirtualSource final : public JackVirtualEndpoint<midi::MidiBackend::VirtualSource> {
public:
    using JackVirtualEndpoint::JackVirtualEndpoint;
    bool received(const midi::MIDIPacketList& list) override { return impl_->write(*slot_, list); }
};

class JackVirtualDestination final : public JackVirtualEndpoint<midi::MidiBackend::VirtualDestination> {
public:
    using JackVirtualEndpoint::JackVirtualEndpoint;
};

}  // namespace

std::shared_ptr<JackMidiBackend> JackMidiBackend::start(const std::string& clientName, const std::string& serverName) {
    // libjack reports a missing server on standard error; looking for one is no error of ours.
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    auto impl = std::make_shared<Impl>();
    sem_init(&impl->wake, 0, 0);
    impl->inputWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->inputWakeFd < 0) return nullptr;
    impl->inputWatch = foundation::RunLoop::main().watchFd(impl->inputWakeFd, foundation::FdEvent::Readable,
                                                           [weak = std::weak_ptr<Impl>(impl)](uint32_t) {
                                                               if (auto state = weak.lock()) state->deliverInput();
                                                           });
    impl->clientName = clientName;
    impl->serverName = serverName;
    // The thread keeps the state alive: the backend may be let go of on it (a setup change it
    // announces can drop the last holder), or while it waits for a server that does not answer;
    // it then finishes on its own.
    impl->thread = std::thread([keep = impl] { keep->run(); });
    return std::shared_ptr<JackMidiBackend>(new JackMidiBackend(std::move(impl)));
}

std::shared_ptr<JackMidiBackend> JackMidiBackend::open(const std::string& clientName, const std::string& serverName) {
    auto backend = start(clientName, serverName);
    if (!backend) return nullptr;
    Impl& impl = *backend->impl_;
    {
        std::unique_lock lock(impl.firstTryMutex);
        if (!impl.firstTryDone.wait_for(lock, kFirstTryWait,
                                        [&] { return impl.firstTry != Impl::FirstTry::Pending; })) {
            // Slow is not absent: the backend waits for the answer, which the log hears.
            impl.firstTryLate = true;
            impl.sayWhenFound = true;
            foundation::log(kFirstTryLateLine);
            return backend;
        }
        if (impl.firstTry == Impl::FirstTry::Opened) return backend;
    }
    return nullptr;
}

std::shared_ptr<JackMidiBackend> JackMidiBackend::lookFor(const std::string& clientName,
                                                          const std::string& serverName) {
    auto backend = start(clientName, serverName);
    if (backend) backend->impl_->sayWhenFound = true;
    return backend;
}

JackMidiBackend::JackMidiBackend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

JackMidiBackend::~JackMidiBackend() {
    impl_->stopping = true;
    // Ports the layer still holds carry nothing more, and deliver nothing more.
    impl_->serverGone = true;
    impl_->inputWatch.cancel();
    sem_post(&impl_->wake);
    if (!impl_->thread.joinable()) return;
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
        return;
    }
    bool ended = false;
    {
        const uint64_t since = impl_->endingSince.load();
        const auto wait = since ? std::chrono::nanoseconds(since + std::chrono::nanoseconds(kEndWait).count()) -
                                      std::chrono::nanoseconds(monotonicNanoseconds())
                                : std::chrono::nanoseconds(kEndWait);
        std::unique_lock lock(impl_->endMutex);
        ended =
            impl_->endDone.wait_for(lock, std::max(wait, std::chrono::nanoseconds(0)), [&] { return impl_->ended; });
    }
    if (ended) {
        impl_->thread.join();
    } else {
        foundation::log("MIDI: the JACK server does not answer; the program's client is left to it.");
        impl_->thread.detach();
    }
}

// An output port's buffer keeps what the last cycle wrote into it until the next cycle clears
// it, and the programs connected read it in every cycle: a process that ends (or stalls on its
// way out) right after its last messages left would have them read again, once per cycle, until
// the server notices. So the wait is for the rings to be empty and then for two more cycles: the
// one that may still be writing their last bytes, and one that clears the buffers.
void JackMidiBackend::finishSending(double seconds) {
    uint64_t first = 0;
    impl_->endingSince.compare_exchange_strong(first, monotonicNanoseconds());
    const uint64_t deadline = monotonicNanoseconds() + static_cast<uint64_t>(std::max(seconds, 0.0) * 1e9);
    const auto waitUntil = [&](const std::function<bool()>& done) {
        while (!impl_->serverGone.load() && !done()) {
            if (monotonicNanoseconds() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !impl_->serverGone.load();
    };
    const auto pending = [](const std::shared_ptr<PortSlot>& slot) {
        return !slot->input && slot->tableIndex < kMaxPorts && jack_ringbuffer_read_space(slot->ring) > 0;
    };
    const bool drained = waitUntil([&] {
        std::lock_guard lock(impl_->mutex);
        // Retired outputs still carrying their last messages too.
        return std::none_of(impl_->slots.begin(), impl_->slots.end(), pending) &&
               std::none_of(impl_->graveyard.begin(), impl_->graveyard.end(), pending);
    });
    if (!drained) return;
    const uint64_t cleared = impl_->cycles.load(std::memory_order_acquire) + 2;
    waitUntil([&] { return impl_->cycles.load(std::memory_order_acquire) >= cleared; });
}

std::string JackMidiBackend::clientName() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clientName;
}

bool JackMidiBackend::createClient(const std::string&, std::function<void()> setupChanged) {
    std::lock_guard lock(impl_->mutex);
    impl_->setupChanged = std::move(setupChanged);
    return !impl_->stopping;
}

std::vector<midi::EndpointInfo> JackMidiBackend::sources() {
    std::lock_guard lock(impl_->mutex);
    return impl_->knownSources;
}

std::vector<midi::EndpointInfo> JackMidiBackend::destinations() {
    std::lock_guard lock(impl_->mutex);
    return impl_->knownDestinations;
}

std::unique_ptr<midi::MidiBackend::InputPort> JackMidiBackend::connectSource(const std::string& portName,
                                                                             midi::EndpointRef source,
                                                                             midi::PacketHandler handler) {
    auto slot = impl_->addConnectionPort(portName, source, true, std::move(handler));
    if (!slot) return nullptr;
    return std::make_unique<JackInputPort>(impl_, std::move(slot));
}

std::unique_ptr<midi::MidiBackend::OutputPort> JackMidiBackend::connectDestination(const std::string& portName,
                                                                                   midi::EndpointRef destination) {
    auto slot = impl_->addConnectionPort(portName, destination, false, nullptr);
    if (!slot) return nullptr;
    return std::make_unique<JackOutputPort>(impl_, std::move(slot));
}

std::unique_ptr<midi::MidiBackend::VirtualSource> JackMidiBackend::createVirtualSource(const std::string& name) {
    auto slot = impl_->addVirtualPort(name, false, nullptr);
    if (!slot) return nullptr;
    return std::make_unique<JackVirtualSource>(impl_, std::move(slot));
}

std::unique_ptr<midi::MidiBackend::VirtualDestination> JackMidiBackend::createVirtualDestination(
    const std::string& name, midi::PacketHandler handler) {
    auto slot = impl_->addVirtualPort(name, true, std::move(handler));
    if (!slot) return nullptr;
    return std::make_unique<JackVirtualDestination>(impl_, std::move(slot));
}

}  // namespace platform

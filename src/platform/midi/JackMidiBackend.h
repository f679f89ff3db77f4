#pragma once
// MIDI through a running JACK server. Every endpoint of the layer is a JACK MIDI port of the
// client: an input port per source connected, an output port per destination connected, and one
// port for each virtual source and destination, which other clients connect to.
//
// The real-time process callback only copies bytes between the ports' buffers and lock-free ring
// buffers, one per port: it never locks, allocates or calls into the layer. After a cycle that
// brought input it wakes the main run loop (a write to an eventfd the loop watches), which drains
// the input rings into packet lists (reused, so steady traffic allocates nothing) and calls the
// handlers: one wake-up between the server and the routing.
//
// Every call to the server is made on a thread of the backend's own (the JACK thread): a server
// held still, or far too busy, keeps its answers for as long as it likes, and that thread waits
// for them, not the routing. The calls of the layer (lists of endpoints, ports to make, connect,
// rename and let go of) return at once: they hand the request to the JACK thread and answer from
// what it last found out; the port itself comes, and the setup change is announced, when the
// server has made it. Sending needs no request: it writes to the port's ring, and fails (as it
// does while no server runs) until the port is registered and connected. The JACK thread also
// reports setup changes, which JACK announces on a thread of its own, follows a server that goes
// and comes back, and looks for one that was not there at first.
//
// JACK has no unique IDs or offline flags: a port's ID is made from its client's and its own
// name, and a port that is gone is simply not listed.

#include "midi/backends/MidiBackend.h"

#include <memory>
#include <string>

namespace platform {

class JackMidiBackend final : public midi::MidiBackend {
public:
    // Said when open() gives up waiting for the first try; then, if it fails, "MIDI is off: " and
    // the reason below, or if it opens, that a JACK server runs now.
    static constexpr const char* kFirstTryLateLine =
        "MIDI: JACK has not answered yet; the program's MIDI ports open on it once it does.";
    static constexpr const char* kNoServerAnsweredReason = "no JACK server answered (one is looked for every 2 s)";

    // Opens a client on the running server (`serverName` empty: the default one, or the one the
    // JACK_DEFAULT_SERVER environment names). Never starts a server: null when none runs. Waits
    // a quarter of a second at most: a server that took the connection but holds its answer runs,
    // and the client comes when it answers. The log says that it waits, and then what JACK
    // answered: a server found, or none (the backend then looks for one as lookFor's does).
    static std::shared_ptr<JackMidiBackend> open(const std::string& clientName, const std::string& serverName = "");
    // A backend that looks for a server until one runs (every 2 seconds) and then opens its client
    // there, with the ports the layer asked for meanwhile: for a start without a server.
    static std::shared_ptr<JackMidiBackend> lookFor(const std::string& clientName, const std::string& serverName = "");
    ~JackMidiBackend() override;
    JackMidiBackend(const JackMidiBackend&) = delete;
    JackMidiBackend& operator=(const JackMidiBackend&) = delete;

    // The client's name as the server knows it (it may have added a number).
    std::string clientName() const;

    std::string backendName() const override { return "JACK"; }
    bool createClient(const std::string& name, std::function<void()> setupChanged) override;
    std::vector<midi::EndpointInfo> sources() override;
    std::vector<midi::EndpointInfo> destinations() override;
    std::unique_ptr<InputPort> connectSource(const std::string& portName, midi::EndpointRef source,
                                             midi::PacketHandler handler) override;
    std::unique_ptr<OutputPort> connectDestination(const std::string& portName, midi::EndpointRef destination) override;
    std::unique_ptr<VirtualSource> createVirtualSource(const std::string& name) override;
    std::unique_ptr<VirtualDestination> createVirtualDestination(const std::string& name,
                                                                 midi::PacketHandler handler) override;
    void finishSending(double seconds) override;

    struct Impl;

private:
    static std::shared_ptr<JackMidiBackend> start(const std::string& clientName, const std::string& serverName);
    explicit JackMidiBackend(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform

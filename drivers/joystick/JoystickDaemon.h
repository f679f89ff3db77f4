#pragma once
// The joystick service: four joysticks, each a kernel HID device over its own uhid descriptor,
// published to programs on a Unix socket (JoystickRegistryProtocol.h). One thread does all the
// work: it answers the kernel and the clients in turn, so commands are applied one at a time in
// the order they arrive.
//
// Only the user's own programs are served: the socket lies in a folder private to the user, and
// every connection's peer is checked (SO_PEERCRED); another user's is refused and logged. The
// table of connections is bounded; when it is full, a new connection takes the place of the one
// that has been silent longest, so that idle connections cannot lock the program out. Lines a
// client can repeat without end (a refused command) go to the log in the bounded form.
//
// Every request gets its answer: an answer the client's socket cannot take now waits, in order,
// and goes when the socket can take it; while kMaxWaitingAnswers wait, that client's requests are
// not read. The controls a connection set (a button, an analog button, a joystick's axes) are put
// back to rest when it closes, unless another connection set them since: a program that ends or
// loses its connection leaves nothing held. A connection that closed with requests unread is
// not served any more: what it asked has no one to answer to.

#include "drivers/joystick/UhidDevice.h"
#include "drivers/joystick/vantrel_driver_QuorbitalHID.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace joystickd {

class JoystickDaemon {
public:
    // One uhid descriptor per joystick, joystick IDs 0, 1, ... in order (at most four); the
    // service owns them. The log goes to standard error unless a sink is given.
    explicit JoystickDaemon(std::vector<int> uhidFds, vantrel_driver_QuorbitalHID::LogSink log = {});
    ~JoystickDaemon();
    JoystickDaemon(const JoystickDaemon&) = delete;
    JoystickDaemon& operator=(const JoystickDaemon&) = delete;

    // Creates the kernel devices, then listens on `socketPath` (a stale socket left by a service
    // that died is replaced). False with the reason in `error`, also when another service already
    // answers there.
    bool start(const std::string& socketPath, std::string& error);
    // Serves until `stopFd` becomes readable or a uhid descriptor fails; answers 0, or 1 after a
    // failure (logged).
    int run(int stopFd);
    // One round: waits up to `timeoutMs` for the kernel or a client and handles what is ready.
    // False when a uhid descriptor failed.
    bool runOnce(int timeoutMs);

    // The answer to one request packet (the registry's logic, without the socket); `client` is
    // the connection it came on, which then holds the control a command set.
    std::string answer(const uint8_t* request, size_t size, uint64_t client = 0);

    // Connections served at once.
    static constexpr size_t kMaxClients = 64;
    // Answers waiting for one client's socket, at most.
    static constexpr size_t kMaxWaitingAnswers = 256;
    static constexpr const char* kForeignPeerFormat =
        "Refused a connection from user %u (process %d): the joystick service serves only user %u";

    size_t joystickCount() const { return joysticks_.size(); }
    size_t clientCount() const { return clients_.size(); }
    vantrel_driver_QuorbitalHID& joystick(size_t index) { return *joysticks_[index]; }
    UhidDevice& uhid(size_t index) { return *uhids_[index]; }

private:
    struct Client {
        int fd;
        // When it last sent something (or was accepted), in the order of a counter of rounds.
        uint64_t lastActive;
        // Tells connections apart, even one that reuses a closed one's descriptor.
        uint64_t id;
        std::deque<std::string> waitingAnswers;
    };

    void acceptClients();
    // False when the client is gone.
    bool serveClient(Client& client);
    // Sends the answers that wait; false when the client is gone.
    bool sendWaitingAnswers(Client& client);
    // Closes the connection and puts the controls it holds back to rest.
    void dropClient(const Client& client);
    void log(const std::string& line) const;

    vantrel_driver_QuorbitalHID::LogSink log_;
    uint64_t round_ = 0;
    std::vector<std::unique_ptr<vantrel_driver_QuorbitalHID>> joysticks_;
    std::vector<std::unique_ptr<UhidDevice>> uhids_;
    int listenFd_ = -1;
    std::string socketPath_;
    std::vector<Client> clients_;
    uint64_t lastClientID_ = 0;
    // The connection that last set each control: joystick, command word and index (the axes
    // with index 0).
    std::map<std::tuple<uint8_t, uint32_t, int32_t>, uint64_t> holders_;
};

}  // namespace joystickd

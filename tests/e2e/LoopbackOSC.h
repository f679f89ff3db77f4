#pragma once
// OSC over UDP on the loopback, for tests that run the program: sending a message to its port,
// and a socket of its own standing for the device a document routes to.

#include <lo/lo.h>

#include <optional>
#include <string>

// Sends an OSC message to a port on the loopback.
void sendOSC(long port, const std::string& path, std::optional<float> argument = std::nullopt);
void sendOSC(long port, const std::string& path, lo_message message);

// A UDP socket on an ephemeral loopback port, standing for the device a document routes to.
class Receiver {
public:
    Receiver();
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    long port() const { return port_; }

    // The next message as "path ,types value…" (its floats), or none within `timeout` seconds;
    // with `allValues`, as oscdump writes it without the time tag: "path types value…", strings
    // quoted, floats and integers.
    std::optional<std::string> receive(double timeout, bool allValues = false);

private:
    int fd_ = -1;
    long port_ = 0;
};

// Sends the message again until the receiver gets what was routed of it (the server may still be
// starting), for at most ten seconds.
std::optional<std::string> sendUntilRouted(long port, const std::string& path, float value, Receiver& receiver);

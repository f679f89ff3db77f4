// A TCP stream reaching an OSC server: each input is the whole stream of one connection, framing
// included, so that the framer meets what peers may send (frames of length 0, lengths beyond any
// packet, SLIP with stray ENDs and escapes, streams framed neither way, a stream cut short), and
// every packet it cuts goes through the packet check and the method table.
//
// The client writes the input, ends its side and waits, running the main loop, until the server
// has closed the connection: by then everything of the stream has been dealt with. A connection
// still open after kWaitSeconds is a fault (the server stuck or input left unread), reported as a
// crash.

#include "core/osc/QRBArg.h"
#include "core/osc/QRBOSCMessage.h"
#include "core/osc/QRBServer.h"
#include "document/EngineClasses.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr double kWaitSeconds = 10.0;

sockaddr_in loopback(long port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A TCP server on a free loopback port, whose catch-all turns each message into the program's
// own message object, as the routing does.
std::shared_ptr<QRBServer> startServer() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        long port = 0;
        if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(probe);
        auto server = QRBServer::create(LO_TCP);
        server->setPort(port);
        if (port == 0 || !server->startThread()) continue;
        server->registerRootCallback([](const QRBServerMessage& m) {
            std::vector<QRBArgPtr> arguments;
            for (int i = 0; i < m.argc; ++i) arguments.push_back(QRBArg::argOfType(m.types[i], m.argv[i]));
            QRBOSCMessage::OSCMessageWithPath(m.path, std::move(arguments))->presentation();
            return 0;
        });
        return server;
    }
    std::fprintf(stderr, "fuzz_tcpstream: cannot start a TCP server\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    registerEngineClasses();
    // Refused packets are logged one by one: the log would drown libFuzzer's output.
    foundation::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::shared_ptr<QRBServer> server = startServer();
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopback(server->port());
    if (connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "fuzz_tcpstream: cannot connect to the server\n");
        std::abort();
    }
    // The server reads on this thread: what the socket does not take at once is written as the
    // loop runs. A server that refused the stream closes it early, which ends the writing.
    size_t sent = 0;
    bool open = true;
    const double deadline = foundation::RunLoop::main().now() + kWaitSeconds;
    while (open && sent < size) {
        const ssize_t n = send(client, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            foundation::RunLoop::main().runMode(foundation::RunLoopMode::Default, 0.001);
        else
            open = false;
        if (foundation::RunLoop::main().now() > deadline) break;
    }
    shutdown(client, SHUT_WR);
    const bool closed = foundation::RunLoop::main().runUntil(
        [client] {
            char byte;
            const ssize_t n = recv(client, &byte, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        kWaitSeconds);
    close(client);
    if (!closed) {
        std::fprintf(stderr, "fuzz_tcpstream: the server kept the connection open after its end\n");
        std::abort();
    }
    return 0;
}

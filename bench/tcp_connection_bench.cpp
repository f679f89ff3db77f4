// What idle TCP connections cost a document's TCP server, and whether a new client still gets in
// while they stay: a server in a child process under a desktop's descriptor limit (1,024), 5,000
// clients that connect and each send 65,000 bytes of a packet they never finish, then one client
// with a message. Prints the server's memory and descriptors before and after, and how long the
// new client's message took to be dispatched (or that it never was within the wait).
//   tcp_connection_bench [connections] [descriptor limit]

#include "core/osc/QRBServer.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

sockaddr_in loopback(long port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

long freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

long rssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

long openDescriptors(pid_t pid) {
    long count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// The server: a TCP server whose "/probe" entry writes a byte to `signal`.
[[noreturn]] void serve(long port, rlim_t limit, int signal) {
    rlimit descriptors{};
    getrlimit(RLIMIT_NOFILE, &descriptors);
    descriptors.rlim_cur = limit;
    setrlimit(RLIMIT_NOFILE, &descriptors);
    foundation::setLogSink(
        [](std::string_view line) { std::fprintf(stderr, "server: %.*s\n", int(line.size()), line.data()); });
    auto server = QRBServer::create(LO_TCP);
    server->setPort(port);
    if (!server->startThread()) std::_Exit(1);
    server->registerMethod("/probe", [signal](const QRBServerMessage&) {
        const char byte = 1;
        (void)!write(signal, &byte, 1);
        return 0;
    });
    // The sanitizers of a debug build need a descriptor the first time they look at an object's
    // type, which they can't have at the limit: what runs there (a timer, a dispatch) runs once
    // before (the first probe is the dispatch).
    bool fired = false;
    foundation::RunLoop::main().scheduleTimer(0.001, false, foundation::RunLoopMode::Common,
                                              [&](foundation::Timer&) { fired = true; });
    foundation::RunLoop::main().runUntil([&] { return fired; }, 5);
    for (;;) foundation::RunLoop::main().runUntil(foundation::RunLoop::main().now() + 3600);
}

std::vector<uint8_t> probeFrame() {
    lo_message message = lo_message_new();
    size_t size = 0;
    void* bytes = lo_message_serialise(message, "/probe", nullptr, &size);
    lo_message_free(message);
    std::vector<uint8_t> frame(4 + size);
    const uint32_t length = htonl(uint32_t(size));
    std::memcpy(frame.data(), &length, 4);
    std::memcpy(frame.data() + 4, bytes, size);
    std::free(bytes);
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const rlim_t limit = argc > 2 ? rlim_t(std::atol(argv[2])) : 1024;
    const long port = freePort();
    int signal[2];
    if (pipe(signal) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(signal[0]);
        serve(port, limit, signal[1]);
    }
    close(signal[1]);
    // Until it listens.
    for (int i = 0; i < 500; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = loopback(port);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        close(fd);
        if (up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<uint8_t> frame = probeFrame();
    {
        int warm = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = loopback(port);
        connect(warm, reinterpret_cast<sockaddr*>(&to), sizeof to);
        (void)!send(warm, frame.data(), frame.size(), MSG_NOSIGNAL);
        pollfd p{signal[0], POLLIN, 0};
        char byte;
        if (poll(&p, 1, 5000) != 1 || read(signal[0], &byte, 1) != 1) std::printf("the server did not answer\n");
        close(warm);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long rssBefore = rssKiB(child), fdsBefore = openDescriptors(child);

    // Each client: a length of 65,535 and 65,000 bytes of the packet, never the rest.
    std::vector<uint8_t> part(4 + 65000, 'x');
    const uint32_t length = htonl(65535);
    std::memcpy(part.data(), &length, 4);
    std::vector<int> clients;
    int connected = 0;
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            std::perror("socket");
            break;
        }
        sockaddr_in to = loopback(port);
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 2000) == 1) {
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error == 0) {
                ++connected;
                (void)!send(fd, part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        clients.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long rssAfter = rssKiB(child), fdsAfter = openDescriptors(child);

    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(port);
    const auto start = std::chrono::steady_clock::now();
    double servedAfter = -1;
    if (connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        (void)!send(probe, frame.data(), frame.size(), MSG_NOSIGNAL);
        pollfd p{signal[0], POLLIN, 0};
        if (poll(&p, 1, 10000) == 1)
            servedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf(
        "%d clients (%d connected), each holding 65,000 bytes of an unfinished packet; server's soft "
        "descriptor limit %lu\n",
        count, connected, static_cast<unsigned long>(limit));
    std::printf("server RSS: %.1f MB before, %.1f MB with the clients connected\n", rssBefore / 1024.0,
                rssAfter / 1024.0);
    std::printf("server descriptors: %ld before, %ld with the clients connected\n", fdsBefore, fdsAfter);
    if (servedAfter >= 0)
        std::printf("a new client's message: dispatched after %.3f s\n", servedAfter);
    else
        std::printf("a new client's message: not dispatched within 10 s\n");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    for (int fd : clients) close(fd);
    close(probe);
    return 0;
}

// What a flood of wide datagrams to an address the document knows costs a running manager, in
// one run:
//
//   monitor_flood_bench [seconds per flood]   (default 25)
//
// Each flood sends 100 datagrams a second to "/wide" (a context of two argument actions) for the
// given time, with a probe of "/known" every 100 ms:
//   ints13000   13,000 int arguments (52 KB each)
//   nils60000   60,000 nil arguments (bare tags: 60 KB of type tags, no argument bytes)
//   ints1000    1,000 int arguments: few enough to be routed, and so kept by the monitor
// Prints the process's resident memory before and after each flood, the monitor's events and
// bytes, and the probes routed of those sent. Under a sanitizer build, run with
// ASAN_OPTIONS=quarantine_size_mb=1 so that freed memory does not stay resident.

#include "BenchSockets.h"
#include "core/mapping/QRBContext.h"
#include "core/monitor/QRBMessageMonitor.h"
#include "document/EngineClasses.h"
#include "document/QRBManager.h"
#include "foundation/RunLoop.h"
#include "platform/PlatformBackends.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char> message(const std::string& path, char type, size_t count, float value = 0) {
    const auto padded = [](size_t n) { return (n / 4 + 1) * 4; };  // with at least one NUL
    const size_t argumentBytes = type == 'N' ? 0 : 4 * count;
    std::vector<char> bytes(padded(path.size()) + padded(count + 1) + argumentBytes, 0);
    std::memcpy(bytes.data(), path.data(), path.size());
    char* types = bytes.data() + padded(path.size());
    types[0] = ',';
    std::memset(types + 1, type, count);
    if (type == 'f') {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        bits = htonl(bits);
        for (size_t i = 0; i < count; ++i) std::memcpy(bytes.data() + bytes.size() - argumentBytes + 4 * i, &bits, 4);
    }
    return bytes;
}

double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    registerEngineClasses();
    platform::registerPlatformBackends();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const double duration = argc > 1 ? std::atof(argv[1]) : 25;
    const long port = bench::freePort();
    auto manager = QRBManager::create();
    manager->setServerPort(port);
    if (!manager->start()) {
        std::fprintf(stderr, "monitor_flood_bench: the manager does not start\n");
        return 1;
    }
    const sockaddr_in to = bench::loopback(port);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const auto send = [&](const std::vector<char>& bytes) {
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    auto& loop = foundation::RunLoop::main();
    send(message("/known", 'f', 1));
    send(message("/wide", 'i', 2));
    if (!loop.runUntil([&] { return manager->contextWithName("/known") && manager->contextWithName("/wide"); }, 10)) {
        std::fprintf(stderr, "monitor_flood_bench: the addresses are not learned\n");
        return 1;
    }

    struct Flood {
        const char* name;
        std::vector<char> datagram;
    } floods[] = {
        {"ints13000", message("/wide", 'i', 13000)},
        {"nils60000", message("/wide", 'N', 60000)},
        {"ints1000", message("/wide", 'i', 1000)},
    };
    for (const Flood& flood : floods) {
        auto known = manager->contextWithName("/known");
        const double before = residentMB();
        size_t probesSent = 0;
        size_t probesRouted = 0;
        auto lastProbe = known->lastReceivedMessage();
        const auto start = Clock::now();
        auto next = start;
        auto nextProbe = start;
        while (Clock::now() - start < std::chrono::duration<double>(duration)) {
            const auto now = Clock::now();
            if (now >= nextProbe) {
                send(message("/known", 'f', 1, float(probesSent)));
                ++probesSent;
                nextProbe += std::chrono::milliseconds(100);
            }
            if (now >= next) {
                send(flood.datagram);
                next += std::chrono::milliseconds(10);
            }
            loop.runMode(foundation::RunLoopMode::Default, 0.001);
            if (auto last = known->lastReceivedMessage(); last != lastProbe) {
                ++probesRouted;
                lastProbe = last;
            }
        }
        loop.runUntil(
            [&] {
                if (auto last = known->lastReceivedMessage(); last != lastProbe) {
                    ++probesRouted;
                    lastProbe = last;
                }
                return probesRouted >= probesSent;
            },
            2);
        const auto monitor = manager->messageMonitor();
        std::printf(
            "%s: resident %.0f MB before, %.0f MB after %.0f s; monitor %zu events, %.2f MB; probes "
            "routed %zu of %zu\n",
            flood.name, before, residentMB(), duration, monitor->eventsCount(),
            double(monitor->events().bytes()) / (1024.0 * 1024.0), probesRouted, probesSent);
    }
    close(fd);
    manager->close();
    return 0;
}

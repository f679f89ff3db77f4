#include "RoutingProbe.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBRouteEventSource.h"
#include "document/QuorbitalCore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace e2e {

namespace {

// "/probe" ,i <sequence>
void probePacket(char (&bytes)[16], int32_t sequence) {
    std::memcpy(bytes, "/probe\0\0,i\0\0", 12);
    const uint32_t big = htonl(static_cast<uint32_t>(sequence));
    std::memcpy(bytes + 12, &big, 4);
}

// The sequence number a routed message carries, or -1.
long sequenceOf(const char* bytes, size_t size) {
    int result = 0;
    lo_message message = lo_message_deserialise(const_cast<char*>(bytes), size, &result);
    if (!message) return -1;
    long sequence = -1;
    const char* types = lo_message_get_types(message);
    lo_arg** arguments = lo_message_get_argv(message);
    if (types && types[0] == 'i') sequence = arguments[0]->i;
    if (types && types[0] == 'f') sequence = static_cast<long>(arguments[0]->f);
    lo_message_free(message);
    return sequence;
}

}  // namespace

std::string RoutingProbe::Figures::describe() const {
    char text[160];
    std::snprintf(text, sizeof text, "%zu sent, %zu routed, %zu lost, longest wait %.3f s", sent, routed, lost,
                  longestWait);
    return text;
}

testing::AssertionResult RoutingProbe::Figures::heldLessThan(double bound) const {
    if (lost == 0 && longestWait < bound) return testing::AssertionSuccess();
    return testing::AssertionFailure() << describe() << " (the bound: every message routed within " << bound << " s)";
}

RoutingProbe::RoutingProbe(double rate, double maxSeconds)
    : rate_(rate),
      capacity_(static_cast<size_t>(rate * maxSeconds) + 1),
      sentAt_(new std::atomic<int64_t>[capacity_]),
      routedAt_(new std::atomic<int64_t>[capacity_]) {
    for (size_t i = 0; i < capacity_; ++i) {
        sentAt_[i].store(0, std::memory_order_relaxed);
        routedAt_[i].store(0, std::memory_order_relaxed);
    }
    receiveFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 4 << 20;
    setsockopt(receiveFd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address = testsupport::loopbackAddress(0);
    socklen_t length = sizeof address;
    if (bind(receiveFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(receiveFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
    sendFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    receiver_ = std::thread([this] { receiveLoop(); });
}

RoutingProbe::~RoutingProbe() {
    sending_ = false;
    if (sender_.joinable()) sender_.join();
    receiving_ = false;
    receiver_.join();
    close(receiveFd_);
    close(sendFd_);
}

int64_t RoutingProbe::nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string RoutingProbe::writeDocument(const ProgramFolder& folder, long programPort,
                                        const std::function<void(const QRBManagerPtr&)>& more) const {
    QRBDocument document;
    document.makeWindowControllers();
    const QRBManagerPtr& manager = document.oscManager();
    manager->setServerPort(programPort);
    manager->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(port_));
    manager->setDefaultTargetIndex(0);
    auto route = std::make_shared<QRBRouteEventSource>();
    route->setTargetIdentifier(0);
    route->setRewriteAddress(std::string("/probed"));
    manager->insertObject(route, manager->countOfOscRoutes());
    auto context = QRBContext::create(std::string("/probe"), manager);
    manager->presetManager()->currentPreset()->addObject(context);
    context->setEventSource(route);
    if (more) more(manager);
    const std::string path = folder.file("probe.qrb3");
    document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
    document.close();
    return path;
}

void RoutingProbe::receiveLoop() {
    char buffer[2048];
    while (receiving_) {
        pollfd p{receiveFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t size = recv(receiveFd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (size <= 0) continue;
        const int64_t arrived = nowNs();
        const long sequence = sequenceOf(buffer, static_cast<size_t>(size));
        if (sequence < 0 || static_cast<size_t>(sequence) >= capacity_) continue;
        int64_t expected = 0;
        routedAt_[sequence].compare_exchange_strong(expected, arrived);
    }
}

bool RoutingProbe::waitUntilRouting(long programPort, double timeout) {
    // Numbers from the top of the table, which a measured run does not reach.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    const sockaddr_in to = testsupport::loopbackAddress(programPort);
    for (size_t i = capacity_ - 1; std::chrono::steady_clock::now() < end; i = i > capacity_ / 2 ? i - 1 : i) {
        char bytes[16];
        probePacket(bytes, static_cast<int32_t>(i));
        sendto(sendFd_, bytes, sizeof bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        for (int k = 0; k < 10; ++k) {
            for (size_t j = i; j < capacity_; ++j)
                if (routedAt_[j].load() != 0) return true;
            usleep(10000);
        }
    }
    return false;
}

testing::AssertionResult RoutingProbe::programRoutes(ChildProcess& program, long programPort, double startTimeout,
                                                     double routingTimeout) {
    if (!program.waitForOutput(QuorbitalCore::kStartingRouting, startTimeout))
        return testing::AssertionFailure() << "the program did not start routing:\n" << program.output();
    if (!waitUntilRouting(programPort, routingTimeout))
        return testing::AssertionFailure() << "the program routed none of the probe's messages:\n" << program.output();
    return testing::AssertionSuccess();
}

void RoutingProbe::sendLoop(long programPort) {
    const sockaddr_in to = testsupport::loopbackAddress(programPort);
    const int64_t interval = static_cast<int64_t>(1e9 / rate_);
    const int64_t begin = nowNs();
    for (size_t i = 0; sending_ && i < capacity_ / 2; ++i) {
        // Paced by the clock, not by sleeps, so that a late wake-up sends what was due.
        const int64_t due = begin + static_cast<int64_t>(i) * interval;
        const int64_t now = nowNs();
        if (due > now) {
            const timespec pause{0, static_cast<long>(due - now)};
            nanosleep(&pause, nullptr);
        }
        char bytes[16];
        probePacket(bytes, static_cast<int32_t>(i));
        sentAt_[i].store(nowNs());
        sendto(sendFd_, bytes, sizeof bytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        sent_.store(i + 1);
    }
}

void RoutingProbe::start(long programPort) {
    sending_ = true;
    sender_ = std::thread([this, programPort] { sendLoop(programPort); });
}

RoutingProbe::Figures RoutingProbe::stop(double grace) {
    sending_ = false;
    if (sender_.joinable()) sender_.join();
    const size_t sent = sent_.load();
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    auto missing = [&] {
        size_t n = 0;
        for (size_t i = 0; i < sent; ++i)
            if (routedAt_[i].load() == 0) ++n;
        return n;
    };
    while (missing() > 0 && std::chrono::steady_clock::now() < end) usleep(20000);
    Figures figures;
    figures.sent = sent;
    for (size_t i = 0; i < sent; ++i) {
        const int64_t routed = routedAt_[i].load();
        if (routed == 0) {
            ++figures.lost;
            continue;
        }
        ++figures.routed;
        figures.longestWait = std::max(figures.longestWait, (routed - sentAt_[i].load()) / 1e9);
    }
    // The stall bench runs the stall tests and reads their figures from here.
    if (const char* path = std::getenv("QUORBITAL_PROBE_FIGURES")) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "probe";
        if (FILE* file = std::fopen(path, "a")) {
            std::fprintf(file, "%s %.6f %zu %zu\n", name.c_str(), figures.longestWait, figures.lost, figures.sent);
            std::fclose(file);
        }
    }
    return figures;
}

}  // namespace e2e

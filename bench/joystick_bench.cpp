// What a joystick output whose service has stopped answering, or floods answers, costs the routing
// beside it, in one run:
//
//   joystick_bench [--seconds N] [--rounds R] [--program PATH] [--lookup-delay S]
//
// A headless document (quorbital -headless, a child process) routes "/bench" unchanged to a
// receiver on the loopback and sends "/stick" to Joystick-1 X of the first virtual joystick. The
// joystick service is played by this benchmark on the document's socket: it lists two joysticks
// and tells their identifiers, then reads every command and answers none, as a service that hangs
// does. 1,000 "/bench" messages a second go through the document for N seconds (2 unless given),
// in turns with and without a controller streaming "/stick" at 50 values a second beside them,
// R rounds each (3 unless given). The latency of each routed message is its send to its arrival
// (the kernel's time stamp on the receiver's datagram).
//
// A third turn of each round floods the document's joystick connection with answers it never
// asked for: the service then answers the commands, and four writers of its own send answers on
// every connection that sent a command, as fast as the socket takes them, while the stick streams.
//
// The figures come as "value <name> <figure>" lines, the ratios stream / plain and flood / plain of
// the medians of the rounds' p50, p99 and max as "ratio <name> <value>", and the flood's max less
// the plain max as "value flood_minus_plain_max_ms"; messages lost in any turn are counted.
//
// With a lookup delay the service takes S seconds (under the program's one-second time-out) to
// answer the first use's lookup; "first_stream_max_ms" is then the worst latency of the first
// streamed turn, the one whose first stick value looks the joysticks up.

#include "BenchChild.h"
#include "BenchRoutingDocument.h"
#include "BenchSockets.h"
#include "controllers/QRBHIDEventSource.h"
#include "controllers/QRBHIDManager.h"
#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "document/EngineClasses.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "drivers/joystick/JoystickRegistryProtocol.h"
#include "platform/PlatformBackends.h"

#include <lo/lo.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::nowSeconds;

// Answers the lookup and the identifiers; takes every command and answers none of them, or, while
// flooding, answers them and has four writers send answers nobody asked for on every connection
// that sent a command.
class StandInJoystickService {
public:
    static constexpr int kFloodWriters = 4;

    StandInJoystickService(const std::string& path, double lookupDelay) : lookupDelay_(lookupDelay) {
        listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening_ =
            ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listen_, 16) == 0;
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (!listening_) return;
        thread_ = std::thread([this] { serve(); });
        for (int i = 0; i < kFloodWriters; ++i) writers_.emplace_back([this] { flood(); });
    }
    ~StandInJoystickService() {
        stopping_ = true;
        const uint64_t one = 1;
        (void)::write(stop_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        for (auto& writer : writers_) writer.join();
        ::close(listen_);
        ::close(stop_);
    }
    bool listening() const { return listening_; }
    size_t commands() const { return commands_.load(); }
    size_t unasked() const { return unasked_.load(); }
    void setFlooding(bool flooding) { flooding_ = flooding; }

private:
    // A connection's descriptor, closed once neither the service nor a writer holds it.
    struct Connection {
        explicit Connection(int descriptor) : fd(descriptor) {}
        ~Connection() { ::close(fd); }
        const int fd;
        bool commanded = false;
    };

    void serve() {
        std::vector<std::shared_ptr<Connection>> clients;
        for (;;) {
            std::vector<pollfd> fds = {{stop_, POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const auto& client : clients) fds.push_back({client->fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents) return;
            std::vector<std::shared_ptr<Connection>> gone;
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                const auto& client = clients[i - 2];
                uint8_t packet[joystickd::kMaxPacket];
                const ssize_t n = ::recv(client->fd, packet, sizeof packet, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) gone.push_back(client);
                if (n <= 0) continue;
                const uint32_t ok = 0;
                std::string reply(reinterpret_cast<const char*>(&ok), sizeof ok);
                if (packet[0] == joystickd::kSetProperties) {
                    ++commands_;
                    if (!client->commanded) {
                        client->commanded = true;
                        std::lock_guard lock(mutex_);
                        commanded_.push_back(client);
                    }
                    if (!flooding_) continue;
                }
                if (packet[0] == joystickd::kMatch) {
                    reply += std::string("\0\1", 2);
                    std::this_thread::sleep_for(std::chrono::duration<double>(lookupDelay_));
                }
                if (packet[0] == joystickd::kGetProperty) reply += std::string(8, char(0));
                ::send(client->fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            for (const auto& client : gone) {
                std::erase(clients, client);
                std::lock_guard lock(mutex_);
                std::erase(commanded_, client);
            }
            if (fds[1].revents) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) clients.push_back(std::make_shared<Connection>(fd));
            }
        }
    }

    void flood() {
        const uint32_t ok = 0;
        while (!stopping_) {
            std::vector<std::shared_ptr<Connection>> targets;
            if (flooding_) {
                std::lock_guard lock(mutex_);
                targets = commanded_;
            }
            bool took = false;
            for (const auto& target : targets)
                for (int i = 0; i < 64; ++i) {
                    if (::send(target->fd, &ok, sizeof ok, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
                    ++unasked_;
                    took = true;
                }
            if (!took) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    double lookupDelay_ = 0;
    int listen_ = -1, stop_ = -1;
    bool listening_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> flooding_{false};
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> commanded_;
    std::atomic<size_t> commands_{0};
    std::atomic<size_t> unasked_{0};
    std::thread thread_;
    std::vector<std::thread> writers_;
};

// A document routing kInputAddress's float unchanged to `outPort` (as bench::writeDocument's), with
// "/stick" on Joystick-1 X of the first joystick.
void writeJoystickDocument(const std::string& path, long inPort, long outPort) {
    QRBDocument document;
    document.makeWindowControllers();
    const QRBManagerPtr& manager = document.oscManager();
    manager->setServerPort(inPort);
    manager->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(outPort));
    manager->messageMonitor()->setDirection(0);
    auto route = std::make_shared<QRBRouteEventSource>();
    route->setTargetIdentifier(0);
    route->setRewriteAddress(std::string(bench::kOutputAddress));
    manager->insertObject(route, 0);
    auto context = QRBContext::create(std::string(bench::kInputAddress), manager);
    manager->presetManager()->currentPreset()->addObject(context);
    context->setInputMin(0.0);
    context->setInputMax(16777216.0);
    context->setOutputMin(0.0);
    context->setOutputMax(16777216.0);
    context->setEventSource(route);
    auto stick = QRBContext::create("/stick", manager);
    manager->presetManager()->currentPreset()->addObject(stick);
    stick->setEventSource(QRBHIDManager::hidEventSourceWithType(100, "Joystick-1 X"));
    stick->setChannel(1);
    document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
}

// A controller moving the stick, 50 values a second, from a thread of its own.
class StickStream {
public:
    explicit StickStream(long port) : address_(lo_address_new("127.0.0.1", std::to_string(port).c_str())) {
        thread_ = std::thread([this] {
            for (int i = 0; running_; ++i) {
                lo_send(address_, "/stick", "f", float(i % 100) / 100.0f);
                ++sent_;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~StickStream() {
        running_ = false;
        thread_.join();
        lo_address_free(address_);
    }
    size_t sent() const { return sent_.load(); }

private:
    lo_address address_;
    std::atomic<bool> running_{true};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

struct Round {
    double p50 = NAN, p99 = NAN, max = NAN;
    size_t lost = 0;
};

Round measure(bench::Receiver& receiver, bench::Sender& sender, double seconds) {
    const size_t count = static_cast<size_t>(seconds * 1000);
    receiver.reset(count);
    sender.start(count, 1000.0);
    sender.join();
    // What is late arrives, or is lost.
    const double end = nowSeconds() + 2.0;
    while (receiver.received() < count && nowSeconds() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<double> arrivals = receiver.arrivals();
    std::vector<double> latencies;
    Round round;
    for (size_t i = 0; i < count; ++i) {
        if (std::isnan(arrivals[i]) || std::isnan(sender.sent()[i])) {
            ++round.lost;
            continue;
        }
        latencies.push_back((arrivals[i] - sender.sent()[i]) * 1000.0);
    }
    round.p50 = bench::percentile(latencies, 0.5);
    round.p99 = bench::percentile(latencies, 0.99);
    round.max = bench::percentile(latencies, 1.0);
    return round;
}

bool waitUntilRouting(bench::Sender& sender, bench::Receiver& receiver) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        receiver.reset(1);
        sender.probe(0.0f);
        const double end = nowSeconds() + 0.1;
        while (nowSeconds() < end)
            if (receiver.received() > 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    double lookupDelay = 0.0;
    int rounds = 3;
    std::string program = QUORBITAL_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds") seconds = std::atof(argv[i + 1]);
        if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        if (option == "--program") program = argv[i + 1];
        if (option == "--lookup-delay") lookupDelay = std::atof(argv[i + 1]);
    }
    registerEngineClasses();
    platform::registerPlatformBackends();

    char folderTemplate[] = "/tmp/quorbital-joystick-bench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const std::string folder = folderTemplate;
    const std::vector<std::string> environment = bench::homeEnvironment(folder);
    StandInJoystickService service(folder + "/runtime/quorbital-joystickd.socket", lookupDelay);
    if (!service.listening()) {
        std::fprintf(stderr, "the stand-in joystick service cannot listen\n");
        return 1;
    }

    bench::Receiver receiver;
    const long port = bench::freePort();
    const std::string document = folder + "/joystick.qrb3";
    writeJoystickDocument(document, port, receiver.port());
    int status = 0;
    {
        bench::Child child({program, "-headless", document}, folder + "/quorbital.log", environment);
        bench::Sender sender(port);
        if (!waitUntilRouting(sender, receiver)) {
            std::fprintf(stderr, "the document does not route:\n%s\n", child.output().c_str());
            return 1;
        }
        std::vector<double> plain50, plain99, plainMax, stream50, stream99, streamMax, flood50, flood99, floodMax;
        size_t plainLost = 0, streamLost = 0, floodLost = 0, stickValues = 0;
        for (int r = 0; r < rounds; ++r) {
            const Round plain = measure(receiver, sender, seconds);
            plain50.push_back(plain.p50);
            plain99.push_back(plain.p99);
            plainMax.push_back(plain.max);
            plainLost += plain.lost;
            Round streamed;
            {
                StickStream stick(port);
                // The first values open the joysticks and go to the service before it is found
                // silent.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                streamed = measure(receiver, sender, seconds);
                stickValues += stick.sent();
            }
            stream50.push_back(streamed.p50);
            stream99.push_back(streamed.p99);
            streamMax.push_back(streamed.max);
            streamLost += streamed.lost;
            Round flooded;
            {
                StickStream stick(port);
                service.setFlooding(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                flooded = measure(receiver, sender, seconds);
                service.setFlooding(false);
                stickValues += stick.sent();
            }
            flood50.push_back(flooded.p50);
            flood99.push_back(flooded.p99);
            floodMax.push_back(flooded.max);
            floodLost += flooded.lost;
        }
        std::printf("value plain_p50_ms %.3f\nvalue plain_p99_ms %.3f\nvalue plain_max_ms %.3f\n",
                    bench::median(plain50), bench::median(plain99), bench::median(plainMax));
        std::printf("value stream_p50_ms %.3f\nvalue stream_p99_ms %.3f\nvalue stream_max_ms %.3f\n",
                    bench::median(stream50), bench::median(stream99), bench::median(streamMax));
        std::printf("value flood_p50_ms %.3f\nvalue flood_p99_ms %.3f\nvalue flood_max_ms %.3f\n",
                    bench::median(flood50), bench::median(flood99), bench::median(floodMax));
        std::printf("value flood_minus_plain_max_ms %.3f\n", bench::median(floodMax) - bench::median(plainMax));
        std::printf("value first_stream_max_ms %.3f\n", streamMax.empty() ? NAN : streamMax.front());
        std::printf("value plain_lost %zu\nvalue stream_lost %zu\nvalue flood_lost %zu\n", plainLost, streamLost,
                    floodLost);
        std::printf("value unasked_answers_sent %zu\n", service.unasked());
        std::printf("value stick_values_sent %zu\nvalue commands_at_service %zu\n", stickValues, service.commands());
        std::printf("ratio stream/plain_p50 %.2f\nratio stream/plain_p99 %.2f\nratio stream/plain_max %.2f\n",
                    bench::median(stream50) / bench::median(plain50), bench::median(stream99) / bench::median(plain99),
                    bench::median(streamMax) / bench::median(plainMax));
        std::printf("ratio flood/plain_p50 %.2f\nratio flood/plain_p99 %.2f\nratio flood/plain_max %.2f\n",
                    bench::median(flood50) / bench::median(plain50), bench::median(flood99) / bench::median(plain99),
                    bench::median(floodMax) / bench::median(plainMax));
        status = plainLost + streamLost + floodLost == 0 ? 0 : 2;
    }
    std::filesystem::remove_all(folder);
    return status;
}

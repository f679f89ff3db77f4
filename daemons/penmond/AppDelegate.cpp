#include "AppDelegate.h"

#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "zz/ZZHeartbeat.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

namespace penmond {

bool AppDelegate::applicationDidFinishLaunching() {
    context_ = WacomContext::initWithOSCURL(defaults_.stringForKey(kTargetURLKey), backend_, defaults_, keys_);
    return context_ != nullptr;
}

void AppDelegate::applicationWillTerminate() {
    if (context_) context_->quit();
    context_.reset();
}

std::string penmondDefaultsPath() {
    return (std::filesystem::path(foundation::UserDefaults::defaultPersistentPath()).parent_path() /
            "quorbl-penmond.plist")
        .string();
}

namespace {

std::atomic<int> signalWrite{-1};

void onSignal(int signal) {
    const int saved = errno;
    const int fd = signalWrite.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

int penmondMain(int argc, char** argv, std::shared_ptr<TabletDriver> backend, std::shared_ptr<DesktopKeys> keys) {
    foundation::UserDefaults defaults(penmondDefaultsPath());
    defaults.setArguments(argc, argv);

    // The program that started the daemon names its own heartbeat; without a name, the one every
    // program served under before they had names of their own.
    const std::string heartbeatName = defaults.stringForKey(kZZHeartbeatNameKey).value_or(kZZHeartbeatConnectionName);
    auto heartbeat = ZZHeartbeatClient::initWithName(heartbeatName);
    if (!heartbeat) {
        foundation::log(kHeartbeatRetryMessage);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        heartbeat = ZZHeartbeatClient::initWithName(heartbeatName);
        if (!heartbeat) {
            foundation::log(kHeartbeatBailMessage);
            return -1;
        }
    }

    auto& loop = foundation::RunLoop::main();
    AppDelegate delegate(std::move(backend), defaults, std::move(keys));
    bool terminating = false;
    auto terminate = [&] {
        if (terminating) return;
        terminating = true;
        heartbeat->stop();
        delegate.applicationWillTerminate();
        loop.stop();
    };
    heartbeat->setTerminationSelector(terminate);
    heartbeat->start();

    // Signals only write a byte; the loop reads it and ends the program as a failed heartbeat
    // does, so that the driver contexts are removed whatever stopped the daemon.
    int fds[2] = {-1, -1};
    foundation::FdWatch signalWatch;
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalWrite.store(fds[1]);
        signalWatch = loop.watchFd(fds[0], foundation::FdEvent::Readable, [&, fd = fds[0]](uint32_t) {
            unsigned char bytes[16];
            while (::read(fd, bytes, sizeof bytes) > 0) {}
            terminate();
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    } else {
        foundation::logf("Error: no pipe for signals (errno=%d); a signal ends the daemon at once.", errno);
    }

    if (!delegate.applicationDidFinishLaunching()) terminate();
    if (!terminating) loop.run();

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
    signalWrite.store(-1);
    signalWatch.cancel();
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    heartbeat.reset();
    foundation::flushLogSummaries();
    return 0;
}

}  // namespace penmond

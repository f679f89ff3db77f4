// Another run's lock on the settings never holds routing: a second run stopped inside its own
// settings write (or a hung network home) keeps the writers' lock while the program starts and
// makes its first settings write; messages go on being routed, and the settings are written once
// the lock is let go.

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"

#include "document/QuorbitalCore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kExitTimeout = 20.0;
// The program's first settings write comes a second after the start; the lock is held well past it.
constexpr auto kHeld = std::chrono::seconds(6);

TEST(StallLocks, AnotherRunsSettingsLockHoldsNoRouting) {
    e2e::ProgramFolder dir;
    e2e::RoutingProbe probe;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string document = probe.writeDocument(dir, port);
    const std::string settings = dir.file("config/quorbital/Quorbital.plist");
    std::filesystem::create_directories(dir.file("config/quorbital"));

    // The other run's hold, from this process: the program sees another process's lock.
    const int lock = ::open((settings + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    e2e::ChildProcess child(QUORBITAL_PROGRAM, {"-headless", document}, dir.environment());
    ASSERT_TRUE(probe.programRoutes(child, port, kStartTimeout, kStartTimeout));
    probe.start(port);
    std::this_thread::sleep_for(kHeld);
    const auto figures = probe.stop();
    std::cout << "While another run held the settings' lock: " << figures.describe() << std::endl;
    EXPECT_TRUE(figures.heldLessThan(1.0)) << child.output();
    EXPECT_FALSE(std::filesystem::exists(settings)) << "written under another run's lock";

    ::close(lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(settings) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(settings)) << "the settings are written once the lock is let go\n"
                                                   << child.output();

    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(kExitTimeout), 0) << child.output();
}

}  // namespace

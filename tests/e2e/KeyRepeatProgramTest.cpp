// The X server's key repeat for the keyboard the headless program posts keys from, read by an
// independent X client: off while the program posts keys, back on when it ends on a signal (a
// headless run ends with _Exit, past every destructor), and back on at the next start after a run
// that was killed.

// GoogleTest before the X headers, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LoopbackOSC.h"
#include "platform/desktop/XvfbServer.h"

#include "controllers/QRBKeyEventSource.h"
#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QuorbitalCore.h"
#include "support/TestSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
// After the project's headers: X11 defines macros (Bool, None) that they use as names.
#include "platform/desktop/KeyboardRepeatReader.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr double kStartTimeout = 30.0;

// Whether the server repeats held keys of the XTest keyboard, as any client can ask it.
std::optional<bool> xtestRepeats(Display* display) { return repeatsKeys(display, "XTEST keyboard"); }

bool eventually(const std::function<bool()>& condition, double timeout) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class KeyRepeatProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.display()) << "Xvfb did not start";
        client = XOpenDisplay(xvfb.display()->c_str());
        ASSERT_NE(client, nullptr);
        ASSERT_NE(port, 0);
        std::filesystem::create_directories(dir.file("config"));
        std::filesystem::create_directories(dir.file("runtime"));
        std::filesystem::permissions(dir.file("runtime"), std::filesystem::perms::owner_all);
        // "/key" presses and releases T.
        QRBDocument document;
        document.makeWindowControllers();
        const QRBManagerPtr& manager = document.oscManager();
        manager->setServerPort(port);
        auto key = QRBContext::create("/key", manager);
        manager->presetManager()->currentPreset()->addObject(key);
        key->setEventSource(std::make_shared<QRBKeyEventSource>(17));
        document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveAs);
        document.close();
    }
    void TearDown() override {
        if (client) XCloseDisplay(client);
    }

    std::unique_ptr<e2e::ChildProcess> run() {
        return std::make_unique<e2e::ChildProcess>(
            QUORBITAL_PROGRAM, std::vector<std::string>{"-headless", path},
            std::map<std::string, std::string>{{"XDG_CONFIG_HOME", dir.file("config")},
                                               {"XDG_RUNTIME_DIR", dir.file("runtime")},
                                               {"DISPLAY", *xvfb.display()}});
    }
    // Taps the key until the server's repeat for the XTest keyboard is off: the program posted.
    bool postsAKey() {
        return eventually(
            [&] {
                sendOSC(port, "/key", 1.0f);
                sendOSC(port, "/key", 0.0f);
                return xtestRepeats(client) == false;
            },
            10.0);
    }

    XvfbServer xvfb;
    Display* client = nullptr;
    testsupport::TempDir dir;
    const long port = testsupport::freePort();
    const std::string path = dir.file("keys.qrb3");
};

TEST_F(KeyRepeatProgramTest, ASignalEndingTheRunPutsTheRepeatBack) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        ASSERT_EQ(xtestRepeats(client), true);
        auto program = run();
        ASSERT_TRUE(program->waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << program->output();
        ASSERT_TRUE(postsAKey()) << program->output();
        program->sendSignal(signal);
        EXPECT_EQ(program->waitForExit(20), 0) << program->output();
        EXPECT_EQ(xtestRepeats(client), true) << "left off for every XTest user of the desktop";
    }
}

TEST_F(KeyRepeatProgramTest, TheRunAfterAKilledOnePutsTheRepeatBackAtStart) {
    {
        auto killed = run();
        ASSERT_TRUE(killed->waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << killed->output();
        ASSERT_TRUE(postsAKey()) << killed->output();
        killed->sendSignal(SIGKILL);
        killed->waitForExit(20);
    }
    ASSERT_EQ(xtestRepeats(client), false) << "nothing can put it back as the run is killed";
    auto next = run();
    ASSERT_TRUE(next->waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << next->output();
    EXPECT_EQ(xtestRepeats(client), true) << next->output();
    EXPECT_NE(next->output().find("left off by a run that did not end cleanly"), std::string::npos) << next->output();
    next->sendSignal(SIGTERM);
    EXPECT_EQ(next->waitForExit(20), 0);
}

}  // namespace

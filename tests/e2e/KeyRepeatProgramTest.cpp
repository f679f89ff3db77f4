// The X server's key repeat for the keyboard the headless program posts keys from, read by an
// independent X client: off while the program posts keys, back on when it ends on a signal (a
// headless run ends with _Exit, past every destructor), and back on at the next start after a run
// that was killed. So are the keys and buttons a killed run held down: the next run lets go.

// GoogleTest before the X headers, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LoopbackOSC.h"
#include "platform/desktop/XvfbServer.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBKeyEventManager.h"
#include "controllers/QRBKeyEventSource.h"
#include "controllers/QRBMouseEventSource.h"
#include "controllers/devices/EventPoster.h"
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
#include <X11/extensions/XTest.h>
// After the project's headers: X11 defines macros (Bool, None) that they use as names.
#include "platform/desktop/KeyWitness.h"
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
        // "/key" presses and releases T, "/combo" Control+Shift+T, "/click" the left button.
        QRBDocument document;
        document.makeWindowControllers();
        const QRBManagerPtr& manager = document.oscManager();
        manager->setServerPort(port);
        auto key = QRBContext::create("/key", manager);
        manager->presetManager()->currentPreset()->addObject(key);
        key->setEventSource(std::make_shared<QRBKeyEventSource>(17));
        auto combo = std::make_shared<QRBKeyComboEventSource>();
        combo->setKeyCombo({devices::kControlKeyFlag | devices::kShiftKeyFlag, 17});
        manager->keyEventManager()->insertObject(combo, 0);
        auto comboContext = QRBContext::create("/combo", manager);
        manager->presetManager()->currentPreset()->addObject(comboContext);
        comboContext->setEventSource(combo);
        auto click = QRBContext::create("/click", manager);
        manager->presetManager()->currentPreset()->addObject(click);
        click->setEventSource(QRBMouseEventSource::mouseEventSourceOfType(1, "Left Button"));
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

    // Whether the server has the key down, as any client asks it.
    bool isDown(unsigned keycode) {
        char map[32] = {};
        XQueryKeymap(client, map);
        return (map[keycode / 8] >> (keycode % 8)) & 1;
    }
    bool leftButtonDown() {
        Window root = 0, child = 0;
        int x = 0, y = 0, rootX = 0, rootY = 0;
        unsigned mask = 0;
        XQueryPointer(client, DefaultRootWindow(client), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return mask & Button1Mask;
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
    // The master keyboard typed with the XTest keyboard's controls last: its repeat is the
    // desktop's, as `xset q` shows it.
    XKeyboardState state{};
    XGetKeyboardControl(client, &state);
    EXPECT_EQ(state.global_auto_repeat, AutoRepeatModeOn) << next->output();
    EXPECT_NE(next->output().find("left off by a run that did not end cleanly"), std::string::npos) << next->output();
    next->sendSignal(SIGTERM);
    EXPECT_EQ(next->waitForExit(20), 0);
}

// Killed while it holds Control+Shift+T and the left button: nothing lets go as the run dies, and
// the user's next B would arrive as Control+Shift+B. The next run lets go of them as it starts,
// and says so.
TEST_F(KeyRepeatProgramTest, TheRunAfterAKilledOneLetsGoOfTheKeysAndButtonsItHeld) {
    constexpr unsigned kXKeyControl = 37, kXKeyShift = 50, kXKeyB = 56;
    {
        auto killed = run();
        ASSERT_TRUE(killed->waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << killed->output();
        ASSERT_TRUE(eventually(
            [&] {
                sendOSC(port, "/combo", 1.0f);
                sendOSC(port, "/click", 1.0f);
                return isDown(kXKeyControl) && isDown(kXKeyShift) && leftButtonDown();
            },
            10.0))
            << killed->output();
        killed->sendSignal(SIGKILL);
        killed->waitForExit(20);
    }
    ASSERT_TRUE(isDown(kXKeyControl) && isDown(kXKeyShift) && leftButtonDown()) << "held as the run was killed";

    auto next = run();
    ASSERT_TRUE(next->waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << next->output();
    // Released before routing starts; another client's view of it may come a moment later.
    EXPECT_TRUE(eventually([&] { return !isDown(kXKeyControl) && !isDown(kXKeyShift) && !leftButtonDown(); }, 5.0))
        << "Control " << isDown(kXKeyControl) << ", Shift " << isDown(kXKeyShift) << ", left button "
        << leftButtonDown();
    EXPECT_NE(next->output().find("held down by a run that did not end cleanly are let go"), std::string::npos)
        << next->output();

    // The user's next B, typed from another XTest client, arrives without the modifiers.
    KeyWitness witness(*xvfb.display());
    ASSERT_NE(witness.display(), nullptr);
    XTestFakeKeyEvent(witness.display(), kXKeyB, True, CurrentTime);
    XTestFakeKeyEvent(witness.display(), kXKeyB, False, CurrentTime);
    XSync(witness.display(), False);
    const auto keys = witness.keys(5, 2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].keycode, kXKeyB);
    EXPECT_EQ(keys[0].state & (ControlMask | ShiftMask), 0u);

    next->sendSignal(SIGTERM);
    EXPECT_EQ(next->waitForExit(20), 0);
}

}  // namespace

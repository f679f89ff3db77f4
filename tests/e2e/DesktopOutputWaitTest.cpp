// The thread that routes never waits on the X server for the key and mouse outputs: while another
// client grabs the server, or while something that never answers listens on the display's socket
// after the server went away, an OSC route of the same document goes on, and the keys posted
// during a grab reach an independent client in the order they were fired once it ends. A bundle of
// a thousand key firings is handed to the desktop's poster at once: the route after it goes on, and
// every key reaches the client.

// GoogleTest before the X headers, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ChildProcess.h"
#include "LoopbackOSC.h"
#include "ProgramFolder.h"
#include "platform/desktop/SilentDisplay.h"
#include "platform/desktop/XvfbServer.h"

#include "controllers/QRBKeyEventSource.h"
#include "controllers/QRBMouseEventSource.h"
#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "document/QuorbitalCore.h"
#include "support/TestSupport.h"

// After the project's headers: X11 defines macros (Bool, None) that they use as names.
#include "platform/desktop/KeyWitness.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kExitTimeout = 20.0;
constexpr unsigned kXKeyT = 28;  // evdev KEY_T + 8
constexpr unsigned kXKeyY = 29;  // evdev KEY_Y + 8
// Far longer than routing a message takes, far shorter than what the server makes the outputs wait.
constexpr double kGenerousWait = 1.0;
constexpr double kHold = 3.0;

using Clock = std::chrono::steady_clock;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// "/t" and "/y" type T and Y, "/click" is the left button, "/x" routes to the receiver.
std::string writeDocument(e2e::ProgramFolder& dir, long port, long receiverPort) {
    const std::string path = dir.file("desktop.qrb3");
    QRBDocument document;
    document.makeWindowControllers();
    const QRBManagerPtr& manager = document.oscManager();
    manager->setServerPort(port);
    manager->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(receiverPort));
    manager->setDefaultTargetIndex(0);
    const QRBPresetPtr& preset = manager->presetManager()->currentPreset();
    for (const auto& [address, key] : {std::pair("/t", 17), std::pair("/y", 16)}) {
        auto context = QRBContext::create(address, manager);
        preset->addObject(context);
        context->setEventSource(std::make_shared<QRBKeyEventSource>(key));
    }
    auto click = QRBContext::create("/click", manager);
    preset->addObject(click);
    click->setEventSource(QRBMouseEventSource::mouseEventSourceOfType(1, "Left Button"));
    auto route = std::make_shared<QRBRouteEventSource>();
    route->setTargetIdentifier(0);
    route->setRewriteAddress(std::string("/routed"));
    manager->insertObject(route, manager->countOfOscRoutes());
    auto x = QRBContext::create("/x", manager);
    preset->addObject(x);
    x->setEventSource(route);
    document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveAs);
    document.close();
    return path;
}

// Fires the key and mouse outputs, then measures how long a routed message takes to come back,
// again and again for `seconds`: the longest of those waits (kGenerousWait * 2 when one never came).
double longestRouteWhileFiring(long port, Receiver& receiver, double seconds, size_t& rounds) {
    double longest = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        for (const char* address : {"/t", "/y", "/click"}) {
            sendOSC(port, address, 1.0f);
            sendOSC(port, address, 0.0f);
        }
        ++rounds;
        while (receiver.receive(0.0)) {}
        const auto sent = Clock::now();
        sendOSC(port, "/x", 0.5f);
        const bool routed = receiver.receive(2 * kGenerousWait).has_value();
        const double waited = routed ? std::chrono::duration<double>(Clock::now() - sent).count() : 2 * kGenerousWait;
        longest = std::max(longest, waited);
        usleep(20000);
    }
    return longest;
}

// Taps T through the program until the witness sees it, for at most `seconds`.
bool tapsArrive(long port, KeyWitness& witness, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        sendOSC(port, "/t", 1.0f);
        sendOSC(port, "/t", 0.0f);
        if (witness.presses(kXKeyT, 0.2) > 0) return true;
    }
    return false;
}

// A headless run with the document, on the display, routing and typing.
struct HeadlessRun {
    explicit HeadlessRun(const std::string& display) {
        port = testsupport::freePort();
        const std::string path = writeDocument(dir, port, receiver.port());
        child = std::make_unique<e2e::ChildProcess>(QUORBITAL_PROGRAM, std::vector<std::string>{"-headless", path},
                                                    dir.environment({{"DISPLAY", display}}));
    }
    e2e::ProgramFolder dir;
    Receiver receiver;
    long port = 0;
    std::unique_ptr<e2e::ChildProcess> child;
};

// A headless run on the server that routes and types, and an independent client that sees its keys.
void startTyping(XvfbServer& server, std::unique_ptr<HeadlessRun>& run, std::unique_ptr<KeyWitness>& witness) {
    ASSERT_TRUE(server.display()) << "Xvfb did not start";
    run = std::make_unique<HeadlessRun>(*server.display());
    ASSERT_NE(run->port, 0);
    ASSERT_TRUE(run->child->waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << run->child->output();
    ASSERT_TRUE(sendUntilRouted(run->port, "/x", 0.5f, run->receiver)) << run->child->output();
    witness = std::make_unique<KeyWitness>(*server.display());
    ASSERT_NE(witness->display(), nullptr);
    ASSERT_TRUE(tapsArrive(run->port, *witness, 10)) << run->child->output();
    witness->keys(0.3);
}

TEST(DesktopOutputWait, AServerGrabHoldsNoRoutingAndTheKeysArriveInOrderAfterIt) {
    XvfbServer server;
    std::unique_ptr<HeadlessRun> typingRun;
    std::unique_ptr<KeyWitness> keyWitness;
    ASSERT_NO_FATAL_FAILURE(startTyping(server, typingRun, keyWitness));
    HeadlessRun& run = *typingRun;
    KeyWitness& witness = *keyWitness;

    // Another client (a screenshot tool) holds the server.
    Display* grabber = XOpenDisplay(server.display()->c_str());
    ASSERT_NE(grabber, nullptr);
    XGrabServer(grabber);
    XSync(grabber, False);
    size_t rounds = 0;
    const double longest = longestRouteWhileFiring(run.port, run.receiver, kHold, rounds);
    XUngrabServer(grabber);
    XSync(grabber, False);
    XCloseDisplay(grabber);
    EXPECT_LT(longest, kGenerousWait) << "the grab held routing";

    // T down, T up, Y down, Y up, every round, nothing lost or swapped.
    const auto keys = witness.keys(10, 4 * rounds);
    ASSERT_EQ(keys.size(), 4 * rounds) << run.child->output();
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keys[i].keycode, i % 4 < 2 ? kXKeyT : kXKeyY);
        EXPECT_EQ(keys[i].type, i % 2 == 0 ? KeyPress : KeyRelease);
    }

    run.child->sendSignal(SIGTERM);
    EXPECT_EQ(run.child->waitForExit(kExitTimeout), 0) << run.child->output();
}

TEST(DesktopOutputWait, ABundleOfKeyFiringsHoldsNoRoutingAndEveryKeyArrives) {
    XvfbServer server;
    std::unique_ptr<HeadlessRun> typingRun;
    std::unique_ptr<KeyWitness> keyWitness;
    ASSERT_NO_FATAL_FAILURE(startTyping(server, typingRun, keyWitness));
    HeadlessRun& run = *typingRun;
    KeyWitness& witness = *keyWitness;

    // A thousand firings of T, down and up in turn, in one bundle, and right after it the route.
    constexpr size_t kTaps = 500;
    lo_address program = lo_address_new("127.0.0.1", std::to_string(run.port).c_str());
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    for (size_t i = 0; i < 2 * kTaps; ++i) {
        lo_message firing = lo_message_new();
        lo_message_add_float(firing, i % 2 == 0 ? 1.0f : 0.0f);
        lo_bundle_add_message(bundle, "/t", firing);
    }
    while (run.receiver.receive(0.0)) {}
    ASSERT_GT(lo_send_bundle(program, bundle), 0);
    const auto sent = Clock::now();
    sendOSC(run.port, "/x", 0.5f);
    const bool routed = run.receiver.receive(2 * kGenerousWait).has_value();
    const double waited = std::chrono::duration<double>(Clock::now() - sent).count();
    lo_bundle_free_recursive(bundle);
    lo_address_free(program);
    ASSERT_TRUE(routed) << run.child->output();
    EXPECT_LT(waited, 0.5) << "the bundle's keys held routing";

    // Every tap, spaced by the poster.
    const auto keys = witness.keys(20, 2 * kTaps);
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                            [](const XKeyEvent& k) { return k.type == KeyPress && k.keycode == kXKeyT; }),
              long(kTaps))
        << run.child->output();

    run.child->sendSignal(SIGTERM);
    EXPECT_EQ(run.child->waitForExit(kExitTimeout), 0) << run.child->output();
}

TEST(DesktopOutputWait, ADisplayThatNeverAnswersHoldsNoRoutingAndIsToldOnce) {
    auto server = xvfbOnARareNumber();
    ASSERT_TRUE(server) << "Xvfb did not start";
    const int number = *server->number();
    HeadlessRun run(*server->display());
    ASSERT_NE(run.port, 0);
    ASSERT_TRUE(run.child->waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << run.child->output();
    ASSERT_TRUE(sendUntilRouted(run.port, "/x", 0.5f, run.receiver)) << run.child->output();
    {
        KeyWitness witness(*server->display());
        ASSERT_NE(witness.display(), nullptr);
        ASSERT_TRUE(tapsArrive(run.port, witness, 10)) << run.child->output();
    }

    server->stop(SIGKILL);
    server.reset();
    SilentDisplay silent(number);
    ASSERT_TRUE(silent.listening());
    size_t rounds = 0;
    // Long enough for several tries at the display, a second apart.
    const double longest = longestRouteWhileFiring(run.port, run.receiver, kHold + 1, rounds);
    EXPECT_LT(longest, kGenerousWait) << "the silent display held routing";
    EXPECT_EQ(occurrences(run.child->output(), "is not answering yet"), 1u) << run.child->output();

    run.child->sendSignal(SIGTERM);
    EXPECT_EQ(run.child->waitForExit(kExitTimeout), 0) << run.child->output();
}

}  // namespace

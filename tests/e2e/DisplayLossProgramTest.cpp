// A headless run whose X server goes away under it: its key and mouse outputs post nothing from
// then on (told once in the log), every other output routes on, and when a server comes back on
// the same display the keys reach an independent client again.

// GoogleTest before the X headers, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ChildProcess.h"
#include "LoopbackOSC.h"
#include "ProgramFolder.h"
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

#include <csignal>
#include <memory>
#include <string>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kExitTimeout = 20.0;
constexpr unsigned kXKeyT = 28;  // evdev KEY_T + 8
constexpr const char* kNoDisplay = "No X display: key, mouse and scroll outputs post nothing";

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Taps T through the program until the witness sees it, for at most `seconds`.
bool tapsArrive(long port, KeyWitness& witness, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        sendOSC(port, "/key", 1.0f);
        sendOSC(port, "/key", 0.0f);
        if (witness.presses(kXKeyT, 0.2) > 0) return true;
    }
    return false;
}

// A document on `port` where "/key" presses T, "/click" the left button, "/x" routes to
// `receiverPort` as "/routed".
std::string writeDesktopDocument(const e2e::ProgramFolder& dir, long port, long receiverPort) {
    const std::string path = dir.file("desktop.qrb3");
    {
        QRBDocument document;
        document.makeWindowControllers();
        const QRBManagerPtr& manager = document.oscManager();
        manager->setServerPort(port);
        manager->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(receiverPort));
        manager->setDefaultTargetIndex(0);
        const QRBPresetPtr& preset = manager->presetManager()->currentPreset();
        auto key = QRBContext::create("/key", manager);
        preset->addObject(key);
        key->setEventSource(std::make_shared<QRBKeyEventSource>(17));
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
    }
    return path;
}

TEST(DisplayLoss, RoutingGoesOnWithoutTheServerAndKeysComeBackWithANewOne) {
    auto first = xvfbOnARareNumber();
    ASSERT_TRUE(first) << "Xvfb did not start";
    const int number = *first->number();
    e2e::ProgramFolder dir;
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = writeDesktopDocument(dir, port, receiver.port());

    e2e::ChildProcess child(QUORBITAL_PROGRAM, {"-headless", path}, dir.environment({{"DISPLAY", *first->display()}}));
    ASSERT_TRUE(child.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << child.output();
    ASSERT_TRUE(sendUntilRouted(port, "/x", 0.5f, receiver)) << child.output();
    {
        KeyWitness witness(*first->display());
        ASSERT_NE(witness.display(), nullptr);
        ASSERT_TRUE(tapsArrive(port, witness, 10)) << child.output();
    }

    first->stop(SIGKILL);
    first.reset();
    // Keys, clicks and routed messages, mixed, as a show goes on; what was routed before is
    // read first, so that each answer is one of the message just sent.
    auto routesX = [&] {
        while (receiver.receive(0.1)) {}
        return sendUntilRouted(port, "/x", 0.5f, receiver).has_value();
    };
    for (int i = 0; i < 5; ++i) {
        for (const char* address : {"/key", "/click"}) {
            sendOSC(port, address, 1.0f);
            sendOSC(port, address, 0.0f);
        }
        ASSERT_EQ(child.tryWait(0.5), std::nullopt) << child.output();
        EXPECT_TRUE(routesX()) << child.output();
    }
    EXPECT_EQ(occurrences(child.output(), kNoDisplay), 1u) << child.output();

    XvfbServer second(number);
    ASSERT_EQ(second.display(), ":" + std::to_string(number)) << "Xvfb did not start again";
    KeyWitness witness(*second.display());
    ASSERT_NE(witness.display(), nullptr);
    EXPECT_TRUE(tapsArrive(port, witness, 20)) << child.output();
    EXPECT_TRUE(routesX()) << child.output();
    EXPECT_EQ(occurrences(child.output(), kNoDisplay), 1u) << child.output();

    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(kExitTimeout), 0) << child.output();
}

// A headless run started while its display has no server yet (a router started at boot, before
// the desktop): it routes, says once that there is no display, and once a server starts there,
// says once that it is there and its keys reach an independent client.
TEST(DisplayLoss, AServerThatStartsAfterTheRunIsTakenWhenItComes) {
    std::optional<int> number;
    {
        auto first = xvfbOnARareNumber();
        ASSERT_TRUE(first) << "Xvfb did not start";
        number = first->number();
    }
    e2e::ProgramFolder dir;
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = writeDesktopDocument(dir, port, receiver.port());
    const std::string display = ":" + std::to_string(*number);

    e2e::ChildProcess child(QUORBITAL_PROGRAM, {"-headless", path}, dir.environment({{"DISPLAY", display}}));
    ASSERT_TRUE(child.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << child.output();
    ASSERT_TRUE(sendUntilRouted(port, "/x", 0.5f, receiver)) << child.output();
    sendOSC(port, "/key", 1.0f);
    sendOSC(port, "/key", 0.0f);
    ASSERT_TRUE(sendUntilRouted(port, "/x", 0.5f, receiver)) << child.output();
    EXPECT_EQ(occurrences(child.output(), kNoDisplay), 1u) << child.output();

    XvfbServer server(*number);
    ASSERT_EQ(server.display(), display) << "Xvfb did not start";
    KeyWitness witness(display);
    ASSERT_NE(witness.display(), nullptr);
    EXPECT_TRUE(tapsArrive(port, witness, 20)) << child.output();
    const std::string there = "X display " + display + " is there";
    EXPECT_EQ(occurrences(child.output(), there), 1u) << child.output();
    EXPECT_EQ(occurrences(child.output(), kNoDisplay), 1u) << child.output();

    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(kExitTimeout), 0) << child.output();
}

}  // namespace

// The windowed program as a process, one of its documents (and its settings) in a folder that
// hangs: while another document routes a stream of messages, the keys a person types (Tab, Ctrl+N)
// hold routing no longer than a window action may and the new window opens, and Ctrl+Q ends the
// program within the quit's deadline.
#include "ChildProcess.h"
#include "OwnMountNamespace.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"
#include "XClientWindows.h"

#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: the X headers define names that Qt's and GoogleTest's headers use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using e2e::titleOf;
using e2e::within;

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
// What a window action may hold routing for, generously (the bound is 50 ms on a quiet machine;
// these tests run beside others): a folder stopped holds it for seconds.
constexpr double kHeldAtMost = 1.0;
// How long the folder stays stopped at most: a program that waits for it waits this long.
constexpr double kStopped = 25.0;

// The shown top-level windows whose title starts with `prefix` (no window manager: they are the
// root's children).
std::vector<Window> shownWindows(Display* display, const std::string& prefix) {
    std::vector<Window> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            titleOf(display, children[i]).rfind(prefix, 0) == 0)
            found.push_back(children[i]);
    }
    if (children) XFree(children);
    return found;
}

Window focusedWindow(Display* display) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

void typeKeys(Display* display, const std::vector<KeySym>& held, KeySym key) {
    for (KeySym k : held) XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    for (auto k = held.rbegin(); k != held.rend(); ++k)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *k), False, CurrentTime);
    XFlush(display);
}

TEST(HungFolderProgram, KeysAndTheQuitHoldNoRoutingWhileADocumentsFolderHangs) {
    IN_OWN_MOUNT_NAMESPACE();
    e2e::ProgramFolder dir;
    uitest::HangingFolder folder(dir.file("backing"), dir.file("folder"));
    if (!folder.unavailable().empty()) GTEST_SKIP() << folder.unavailable();
    const char* displayName = std::getenv("DISPLAY");
    ASSERT_TRUE(displayName) << "the window tests' display";
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(displayName), XCloseDisplay);
    ASSERT_TRUE(display);

    // A document in the folder, and one that routes the probe's stream beside it.
    const long hungPort = testsupport::freePort();
    ASSERT_NE(hungPort, 0);
    const std::string hung = folder.file("hung.qrb3");
    {
        QRBDocument document;
        document.makeWindowControllers();
        document.oscManager()->setServerPort(hungPort);
        document.saveToURL(hung, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
        document.close();
    }
    e2e::RoutingProbe probe;
    long probePort = testsupport::freePort();
    for (int i = 0; i < 20 && probePort == hungPort; ++i) probePort = testsupport::freePort();
    ASSERT_NE(probePort, hungPort);
    const std::string routing = probe.writeDocument(dir, probePort);

    // The settings are in the folder too: the quit writes them.
    auto environment = dir.environment({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", displayName}});
    environment["XDG_CONFIG_HOME"] = folder.file("config");
    e2e::ChildProcess child(QUORBITAL_PROGRAM, {hung, routing}, environment);
    ASSERT_TRUE(child.waitForOutput("Routing " + routing + " on port " + std::to_string(probePort), kStartTimeout))
        << child.output();
    ASSERT_TRUE(probe.waitUntilRouting(probePort, 10.0)) << child.output();
    // Both documents' windows, each made the active one as it shows: the keys go to the first
    // once the second has taken the focus it asked for.
    std::vector<Window> main;
    ASSERT_TRUE(within(kStartTimeout, [&] {
        return !(main = shownWindows(display.get(), "hung")).empty() && !shownWindows(display.get(), "probe").empty();
    })) << child.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    XSetInputFocus(display.get(), main.front(), RevertToParent, CurrentTime);
    XFlush(display.get());
    ASSERT_TRUE(within(5.0, [&] { return focusedWindow(display.get()) == main.front(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(shownWindows(display.get(), "Untitled").empty());

    probe.start(probePort);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    folder.stop(kStopped);
    typeKeys(display.get(), {}, XK_Tab);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(focusedWindow(display.get()), main.front()) << "the keys would go elsewhere";
    const auto typed = std::chrono::steady_clock::now();
    typeKeys(display.get(), {XK_Control_L}, XK_n);
    EXPECT_TRUE(within(kHeldAtMost + 2.0, [&] { return !shownWindows(display.get(), "Untitled").empty(); }))
        << "Ctrl+N's window waited for the hung folder";
    const double opened = std::chrono::duration<double>(std::chrono::steady_clock::now() - typed).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const e2e::RoutingProbe::Figures figures = probe.stop();
    EXPECT_TRUE(figures.heldLessThan(kHeldAtMost)) << child.output();

    // Ctrl+Q from the new window, which has the focus: nothing is edited, nothing is asked.
    const auto quit = std::chrono::steady_clock::now();
    typeKeys(display.get(), {XK_Control_L}, XK_q);
    const std::optional<int> status = child.tryWait(foundation::UserDefaults::kSynchronizeDeadline + 3.0);
    const double quitTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count();
    EXPECT_TRUE(status) << "the quit waited for the hung folder\n" << child.output();
    if (status) EXPECT_EQ(*status, 0) << child.output();
    folder.resume();
    if (!status) child.waitForExit(kStopped);
    std::cout << "Ctrl+N's window in " << opened << " s; the quit in " << quitTook << " s; " << figures.describe()
              << "\n";
}

}  // namespace

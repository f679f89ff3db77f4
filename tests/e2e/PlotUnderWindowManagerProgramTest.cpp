// The windowed program under a window manager, on an X server of the test's own: a click in a
// live plot makes the plot the active window, as a click does in any window (the arrow keys then
// step the plot, not the window the person was in before).

// GoogleTest before the X headers, whose macros (None, Bool...) clash with its names.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "XClientWindows.h"
#include "platform/desktop/XvfbServer.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/monitor/QRBLivePlotController.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "support/TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::titleOf;
using e2e::within;

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kExitTimeout = 20.0;

std::optional<std::string> programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string file = folder + "/" + name;
        if (::access(file.c_str(), X_OK) == 0) return file;
    }
    return std::nullopt;
}

// The windows a property of the root names (the window manager's lists and its active window).
std::vector<Window> rootWindows(Display* display, const char* property) {
    std::vector<Window> windows;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit items as longs.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        windows.assign(items, items + count);
    }
    if (data) XFree(data);
    return windows;
}

Window activeWindow(Display* display) {
    const std::vector<Window> active = rootWindows(display, "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
}

// Whether anything but black shows in a part of `window` as the server shows it.
bool drawsIn(Display* display, Window window, int x, int y, int width, int height) {
    XImage* image = XGetImage(display, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return false;
    bool drawn = false;
    for (int row = 0; row < height && !drawn; ++row)
        for (int column = 0; column < width && !drawn; ++column)
            drawn = (XGetPixel(image, column, row) & 0xffffff) != 0;
    XDestroyImage(image);
    return drawn;
}

// Asks the window manager to activate `window`, as a task bar does.
void activate(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

TEST(PlotUnderWindowManager, AClickInThePlotMakesItTheActiveWindow) {
    const std::optional<std::string> openbox = programOnPath("openbox");
    if (!openbox) GTEST_SKIP() << "no window manager to test under: scripts/install-deps.sh installs openbox";
    auto xvfb = xvfbOnARareNumber();
    ASSERT_TRUE(xvfb) << "Xvfb did not start";
    const std::string displayName = *xvfb->display();
    e2e::ProgramFolder dir;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);

    // The example, with a plot of its fader open, where no other window is.
    const std::string path = dir.file("plotted.qrb3");
    {
        QRBDocument document;
        document.readFromURL(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", kQRBDocumentType);
        document.makeWindowControllers();
        document.oscManager()->setServerPort(port);
        const QRBContextPtr fader = document.oscManager()->presetManager()->currentPreset()->contextWithName("/fader");
        ASSERT_TRUE(fader);
        // A second plottable row below it, for the arrow key to step the plot to.
        auto next = QRBContext::create(std::string("/fader2"), document.oscManager());
        document.oscManager()->presetManager()->currentPreset()->addObject(next);
        next->setInternalArgType('f');
        auto plot = std::make_shared<QRBHeadlessLivePlotController>();
        plot->setSavedStringFrame(std::string("330 260 240 110 0 0 640 480"));
        plot->setAction(fader);
        document.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
        document.close();
    }

    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(displayName.c_str()), XCloseDisplay);
    ASSERT_TRUE(display);
    e2e::ChildProcess manager(*openbox, {"--sm-disable"},
                              dir.environment({{"DISPLAY", displayName}, {"HOME", dir.file("home")}}));
    ASSERT_TRUE(within(10, [&] { return !rootWindows(display.get(), "_NET_SUPPORTING_WM_CHECK").empty(); }));

    e2e::ChildProcess child(QUORBITAL_PROGRAM, {path},
                            dir.environment({{"DISPLAY", displayName}, {"QT_QPA_PLATFORM", "xcb"}}));
    Window plotWindow = 0, mainWindow = 0;
    ASSERT_TRUE(within(kStartTimeout, [&] {
        for (Window window : rootWindows(display.get(), "_NET_CLIENT_LIST")) {
            const std::string title = titleOf(display.get(), window);
            if (title == "/fader") plotWindow = window;
            if (title.rfind("plotted", 0) == 0) mainWindow = window;
        }
        return plotWindow && mainWindow;
    })) << child.output();

    // The person works in the main window, kept clear of the plot, then clicks in the middle of
    // the plot.
    XMoveResizeWindow(display.get(), mainWindow, 0, 0, 320, 240);
    activate(display.get(), mainWindow);
    ASSERT_TRUE(within(5, [&] { return activeWindow(display.get()) == mainWindow; })) << child.output();
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(display.get(), plotWindow, &attributes));
    // The plot as a person finds it: its first image drawn, whose "min:" label stands in the
    // bottom left corner (the text shown until then stands in the middle, on black).
    ASSERT_TRUE(within(kStartTimeout, [&] {
        return drawsIn(display.get(), plotWindow, 4, attributes.height - 16, 30, 12);
    })) << child.output();

    int x = 0, y = 0;
    Window unused = 0;
    XTranslateCoordinates(display.get(), plotWindow, DefaultRootWindow(display.get()), attributes.width / 2,
                          attributes.height / 2, &x, &y, &unused);
    XTestFakeMotionEvent(display.get(), -1, x, y, CurrentTime);
    // A person's click: the button is held a moment before it is let go.
    XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
    XFlush(display.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XFlush(display.get());
    EXPECT_TRUE(within(5, [&] { return activeWindow(display.get()) == plotWindow; }))
        << "the active window is " << titleOf(display.get(), activeWindow(display.get()));
    // The keys go to the plot: the down arrow steps it to the next row.
    const KeyCode down = XKeysymToKeycode(display.get(), XK_Down);
    XTestFakeKeyEvent(display.get(), down, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), down, False, CurrentTime);
    XFlush(display.get());
    EXPECT_TRUE(within(5, [&] { return titleOf(display.get(), plotWindow) == "/fader2"; }))
        << "the plot shows " << titleOf(display.get(), plotWindow);

    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(kExitTimeout), 0) << child.output();
    manager.sendSignal(SIGTERM);
    manager.waitForExit(kExitTimeout);
}

}  // namespace

// The IR calibration of several remotes rings the desktop's bell as it moves on to the next target,
// heard the way any other X client hears it: as the server's bell notices.
#include "UiTestSupport.h"

#include "controllers/QRBWKTUIOMultiDeviceCalibrationHandler.h"
#include "controllers/QRBWiiRemote.h"
#include "controllers/QRBWiiRemoteManager.h"
#include "controllers/WiiDocumentFixture.h"
#include "controllers/WiiEventTestSupport.h"
#include "ui/app/QRBDeviceWindows.h"
#include "ui/devices/QRBWKTUIOCalibrationController.h"
#include "ui/parameters/QRBWiiRemoteController.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Last: Xlib's macros would clash with the names above.
#include <X11/XKBlib.h>

namespace {

// The bell notices an X client of its own receives.
class BellListener {
public:
    BellListener() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(display_, &opcode, &eventBase_, &error, &major, &minor)) return;
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
        XSync(display_, False);
        listening_ = true;
    }
    ~BellListener() {
        if (display_) XCloseDisplay(display_);
    }
    BellListener(const BellListener&) = delete;
    BellListener& operator=(const BellListener&) = delete;

    bool listening() const { return listening_; }
    // The bells heard so far.
    int bells() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == eventBase_ && reinterpret_cast<XkbEvent&>(event).any.xkb_type == XkbBellNotify) ++bells_;
        }
        return bells_;
    }

private:
    Display* display_;
    int eventBase_ = 0;
    bool listening_ = false;
    int bells_ = 0;
};

}  // namespace

// Calibration starts only on connected remotes: the two are remotes of the fake Wii layer.
using CalibrationBellTest = wiitest::WiiDocumentFixture;

TEST_F(CalibrationBellTest, TheWindowedProgramRingsTheDesktopsBellAtEachTarget) {
    BellListener listener;
    ASSERT_TRUE(listener.listening()) << "no bell notices from the X server";
    // As the windowed program does at start-up.
    installDeviceWindows();
    {
        auto first = connectedSlot(1), second = connectedSlot(2);
        QRBWKTUIOCalibrationController window(std::vector<std::shared_ptr<QRBWiiRemote>>{first, second});
        window.show();
        ASSERT_TRUE(uitest::spinUntil([&] { return window.isVisible(); }, 5));
        window.startOrAbortCalibration();
        const auto spot = wiitest::irEvent({{true, 2, 0.25, 0.75}}), empty = wiitest::irEvent({wiitest::hidden()});
        for (int target = 0; target < 2; ++target) {
            SCOPED_TRACE(target);
            const int before = listener.bells();
            for (const auto& remote : {first, second})
                for (int i = 0; i < 20; ++i) remote->eventDispatcher()->dispatchEvent(spot);
            EXPECT_TRUE(uitest::spinUntil([&] { return listener.bells() > before; }, 5)) << "no bell";
            for (const auto& remote : {first, second})
                for (int i = 0; i < 100; ++i) remote->eventDispatcher()->dispatchEvent(empty);
        }
        window.startOrAbortCalibration();
        for (const auto& remote : plugged) wiiRemotes->unplugRemote(remote);
    }
    QRBWKTUIOMultiDeviceCalibrationHandler::setSystemBeep(nullptr);
    QRBWiiRemoteController::setCalibrationOpener(nullptr);
}

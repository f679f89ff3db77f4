#include "ui/devices/DevicesScreenshots.h"

#include "controllers/QRBWKEventDispatcher.h"
#include "controllers/QRBWiiRemote.h"
#include "controllers/ZZKeyComboDialog.h"
#include "controllers/devices/EventPoster.h"
#include "ui/devices/QRBWKTUIOCalibrationController.h"
#include "ui/kit/QRBKeyComboDialogWindow.h"
#include "ui/kit/QRBKeystrokePollerWindow.h"
#include "ui/kit/QRBShortcutField.h"

#include <QApplication>
#include <QLineEdit>

namespace ui {

namespace {

devices::WiiEvent irReport(bool visible, double x = 0.5, double y = 0.5) {
    devices::WiiEvent event;
    event.type = 2;
    event.points = {{visible, 2, x, y}};
    return event;
}

}  // namespace

void writeDevicesScreenshots(const SaveWidget& save) {
    {
        // A remote of its own, fed by hand: the first target done, the second under way.
        auto remote = QRBWiiRemote::initWithSlot(1);
        QRBWKTUIOCalibrationController window(remote);
        window.show();
        QApplication::processEvents();
        save(window, "calibration-placing");
        window.startOrAbortCalibration();
        QApplication::processEvents();
        for (int i = 0; i < 20; ++i) remote->eventDispatcher()->dispatchEvent(irReport(true, 0.2, 0.8));
        for (int i = 0; i < 100; ++i) remote->eventDispatcher()->dispatchEvent(irReport(false));
        for (int i = 0; i < 5; ++i) remote->eventDispatcher()->dispatchEvent(irReport(true, 0.2, 0.2));
        QApplication::processEvents();
        save(window, "calibration-calibrating");
        window.setDelegate(nullptr);
        window.startOrAbortCalibration();
        QApplication::processEvents();
    }
    {
        ZZKeyComboDialog dialog;
        dialog.setUsesValidator(false);
        QRBKeyComboDialogWindow window(dialog);
        window.show();
        QApplication::processEvents();
        save(window, "key-combo-dialog-empty");
        dialog.keyComboText().keyDown(17, devices::kControlKeyFlag | devices::kShiftKeyFlag, true);
        window.keyComboText()->refresh();
        QApplication::processEvents();
        save(window, "key-combo-dialog-recorded");
        window.hide();
    }
    {
        QRBKeystrokePollerWindow window;
        window.show();
        window.poller().windowWillClose();
        // What a press of T shows.
        window.keyCodeField()->setText("17");
        window.keyCharField()->setText("T");
        QApplication::processEvents();
        save(window, "key-viewer");
        window.close();
    }
}

}  // namespace ui

// Writes the pictures of every window state built so far under the build folder (screenshots/),
// for a person to look at, and checks that each was written and is not blank.
#include "controllers/devices/DeviceLayers.h"
#include "platform/desktop/X11Desktop.h"
#include "ui/QRBQtApplication.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

TEST(Screenshots, EveryStateIsWrittenAndShowsSomething) {
    // Key texts come from the X server's keymap, as in the program.
    devices::DeviceLayers layers;
    layers.keyboard = platform::openX11Desktop().keyboard;
    devices::DeviceLayers::install(layers);
    const std::vector<std::string> files = ui::writeScreenshots(QUORBITAL_SCREENSHOTS);
    devices::DeviceLayers::reset();
    std::set<std::string> names;
    for (const std::string& file : files) names.insert(std::filesystem::path(file).stem().string());
    for (const char* expected : {"document-window",
                                 "status-info",
                                 "status-notice",
                                 "status-alert",
                                 "status-paused-disclosed",
                                 "prompt-empty",
                                 "prompt-typed",
                                 "menu-output-types",
                                 "menu-outputs",
                                 "menu-outputs-control-held",
                                 "toolbar-items-last-refused",
                                 "menu-buttons",
                                 "menu-button-open",
                                 "linen-background",
                                 "centered-view-on-linen",
                                 "drag-drop-table",
                                 "alert-dont-warn-again",
                                 "open-panel",
                                 "save-panel",
                                 "main-window-empty",
                                 "main-window-routings",
                                 "main-window-popup",
                                 "main-window-scalings",
                                 "main-window-error",
                                 "main-window-edit-menu",
                                 "main-window-edit-menu-locked",
                                 "calibration-placing",
                                 "calibration-calibrating",
                                 "key-combo-dialog-empty",
                                 "key-combo-dialog-recorded",
                                 "key-viewer",
                                 "main-window-monitor",
                                 "monitor-pane",
                                 "main-window-monitor-menu",
                                 "main-window-filter-bar"})
        EXPECT_TRUE(names.count(expected)) << expected << " was not written";
    for (const std::string& file : files) {
        QImage image(QString::fromStdString(file));
        ASSERT_FALSE(image.isNull()) << file;
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 2u) << file << " looks blank";
    }
}

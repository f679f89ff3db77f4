#pragma once
// What the end-to-end and picture tests of the document windows set up alike: the example
// document opened in its main window as the program opens a file, a document's manager to fill
// in for pictures, and where pictures are written.
#include "UiTestSupport.h"

#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/RunLoop.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBDocumentWindow.h"

#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

// A copy of the example document in a folder of the test's own. The windows' settings (the pane
// shown, the editors left open) go to that folder too, not to those of the person running it.
class ExampleDocumentWindow {
public:
    ExampleDocumentWindow() { setenv("XDG_CONFIG_HOME", temp.file("config").c_str(), 1); }

    // Opens the copy in its main window and waits until the window shows. A failure fails the
    // test and leaves `controller` null (check it with ASSERT_TRUE).
    void open() {
        path = temp.file("fader.qrb3");
        std::filesystem::copy_file(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", path);
        documents.setLastDocumentClosedHandler({});
        const std::vector<QRBDocumentPtr> opened = documents.openPaths({path});
        ASSERT_EQ(opened.size(), 1u);
        document = opened[0];
        auto window = QRBApplicationDocuments::mainWindowOf(document);
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        controller = window;
    }

    testsupport::TempDir temp;
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};
    std::string path;
    QRBApplicationDocuments documents;
    QRBDocumentPtr document;
    std::shared_ptr<MainWindowController> controller;
};

// A document's manager with an undo manager of its own and user defaults in a folder of the
// test's own. Undo registration is off until `finishFilling`: what a picture shows is not an edit.
struct PictureManager {
    PictureManager() {
        manager->setUndoManager(undo);
        undo->disableUndoRegistration();
    }
    void finishFilling() { undo->enableUndoRegistration(); }

    testsupport::TempDir dir;
    foundation::UserDefaults defaults{dir.file("Quorbital.plist")};
    QRBManagerPtr manager = QRBManager::create();
    std::shared_ptr<foundation::UndoManager> undo = std::make_shared<foundation::UndoManager>();
};

// Writes a picture as <name>.png among the screenshots.
inline void saveScreenshot(const QPixmap& picture, const std::string& name) {
    const std::string folder = QUORBITAL_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(picture.save(QString::fromStdString(folder + "/" + name + ".png"))) << name;
}

}  // namespace uitest

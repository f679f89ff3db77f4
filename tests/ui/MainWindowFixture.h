#pragma once
// The document of ContextsFixture, listening on a free port of its own, with a main window
// controller the test makes over it; the window is closed after each test.
#include "ContextsFixture.h"

#include "foundation/RunLoop.h"
#include "support/TestSupport.h"
#include "ui/main/MainWindowController.h"

#include <memory>

namespace uitest {

class MainWindowFixture : public ContextsFixture {
protected:
    void SetUp() override {
        ContextsFixture::SetUp();
        manager()->setServerPort(testsupport::freePort());
    }
    void TearDown() override {
        if (controller) controller->close();
        controller.reset();
        ContextsFixture::TearDown();
    }

    // The controller over the document (its timers on `on`, the main loop when none), not yet shown.
    std::shared_ptr<MainWindowController> makeController(foundation::RunLoop* on = nullptr) {
        controller = std::make_shared<MainWindowController>(document(), on);
        return controller;
    }
    // The controller with its window shown.
    std::shared_ptr<MainWindowController> showController() {
        makeController()->showWindow();
        return controller;
    }

    std::shared_ptr<MainWindowController> controller;
};

}  // namespace uitest

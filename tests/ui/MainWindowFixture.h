#pragma once
// The document of ContextsFixture, listening on a free port of its own, with a main window
// controller the test makes over it; the window is closed after each test.
#include "ContextsFixture.h"

#include "foundation/RunLoop.h"
#include "support/TestSupport.h"
#include "ui/main/MainWindowController.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBRoutesViewController.h"

#include <QTest>

#include <gtest/gtest.h>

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

    // The parameters window of the shown controller, on its routes pane and exposed; null (with a
    // failure) when it does not come.
    QRBRoutesViewController* showRoutesPane() {
        controller->setParametersWindowVisible(true);
        QRBParametersController* parameters = controller->parametersController();
        if (!parameters) {
            ADD_FAILURE() << "no parameters window";
            return nullptr;
        }
        parameters->setDisplayedControllerIdentifier(std::string(QRBRoutesViewController::kIdentifier));
        auto* pane = dynamic_cast<QRBRoutesViewController*>(parameters->displayedController());
        if (!pane || !QTest::qWaitForWindowExposed(parameters->window())) {
            ADD_FAILURE() << "the routes pane is not shown";
            return nullptr;
        }
        return pane;
    }

    std::shared_ptr<MainWindowController> controller;
};

}  // namespace uitest

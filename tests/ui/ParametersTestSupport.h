#pragma once
// A document's manager with an undo manager of its own, user defaults of the test's own, and the
// parameters window over them, shown on the routes pane.
#include "UiTestSupport.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/ZZAlert.h"
#include "ui/parameters/QRBArrayController.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBRoutesViewController.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace paramtest {

class ParametersFixture : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<foundation::UserDefaults>(dir.file("Quorbital.plist"));
        manager = QRBManager::create();
        undo = std::make_shared<foundation::UndoManager>();
        undo->setGroupsByEvent(false);
        manager->setUndoManager(undo);
        // The window opens on the pane shown last; these tests work in the routes pane.
        defaults->setString("QRBRoutesViewController", QRBParametersController::kDisplayedIdentifierKey);
        parameters = std::make_unique<QRBParametersController>(*defaults);
        parameters->setOscManager(manager);
        parameters->showWindow();
    }
    void TearDown() override {
        ui::ModalPresenter::install(nullptr);
        parameters.reset();
    }

    QRBRoutesViewController* pane() const {
        return dynamic_cast<QRBRoutesViewController*>(parameters->displayedController());
    }
    // A route already in the document (its insertion registers no undo).
    QRBRouteEventSourcePtr addRoute(const std::string& address, int64_t target = QRBManager::kDefaultTargetIdentifier) {
        auto route = std::make_shared<QRBRouteEventSource>();
        undo->disableUndoRegistration();
        route->setRewriteAddress(address);
        route->setTargetIdentifier(target);
        manager->insertObject(route, manager->countOfOscRoutes());
        undo->enableUndoRegistration();
        return route;
    }
    // A context of the current mapping that sends through `source`.
    QRBContextPtr contextUsing(const std::string& address, const QRBEventSourcePtr& source) {
        undo->disableUndoRegistration();
        QRBContextPtr context = QRBContext::create(address, manager);
        manager->presetManager()->currentPreset()->addObject(context);
        context->setEventSource(source);
        undo->enableUndoRegistration();
        return context;
    }
    std::vector<std::string> arrangedAddresses() {
        std::vector<std::string> out;
        for (const auto& object : pane()->routesController().arrangedObjects())
            out.push_back(std::static_pointer_cast<QRBRouteEventSource>(object)->rewriteAddress().value_or("-"));
        return out;
    }
    // Alerts are answered by `script`; each alert met is kept by its informative text.
    void answerAlerts(std::function<void(ZZAlert&)> script) {
        presenter = std::make_unique<ui::ScriptedModalPresenter>([this, script](QDialog& dialog) {
            auto* alert = dynamic_cast<ZZAlert*>(&dialog);
            ASSERT_NE(alert, nullptr);
            alerts.push_back(alert->informativeLabel()->text().toStdString());
            script(*alert);
        });
        ui::ModalPresenter::install(presenter.get());
    }

    testsupport::TempDir dir;
    std::unique_ptr<foundation::UserDefaults> defaults;
    QRBManagerPtr manager;
    std::shared_ptr<foundation::UndoManager> undo;
    std::unique_ptr<QRBParametersController> parameters;
    std::unique_ptr<ui::ScriptedModalPresenter> presenter;
    std::vector<std::string> alerts;
};

// Presses the alert's button of that title, after ticking its box when asked.
inline void press(ZZAlert& alert, const std::string& title, bool tick = false) {
    if (tick) alert.suppressionButton()->setChecked(true);
    for (QPushButton* button : alert.buttons())
        if (button->text().toStdString() == title) {
            button->click();
            return;
        }
    ADD_FAILURE() << "no button " << title;
}

}  // namespace paramtest

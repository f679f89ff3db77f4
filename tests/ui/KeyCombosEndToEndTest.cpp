// A key combination made from the main window's output menu, as a user makes it: "New..." opens
// the recording dialog (answered by the test) in the parameters window's key combinations pane;
// a recorded combination becomes the context's output. A second "New..." closed without a key
// leaves the document's list as it was and the context without an output, and one undo puts the
// first combination back on the context.
#include "DocumentWindowTestSupport.h"
#include "KeyComboDialogTestSupport.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBKeyEventManager.h"
#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/UndoManager.h"
#include "support/TestSupport.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBOutlinePopUps.h"
#include "ui/model/QRBContextsModel.h"
#include "ui/parameters/KeyCombosViewController.h"
#include "ui/parameters/QRBParametersController.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

QAction* actionTitled(QMenu& menu, const std::string& title) {
    for (QAction* action : menu.actions())
        if (action->text().trimmed().toStdString() == title) return action;
    return nullptr;
}

}  // namespace

TEST(KeyCombosEndToEnd, NewInTheOutputMenuRecordsACombinationForTheContext) {
    uitest::ExampleDocumentWindow example;
    ASSERT_NO_FATAL_FAILURE(example.open());
    auto controller = example.controller;
    QRBManagerPtr manager = controller->oscManager();
    auto undo = controller->undoManager();
    const QRBContextPtr context = manager->presetManager()->currentPreset()->objects().at(0);
    QRBOutlinePopUps::selectItemType("Key Combo", {context}, undo);
    ASSERT_EQ(context->eventSource(), nullptr);
    uitest::spinFor(0.1);

    // The dialog records Control-Shift-T the first time and nothing the second.
    std::vector<std::pair<uint16_t, uint64_t>> presses = {{17, 0x60000}};
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        auto* window = dynamic_cast<QRBKeyComboDialogWindow*>(&dialog);
        ASSERT_NE(window, nullptr);
        for (const auto& [code, flags] : presses) ASSERT_TRUE(uitest::typeKeyCombo(*window, code, flags));
        window->doneButton()->click();
    });
    ui::ModalPresenter::install(&presenter);
    auto newFromOutputMenu = [&] {
        QRBContextsModel* model = controller->currentModel();
        std::unique_ptr<QMenu> outputs(
            controller->popUpMenuForCell(model->index(0, model->columnOf(QRBContextsDataSource::kEventColumn))));
        ASSERT_TRUE(outputs);
        QAction* made = actionTitled(*outputs, "New...");
        std::string titles;
        for (QAction* action : outputs->actions()) titles += "[" + action->text().toStdString() + "]";
        ASSERT_NE(made, nullptr) << titles;
        made->trigger();
        // The step closes at the end of the run loop's pass.
        uitest::spinFor(0.1);
    };

    newFromOutputMenu();
    ASSERT_EQ(presenter.presented(), 1);
    auto* pane = dynamic_cast<KeyCombosViewController*>(controller->parametersController()->displayedController());
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(manager->keyEventManager()->countOfKeyCombos(), 1u);
    const QRBKeyComboEventSourcePtr recorded = manager->keyEventManager()->keyCombos()[0];
    EXPECT_EQ(recorded->keyCombo(), (detail::KeyCombo{0x60000, 17}));
    EXPECT_EQ(context->eventSource(), recorded);

    presses.clear();
    newFromOutputMenu();
    ASSERT_EQ(presenter.presented(), 2);
    EXPECT_EQ(manager->keyEventManager()->keyCombos(), std::vector<QRBKeyComboEventSourcePtr>{recorded});
    EXPECT_EQ(context->eventSource(), nullptr) << "the context lets go of the combination that went";
    // However far undo and redo go, the context's output is one the document holds.
    auto consistent = [&] {
        const auto& combos = manager->keyEventManager()->keyCombos();
        return !context->eventSource() ||
               std::find(combos.begin(), combos.end(), context->eventSource()) != combos.end();
    };
    int undone = 0;
    while (undo->canUndo() && context->eventSource() != recorded && undone < 10) {
        undo->undo();
        ++undone;
        EXPECT_TRUE(consistent()) << "after undo " << undone;
    }
    EXPECT_EQ(context->eventSource(), recorded) << "undo gives the context its combination back";
    for (int i = 0; i < undone; ++i) {
        undo->redo();
        EXPECT_TRUE(consistent()) << "after redo " << i + 1;
    }
    EXPECT_EQ(context->eventSource(), nullptr);
    EXPECT_EQ(manager->keyEventManager()->keyCombos(), std::vector<QRBKeyComboEventSourcePtr>{recorded});

    ui::ModalPresenter::install(nullptr);
}

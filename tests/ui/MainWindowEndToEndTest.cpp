// The example document in its main window, as the program opens it, routing real OSC over the
// loopback: the outline lights the context that received, the target gets the scaled value, and
// an output maximum typed into the outline changes what is sent next.
#include "DocumentWindowTestSupport.h"

#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "e2e/LoopbackOSC.h"
#include "foundation/UndoManager.h"
#include "support/TestSupport.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/model/QRBContextsModel.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using DS = QRBContextsDataSource;

namespace {

// Sends until the receiver gets what was routed of it, for at most ten seconds, with the window's
// events (and so the document's run loop) going on meanwhile.
std::optional<std::string> sendUntilRoutedWhileRunning(long port, const std::string& path, float value,
                                                       Receiver& receiver) {
    std::optional<std::string> received;
    for (int attempt = 0; attempt < 40 && !received; ++attempt) {
        sendOSC(port, path, value);
        uitest::spinUntil([&] { return (received = receiver.receive(0)).has_value(); }, 0.25);
    }
    return received;
}

}  // namespace

TEST(MainWindowEndToEnd, TheExampleRoutesAndItsOutlineFollowsAndEditsTheMapping) {
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);

    uitest::ExampleDocumentWindow example;
    ASSERT_NO_FATAL_FAILURE(example.open());
    auto controller = example.controller;
    QRBDocumentWindow* window = controller->window();
    EXPECT_EQ(window->windowTitle().toStdString(), "fader[*]");
    uitest::saveScreenshot(window->grab(), "example-window");

    // The port typed into the toolbar's field moves routing there.
    QLineEdit* portField = window->portField();
    portField->setFocus();
    portField->selectAll();
    QTest::keyClicks(portField, QString::number(port));
    QTest::keyClick(portField, Qt::Key_Return);
    ASSERT_EQ(controller->oscManager()->serverPort(), port);
    ASSERT_EQ(controller->routingState(), QRBMainWindowRouting::kRunning)
        << controller->lastOSCError().value_or("no error");
    EXPECT_EQ(window->toggleRoutingAction()->text(), "Pause");
    controller->oscManager()->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(receiver.port()));

    QRBContextsModel* model = controller->currentModel();
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex activity = model->index(0, model->columnOf(DS::kActivityColumn));
    EXPECT_EQ(model->data(model->index(0, model->columnOf(DS::kAddressColumn))).toString(), "/fader");
    EXPECT_EQ(model->data(activity, QRBContextsModel::ActivityRole).toDouble(), 0.0);
    // Before any message: the row knows its number, so its types are the numeric ones, MIDI's too.
    {
        std::unique_ptr<QMenu> types(controller->popUpMenuForCell(model->index(0, model->columnOf(DS::kTypeColumn))));
        ASSERT_TRUE(types);
        QStringList titles;
        std::function<void(QMenu*)> collect = [&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                titles << action->text().trimmed();
                if (action->menu()) collect(action->menu());
            }
        };
        collect(types.get());
        EXPECT_TRUE(titles.contains("MIDI CC")) << titles.join(", ").toStdString();
    }
    int activityRedraws = 0;
    QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex&) {
        activityRedraws += from.column() == activity.column();
    });

    const std::optional<std::string> routed = sendUntilRoutedWhileRunning(port, "/fader", 0.5f, receiver);
    ASSERT_TRUE(routed);
    EXPECT_EQ(*routed, "/mixer/volume ,f 50.000000");
    // The activity tick lights the row (a quarter of a second later at most).
    EXPECT_TRUE(
        uitest::spinUntil([&] { return model->data(activity, QRBContextsModel::ActivityRole).toDouble() > 0.0; }, 5.0));
    EXPECT_GT(activityRedraws, 0);

    // The output maximum typed on the scalings page, as a user edits it.
    window->tabView()->setCurrentIndex(1);
    QRBContextsOutlineView* scalings = window->scalingsView();
    QRBContextsModel* scalingsModel = scalings->contextsModel();
    ASSERT_EQ(controller->currentOutlineView(), scalings);
    const QModelIndex outputMax = scalingsModel->index(0, scalingsModel->columnOf(DS::kOutputMaxColumn));
    EXPECT_EQ(outputMax.data().toString(), "100");
    scalings->setCurrentIndex(outputMax);
    scalings->edit(outputMax);
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(
        uitest::spinUntil([&] { return (editor = scalings->viewport()->findChild<QLineEdit*>()) != nullptr; }, 5.0));
    EXPECT_EQ(editor->text(), "100");
    editor->selectAll();
    QTest::keyClicks(editor, "80");
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor commits from the event loop.
    EXPECT_TRUE(uitest::spinUntil([&] { return outputMax.data().toString() == "80"; }, 5.0));
    EXPECT_EQ(example.document->undoManager()->undoActionName(), "Set Scaling Output Max");
    EXPECT_TRUE(window->isWindowModified());

    // Drain what the first sends left behind, then send again.
    uitest::spinFor(0.2);
    while (receiver.receive(0)) {}
    const std::optional<std::string> again = sendUntilRoutedWhileRunning(port, "/fader", 0.5f, receiver);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "/mixer/volume ,f 40.000000");

    // Pausing from the toolbar stops routing.
    window->toggleRoutingAction()->trigger();
    EXPECT_EQ(controller->routingState(), QRBMainWindowRouting::kPaused);
    EXPECT_FALSE(controller->oscManager()->isRunning());
}

TEST(MainWindowEndToEnd, ARowDeletedWhileItsInputKeepsComingRoutesAgainAfterUndo) {
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    uitest::ExampleDocumentWindow example;
    ASSERT_NO_FATAL_FAILURE(example.open());
    auto controller = example.controller;
    QRBDocumentWindow* window = controller->window();
    // The person works in the window: its shortcuts (Delete, Undo) reach it while it is the
    // active one, which on a loaded machine may come a while after it shows.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QLineEdit* portField = window->portField();
    portField->setFocus();
    portField->selectAll();
    QTest::keyClicks(portField, QString::number(port));
    QTest::keyClick(portField, Qt::Key_Return);
    ASSERT_EQ(controller->routingState(), QRBMainWindowRouting::kRunning)
        << controller->lastOSCError().value_or("no error");
    controller->oscManager()->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(receiver.port()));
    QRBContextsModel* model = controller->currentModel();
    ASSERT_EQ(model->rowCount(), 1);

    // The person selects /fader and deletes it, the keyboard staying on the outline.
    QRBContextsOutlineView* outline = window->outlineView();
    const QModelIndex row = model->index(0, model->columnOf(DS::kAddressColumn));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(row).center());
    ASSERT_EQ(controller->selectedActions().size(), 1u);
    QTest::keyClick(outline, Qt::Key_Delete);
    // The outline shows the deletion when it next reloads.
    ASSERT_TRUE(uitest::spinUntil([&] { return model->rowCount() == 0; }, 10.0)) << model->rowCount();

    // The controller goes on sending: a new, empty /fader is learned.
    sendOSC(port, "/fader", 0.5f);
    ASSERT_TRUE(uitest::spinUntil([&] { return model->rowCount() == 1; }, 10.0));

    QTest::keyClick(outline, Qt::Key_Z, Qt::ControlModifier);
    uitest::spinFor(0.5);
    EXPECT_EQ(model->rowCount(), 1) << "one row for the address";
    const std::optional<std::string> routed = sendUntilRoutedWhileRunning(port, "/fader", 0.25f, receiver);
    ASSERT_TRUE(routed) << "nothing reached the target after the undo";
    EXPECT_EQ(*routed, "/mixer/volume ,f 25.000000");
    uitest::saveScreenshot(window->grab(), "example-window-row-back-after-undo");
}

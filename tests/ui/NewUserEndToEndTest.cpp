// The whole program as a new user tries it: it starts with an untitled window, File > Open brings
// the example, the route is edited in the parameters window's route editor, a MIDI template is
// made and its bytes typed in the template editor's hex field, a key combination is recorded in
// the key combinations pane, File > Save As writes a copy to a folder of the test's own, Quit
// closes everything. Opened again, the copy has every edit, its panes show them, and OSC sent to
// the document's port arrives at the edited route's address. The example itself stays as shipped.
//
// Modal questions (the file choosers, the recording dialog) are answered by the scripted
// presenter. The recording dialog is answered through its model, whatever window shows it.
#include "ParametersTestSupport.h"
#include "TemplateEditorTestSupport.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBKeyEventManager.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "e2e/LoopbackOSC.h"
#include "midi/QRBMIDIManager.h"
#include "midi/templates/QRBMIDICollection.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "platform/desktop/X11Desktop.h"
#include "ui/app/QRBRouteEditorController.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBMainWindowToolbar.h"
#include "ui/model/QRBContextsModel.h"
#include "ui/parameters/KeyCombosViewController.h"
#include "ui/parameters/QRBMIDICollectionsController.h"
#include "ui/parameters/QRBParametersTableView.h"
#include "ui/templates/QRBHexTextView.h"
#include "ui/templates/QRBMIDITemplateController.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr uint16_t kKeyT = 17;
constexpr uint64_t kControlShift = 0x60000;

std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void typeIntoCell(QRBParametersTableView& table, int row, int column, const std::string& text) {
    table.editRow(row, column, false);
    QLineEdit* editor = table.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QString::fromStdString(text));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(uitest::spinUntil([&] { return !table.isEditing(); }, 5.0));
}

template <class Pane> Pane* showPane(QRBParametersController& parameters, const std::string& identifier) {
    parameters.selectParametersToolbarItem(identifier);
    return dynamic_cast<Pane*>(parameters.displayedController());
}

// Sends /fader until the receiver gets what was routed of it (ten seconds at most), the windows'
// events and so the documents' run loop going on meanwhile.
std::optional<std::string> routedFader(long port, Receiver& receiver) {
    std::optional<std::string> received;
    for (int attempt = 0; attempt < 40 && !received; ++attempt) {
        sendOSC(port, "/fader", 0.5f);
        uitest::spinUntil([&] { return (received = receiver.receive(0)).has_value(); }, 0.25);
    }
    return received;
}

void saveScreenshot(QWidget& widget, const std::string& name) {
    uitest::spinFor(0.2);  // the layout settles before the picture
    templatesui::screenshot(widget, name);
}

}  // namespace

TEST(NewUserEndToEnd, EditsToTheExampleSurviveSaveQuitAndReopen) {
    testsupport::TempDir temp;
    setenv("XDG_CONFIG_HOME", temp.file("config").c_str(), 1);
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    // Key texts come from the X server's keymap, as in the program.
    const devices::DeviceLayers previousLayers = devices::DeviceLayers::current();
    devices::DeviceLayers layers = previousLayers;
    layers.keyboard = platform::openX11Desktop().keyboard;
    devices::DeviceLayers::install(layers);
    const std::string example = std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3";
    const std::string shipped = fileContents(example);
    ASSERT_FALSE(shipped.empty());
    const std::string saved = temp.file("my-fader.qrb3");
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string destination = "127.0.0.1:" + std::to_string(receiver.port());

    // Every modal question, answered as the user would. The recording dialog is whatever other
    // dialog comes while the key combinations pane is shown: its model gets Control-Shift-T.
    KeyCombosViewController* keysPane = nullptr;
    std::vector<std::string> asked;
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        asked.push_back(dialog.objectName().toStdString());
        if (auto* chooser = qobject_cast<QFileDialog*>(&dialog)) {
            const bool opening = chooser->acceptMode() == QFileDialog::AcceptOpen;
            chooser->selectFile(QString::fromStdString(opening ? example : saved));
            static_cast<QDialog&>(*chooser).accept();
        } else if (auto* alert = dynamic_cast<ZZAlert*>(&dialog)) {
            ADD_FAILURE() << "unexpected alert: " << alert->informativeLabel()->text().toStdString();
            dialog.reject();
        } else if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            ADD_FAILURE() << "unexpected question: " << box->text().toStdString();
            dialog.reject();
        } else if (keysPane) {
            keysPane->keyComboDialog().shortcutTextViewDidChangeKeycode(kKeyT, kControlShift);
            dialog.accept();
        } else {
            ADD_FAILURE() << "unexpected dialog " << dialog.objectName().toStdString();
            dialog.reject();
        }
    });
    ui::ModalPresenter::install(&presenter);
    // Put back however the test ends: a failed assertion returns early.
    struct Restore {
        devices::DeviceLayers layers;
        ~Restore() {
            ui::ModalPresenter::install(nullptr);
            devices::DeviceLayers::install(layers);
        }
    } restore{previousLayers};

    {
        QRBApplicationDocuments documents;
        bool quitted = false;
        documents.setLastDocumentClosedHandler([&] { quitted = true; });

        // Started without a document: an untitled window, whose File > Open brings the example.
        ASSERT_TRUE(documents.openPaths({}).empty());
        ASSERT_EQ(documents.documentController().documents().size(), 1u);
        auto untitled = QRBApplicationDocuments::mainWindowOf(documents.documentController().documents()[0]);
        ASSERT_TRUE(untitled);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(untitled->window()));
        untitled->window()->openAction()->trigger();
        // The untouched untitled document makes way for it.
        ASSERT_EQ(documents.documentController().documents().size(), 1u);
        QRBDocumentPtr document = documents.documentController().documents()[0];
        EXPECT_EQ(document->fileURL(), example);
        auto controller = QRBApplicationDocuments::mainWindowOf(document);
        ASSERT_TRUE(controller);
        QRBDocumentWindow* window = controller->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(window->windowTitle().toStdString(), "fader[*]");
        const QRBManagerPtr manager = controller->oscManager();

        // A port of the test's own, typed into the toolbar's field.
        QLineEdit* portField = window->portField();
        portField->setFocus();
        portField->selectAll();
        QTest::keyClicks(portField, QString::number(port));
        QTest::keyClick(portField, Qt::Key_Return);
        ASSERT_EQ(controller->routingState(), QRBMainWindowRouting::kRunning)
            << controller->lastOSCError().value_or("no error");

        // The parameters window from the toolbar's button.
        ASSERT_NE(controller->mainToolbar(), nullptr);
        controller->mainToolbar()->parametersAction()->trigger();
        QRBParametersController* parameters = controller->parametersController();
        ASSERT_NE(parameters, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parameters->window()));

        // The route: its target typed in the targets table, its address in the route editor.
        auto* routes = showPane<QRBRoutesViewController>(*parameters, "QRBRoutesViewController");
        ASSERT_NE(routes, nullptr);
        typeIntoCell(*routes->oscTargetsTableView(), 0,
                     routes->targetsModel()->columnOf(QRBTargetsTableModel::kTargetSpecColumn), destination);
        ASSERT_EQ(manager->countOfOscRoutes(), 1u);
        const auto route = std::dynamic_pointer_cast<QRBRouteEventSource>(manager->oscRoutes()[0]);
        ASSERT_NE(route, nullptr);
        routes->routesController().setSelectedObjects({route});
        routes->showOSCRouteEditor(true);
        QRBRouteEditorController& routeEditor = parameters->routeEditor();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&routeEditor));
        ASSERT_EQ(routeEditor.contentObject(), route);
        routeEditor.activateWindow();
        QLineEdit* address = routeEditor.rewriteAddressField();
        address->setFocus();
        address->selectAll();
        QTest::keyClicks(address, "/mixer/gain");
        QTest::keyClick(address, Qt::Key_Return);
        ASSERT_EQ(route->rewriteAddress(), "/mixer/gain");
        routeEditor.close();
        // The outline names the route by its new address.
        QRBContextsModel* outline = controller->currentModel();
        const QModelIndex output = outline->index(0, outline->columnOf(QRBContextsDataSource::kEventColumn));
        EXPECT_TRUE(uitest::spinUntil(
            [&] { return output.data().toString().toStdString().find("/mixer/gain") != std::string::npos; }, 5.0))
            << output.data().toString().toStdString();

        // A MIDI template: the add button makes a collection, then a template in it, whose bytes
        // are typed into the editor's hex field.
        auto* templates = showPane<QRBMIDICollectionsController>(*parameters, "QRBMIDICollectionsController");
        ASSERT_NE(templates, nullptr);
        templates->addButton()->click();
        // The name's editor opens on the next turn of the loop; the collection is named there.
        QLineEdit* nameEditor = nullptr;
        ASSERT_TRUE(uitest::spinUntil(
            [&] { return (nameEditor = templates->outlineView()->viewport()->findChild<QLineEdit*>()) != nullptr; },
            5.0));
        nameEditor->selectAll();
        QTest::keyClicks(nameEditor, "Synth");
        QTest::keyClick(nameEditor, Qt::Key_Return);
        ASSERT_TRUE(uitest::spinUntil([&] { return !templates->outlineView()->isEditing(); }, 5.0));
        ASSERT_EQ(manager->midiManager()->templatesCollections().size(), 1u);
        EXPECT_EQ(manager->midiManager()->templatesCollections()[0]->name(), "Synth");
        templates->addButton()->click();
        uitest::spinFor(0.1);
        templates->endEditing();
        const QRBMIDICollectionPtr collection = manager->midiManager()->templatesCollections()[0];
        ASSERT_EQ(collection->templateList().size(), 1u);
        auto* templateEditor = dynamic_cast<ui::QRBMIDITemplateController*>(templates->currentDetailView());
        ASSERT_NE(templateEditor, nullptr);
        templateEditor->messageField()->setFocus();
        templatesui::type(*templateEditor->messageField(), "F0 43 10 F7");
        const foundation::Data bytes{0xF0, 0x43, 0x10, 0xF7};
        EXPECT_EQ(collection->templateList()[0]->templateBytes(), bytes);
        const std::optional<std::string> collectionName = collection->name();
        const std::optional<std::string> templateName = collection->templateList()[0]->name();

        // A key combination: the pane's add button runs the recording dialog; then its memo.
        keysPane = showPane<KeyCombosViewController>(*parameters, KeyCombosViewController::kIdentifier);
        ASSERT_NE(keysPane, nullptr);
        auto* add = keysPane->findChild<QPushButton*>("newKeyComboButton");
        ASSERT_NE(add, nullptr);
        const int before = presenter.presented();
        add->click();
        uitest::spinFor(0.1);
        EXPECT_EQ(presenter.presented(), before + 1);
        ASSERT_EQ(manager->keyEventManager()->countOfKeyCombos(), 1u);
        const QRBKeyComboEventSourcePtr combo = manager->keyEventManager()->keyCombos()[0];
        EXPECT_EQ(combo->keyCombo(), (detail::KeyCombo{kControlShift, kKeyT}));
        typeIntoCell(*keysPane->keyComboTableView(), 0,
                     keysPane->tableModel()->columnOf(KeyCombosViewController::kMemoColumn), "lights up");
        EXPECT_EQ(combo->memo(), "lights up");
        // The main window's Edit menu names the step made in the parameters window.
        QAction* undoItem = nullptr;
        for (QAction* item : window->editMenu()->actions())
            if (item->objectName() == "undo") undoItem = item;
        ASSERT_NE(undoItem, nullptr);
        emit window->editMenu()->aboutToShow();
        EXPECT_EQ(undoItem->text().toStdString(), std::string("Undo ") + KeyCombosViewController::kEditMemo);
        QRBParametersTableView* keysTable = keysPane->keyComboTableView();
        keysPane = nullptr;
        // The parameters window's own undo keys take the memo back and give it again.
        parameters->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(parameters->window()));
        keysTable->setFocus();
        QTest::keyClick(keysTable, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(combo->memo(), std::nullopt);
        QTest::keyClick(keysTable, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(combo->memo(), "lights up");

        // The edited route carries the fader to the receiver before the document is saved.
        std::optional<std::string> routed = routedFader(port, receiver);
        ASSERT_TRUE(routed);
        EXPECT_EQ(*routed, "/mixer/gain ,f 50.000000");
        EXPECT_TRUE(window->isWindowModified());

        // File > Save As to the test's folder, then Quit.
        window->saveAsAction()->trigger();
        // The writer writes while the windows go on: saved once the bytes are on the disk.
        ASSERT_TRUE(uitest::spinUntil([&] { return !document->isSaving(); }, 10.0));
        ASSERT_TRUE(std::filesystem::exists(saved));
        EXPECT_EQ(document->fileURL(), saved);
        EXPECT_FALSE(window->isWindowModified());
        EXPECT_EQ(window->windowTitle().toStdString(), "my-fader[*]");
        EXPECT_EQ(parameters->window()->windowTitle().toStdString(), "my-fader \u2013 Parameters");
        window->quitAction()->trigger();
        EXPECT_TRUE(quitted) << "the last window closed ends the program";
        EXPECT_TRUE(documents.documentController().documents().empty());
        uitest::spinFor(0.1);
        for (QWidget* left : QApplication::topLevelWidgets())
            EXPECT_FALSE(left->isVisible()) << "still shown after Quit: " << left->metaObject()->className() << " "
                                            << left->windowTitle().toStdString();

        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        uitest::spinFor(0.2);
        while (receiver.receive(0)) {}

        // Started again with the saved copy.
        const std::vector<QRBDocumentPtr> reopened = documents.openPaths({saved});
        ASSERT_EQ(reopened.size(), 1u);
        auto again = QRBApplicationDocuments::mainWindowOf(reopened[0]);
        ASSERT_TRUE(again);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(again->window()));
        EXPECT_EQ(again->window()->windowTitle().toStdString(), "my-fader[*]");
        EXPECT_FALSE(again->window()->isWindowModified());
        const QRBManagerPtr back = again->oscManager();
        EXPECT_EQ(back->serverPort(), port);
        ASSERT_EQ(again->routingState(), QRBMainWindowRouting::kRunning) << again->lastOSCError().value_or("no error");
        EXPECT_EQ(back->oscTargets()[0]->host(), "127.0.0.1");
        EXPECT_EQ(back->oscTargets()[0]->port(), receiver.port());
        ASSERT_EQ(back->countOfOscRoutes(), 1u);
        const auto backRoute = std::dynamic_pointer_cast<QRBRouteEventSource>(back->oscRoutes()[0]);
        ASSERT_NE(backRoute, nullptr);
        EXPECT_EQ(backRoute->rewriteAddress(), "/mixer/gain");
        ASSERT_EQ(back->midiManager()->templatesCollections().size(), 1u);
        const QRBMIDICollectionPtr backCollection = back->midiManager()->templatesCollections()[0];
        EXPECT_EQ(backCollection->name(), collectionName);
        ASSERT_EQ(backCollection->templateList().size(), 1u);
        EXPECT_EQ(backCollection->templateList()[0]->name(), templateName);
        EXPECT_EQ(backCollection->templateList()[0]->templateBytes(), bytes);
        ASSERT_EQ(back->keyEventManager()->countOfKeyCombos(), 1u);
        EXPECT_EQ(back->keyEventManager()->keyCombos()[0]->keyCombo(), (detail::KeyCombo{kControlShift, kKeyT}));
        EXPECT_EQ(back->keyEventManager()->keyCombos()[0]->memo(), "lights up");

        routed = routedFader(port, receiver);
        ASSERT_TRUE(routed);
        EXPECT_EQ(*routed, "/mixer/gain ,f 50.000000");

        // The panes of the reopened document show what came back, in its parameters window: open
        // when the document was saved, it opens with the document.
        QRBParametersController* backParameters = again->parametersController();
        ASSERT_NE(backParameters, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(backParameters->window()));
        auto* backTemplates = showPane<QRBMIDICollectionsController>(*backParameters, "QRBMIDICollectionsController");
        ASSERT_NE(backTemplates, nullptr);
        ASSERT_EQ(backTemplates->outlineModel()->rowCount(), 1);
        EXPECT_EQ(backTemplates->outlineModel()->index(0, 0).data().toString().toStdString(),
                  collectionName.value_or(""));
        backTemplates->selectElement(backCollection->templateList()[0]);
        auto* backEditor = dynamic_cast<ui::QRBMIDITemplateController*>(backTemplates->currentDetailView());
        ASSERT_NE(backEditor, nullptr);
        EXPECT_EQ(backEditor->messageField()->data(), bytes) << "the hex view shows the saved bytes";
        saveScreenshot(*backParameters->window(), "new-user-parameters-templates-reopened");
        auto* backKeys = showPane<KeyCombosViewController>(*backParameters, KeyCombosViewController::kIdentifier);
        ASSERT_NE(backKeys, nullptr);
        ASSERT_EQ(backKeys->tableModel()->rowCount(), 1);
        const QModelIndex memo =
            backKeys->tableModel()->index(0, backKeys->tableModel()->columnOf(KeyCombosViewController::kMemoColumn));
        EXPECT_EQ(memo.data().toString().toStdString(), "lights up");
        const QModelIndex shown =
            backKeys->tableModel()->index(0, backKeys->tableModel()->columnOf(KeyCombosViewController::kComboColumn));
        EXPECT_EQ(shown.data().toString().toStdString(), "Ctrl+Shift+T");
        saveScreenshot(*backParameters->window(), "new-user-parameters-keys-reopened");
        auto* backRoutes = showPane<QRBRoutesViewController>(*backParameters, "QRBRoutesViewController");
        ASSERT_NE(backRoutes, nullptr);
        backRoutes->routesController().setSelectedObjects({backRoute});

        saveScreenshot(*again->window(), "new-user-main-window-reopened");
        saveScreenshot(*backParameters->window(), "new-user-parameters-reopened");
        again->window()->quitAction()->trigger();
    }
    EXPECT_EQ(fileContents(example), shipped) << "the example is left as shipped";
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "saveChooser"), 1);
}

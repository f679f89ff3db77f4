// A large import into each list pane of the parameters window (routes, key combinations, MIDI
// template collections), its undo and its redo: each is one step, the document's list is exactly
// what it was after each, the pane shows it, and messages go on being routed meanwhile.
#include "ParametersTestSupport.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBKeyEventManager.h"
#include "foundation/RunLoop.h"
#include "foundation/Value.h"
#include "midi/QRBMIDIManager.h"
#include "midi/templates/QRBMIDICollection.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/parameters/KeyCombosViewController.h"
#include "ui/parameters/QRBKeyCombosExchange.h"
#include "ui/parameters/QRBMIDICollectionsController.h"
#include "ui/parameters/QRBRoutesExchange.h"
#include "ui/parameters/QRBTreeController.h"

// Last: the X headers it holds define names that Qt's headers use.
#include "ForeignClipboard.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using paramtest::ParametersFixture;

class LargeListImport : public ParametersFixture {};

}  // namespace

// The undo of an import took each element out as a change of its own, and the pane followed the
// list at every one (a copy of the list, the table's rows and selection made again): the step
// grew with the square of the import and held routing for minutes at 50,000 routes.
TEST_F(LargeListImport, AnImportItsUndoAndItsRedoAreOneStepEachAndRoutingGoesOn) {
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};
    struct Case {
        const char* pane;
        const char* file;
        size_t count;
        // Writes a file of `count` elements at `path`.
        std::function<void(const std::string& path, size_t count)> write;
        std::function<bool(ParametersViewController& pane, const std::string& path)> import;
        // The document's list, and how many elements the pane shows.
        std::function<std::vector<const void*>()> list;
        std::function<size_t(ParametersViewController& pane)> shown;
    };
    const auto identities = [](const auto& elements) {
        std::vector<const void*> out;
        for (const auto& element : elements) out.push_back(element.get());
        return out;
    };
    const Case cases[] = {
        {QRBRoutesViewController::kIdentifier, "many.qroutes", 5000,
         [](const std::string& path, size_t count) {
             std::vector<QRBRouteEventSourcePtr> routes;
             for (size_t i = 0; i < count; ++i) {
                 routes.push_back(std::make_shared<QRBRouteEventSource>());
                 routes.back()->setRewriteAddress("/route/" + std::to_string(i));
             }
             std::string error;
             ASSERT_TRUE(QRBRoutesExchange::writeRoutesFile(routes, path, &error)) << error;
         },
         [](ParametersViewController& pane, const std::string& path) {
             return dynamic_cast<QRBRoutesViewController&>(pane).acceptFilenameDrag(path);
         },
         [&] { return identities(manager->oscRoutes()); },
         [](ParametersViewController& pane) {
             return dynamic_cast<QRBRoutesViewController&>(pane).routesController().count();
         }},
        {KeyCombosViewController::kIdentifier, "many.qkeys", 5000,
         [](const std::string& path, size_t count) {
             std::vector<QRBKeyComboEventSourcePtr> combos;
             for (size_t i = 0; i < count; ++i) {
                 combos.push_back(std::make_shared<QRBKeyComboEventSource>());
                 combos.back()->setKeyCombo({0x100000u, uint16_t(i % 120)});
                 combos.back()->setTargetApp("App " + std::to_string(i / 120));
             }
             std::string error;
             ASSERT_TRUE(QRBKeyCombosExchange::writeKeyCombosFile(combos, path, &error)) << error;
         },
         [](ParametersViewController& pane, const std::string& path) {
             return dynamic_cast<KeyCombosViewController&>(pane).acceptFilenameDrag(path);
         },
         [&] { return identities(manager->keyEventManager()->keyCombos()); },
         [](ParametersViewController& pane) {
             return dynamic_cast<KeyCombosViewController&>(pane).keyCombosController().count();
         }},
        {QRBMIDICollectionsController::kIdentifier, "many.qmidi", 1000,
         [](const std::string& path, size_t count) {
             std::vector<QRBMIDICollectionPtr> collections;
             for (size_t i = 0; i < count; ++i) {
                 collections.push_back(std::make_shared<QRBMIDICollection>());
                 collections.back()->setName("Collection " + std::to_string(i));
                 auto midiTemplate = std::make_shared<QRBMIDITemplate>();
                 midiTemplate->setName("t" + std::to_string(i));
                 midiTemplate->setTemplateBytes(foundation::Data{0xB0, 0x07, 0x40});
                 collections.back()->insertTemplates({midiTemplate}, {0});
             }
             foundation::writeFileAtomically(path, QRBMIDICollection::exchangeDataWithCollections(collections));
         },
         [](ParametersViewController& pane, const std::string& path) {
             return dynamic_cast<QRBMIDICollectionsController&>(pane).importFile(path);
         },
         [&] { return identities(manager->midiManager()->templatesCollections()); },
         [](ParametersViewController& pane) {
             return dynamic_cast<QRBMIDICollectionsController&>(pane).treeController().rootNodes().size();
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.pane);
        parameters->setDisplayedControllerIdentifier(std::string(each.pane));
        ParametersViewController* pane = parameters->displayedController();
        ASSERT_NE(pane, nullptr);
        const std::string path = dir.file(each.file);
        each.write(path, each.count);
        undo->removeAllActions();
        const std::vector<const void*> before = each.list();

        uitest::MessageStream stream(200);
        ASSERT_TRUE(stream.start());
        uitest::spinFor(0.2);
        ASSERT_TRUE(each.import(*pane, path));
        const std::vector<const void*> imported = each.list();
        ASSERT_EQ(imported.size(), before.size() + each.count);
        EXPECT_EQ(each.shown(*pane), imported.size());
        undo->undo();
        EXPECT_EQ(each.list(), before);
        EXPECT_EQ(each.shown(*pane), before.size());
        EXPECT_FALSE(undo->canUndo()) << "the import was more than one step";
        uitest::spinFor(0.1);
        undo->redo();
        EXPECT_EQ(each.list(), imported);
        EXPECT_EQ(each.shown(*pane), imported.size());
        EXPECT_FALSE(undo->canRedo()) << "the undo was more than one step";
        uitest::spinFor(0.1);
        undo->undo();
        EXPECT_EQ(each.list(), before);
        stream.stop();
        EXPECT_EQ(stream.lost(), 0);
        EXPECT_LT(stream.longestWait(), 1.0) << "a message waited for the import, its undo or its redo";
    }
}

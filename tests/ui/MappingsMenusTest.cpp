// The mappings and snapshots menus: their items for one and for three snapshots, which items a
// document with one mapping enables, creating, moving and deleting mappings with their undo
// names, an import of two mappings with its notice, and the button's labels following the model.
#include "ContextsFixture.h"
#include "UiTestSupport.h"

#include "document/QRBDocument.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "support/TestSupport.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/ZZAlert.h"
#include "ui/main/QRBMappingsController.h"
#include "ui/main/QRBSimplePrompt.h"
#include "ui/main/QRBStatusBarController.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

using Item = QRBMappingsMenuItem;
namespace M = QRBMappingsMenus;

// An item as the tests spell it: "title" with its state, "-" for a separator.
std::string describe(const Item& item) {
    if (item.kind == Item::Kind::Separator) return "-";
    std::string text(item.indentationLevel * 2, ' ');
    text += item.title;
    if (item.checked) text += " [on]";
    if (!item.enabled) text += " (disabled)";
    return text;
}

std::vector<std::string> describe(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& item : items) out.push_back(describe(item));
    return out;
}

class MappingsMenus : public uitest::ContextsFixture {
protected:
    void SetUp() override {
        ContextsFixture::SetUp();
        mappings = std::make_unique<QRBMappingsController>(document(), status);
    }
    void TearDown() override {
        mappings.reset();
        ui::ModalPresenter::install(nullptr);
        ContextsFixture::TearDown();
    }
    QRBPresetManager& presets() const { return *manager()->presetManager(); }
    void advance(double seconds) {
        clock->advance(seconds);
        loop->dispatchReady();
    }
    // Answers every prompt with `text` (OK) or cancels it (nullopt), and every alert with the
    // button numbered `button`.
    void answerPrompts(std::optional<std::string> text) {
        presenter = std::make_unique<ui::ScriptedModalPresenter>([text](QDialog& dialog) {
            auto& prompt = static_cast<QRBSimplePrompt&>(dialog);
            if (text) {
                prompt.textField()->setText(QString::fromStdString(*text));
                prompt.close(true);
            } else {
                prompt.close(false);
            }
        });
        ui::ModalPresenter::install(presenter.get());
    }
    void answerAlerts(int button) {
        presenter = std::make_unique<ui::ScriptedModalPresenter>([button](QDialog& dialog) {
            auto& alert = static_cast<ZZAlert&>(dialog);
            alert.buttons().at(static_cast<size_t>(button))->click();
        });
        ui::ModalPresenter::install(presenter.get());
    }

    std::shared_ptr<foundation::ManualClock> clock = std::make_shared<foundation::ManualClock>();
    std::shared_ptr<foundation::RunLoop> loop = foundation::RunLoop::create(clock);
    QRBStatusBarController status{loop.get()};
    std::unique_ptr<QRBMappingsController> mappings;
    std::unique_ptr<ui::ScriptedModalPresenter> presenter;
};

}  // namespace

TEST_F(MappingsMenus, TheSnapshotsMenuForOneAndForThreeSnapshotsItemByItem) {
    // A new mapping holds the empty snapshot only.
    EXPECT_EQ(describe(M::snapshotsMenu(presets())),
              (std::vector<std::string>{"\u2014 [on]", "-", "No Snapshot (disabled)", "-", "New Snapshot",
                                        "Update Snapshot (disabled)", "Rename Snapshot\u2026 (disabled)",
                                        "Delete Snapshot\u2026 (disabled)"}));
    EXPECT_EQ(M::snapshotsMenu(presets())[3].tag, M::kFixedItemsTag);

    receive("/a", 0.25f);
    mappings->createSnapshot();
    receive("/a", 0.75f);
    mappings->createSnapshot();
    EXPECT_EQ(describe(M::snapshotsMenu(presets())),
              (std::vector<std::string>{"\u2014", "-", "Recall Snapshot (disabled)", "  Snapshot 1",
                                        "  Snapshot 2 [on]", "-", "New Snapshot", "Update Snapshot (disabled)",
                                        "Rename Snapshot\u2026", "Delete Snapshot\u2026"}));
    EXPECT_EQ(undo().undoActionName(), "New Snapshot");

    // Departing from the recalled snapshot marks the segment and enables the update.
    receive("/a", 0.5f);
    mappings->updateLabels();
    EXPECT_EQ(mappings->view()->label(1).toStdString(), "\u2022 Snapshot 2");
    EXPECT_TRUE(M::snapshotsMenu(presets())[7].enabled);
    mappings->updateSnapshot();
    mappings->updateLabels();
    EXPECT_EQ(mappings->view()->label(1).toStdString(), "Snapshot 2");

    // The menu widget holds the same items.
    QMenu* menu = mappings->snapshotsMenu();
    mappings->menuNeedsUpdate(menu);
    ASSERT_EQ(menu->actions().size(), 10);
    EXPECT_EQ(menu->actions()[4]->text().trimmed().toStdString(), "Snapshot 2");
    EXPECT_TRUE(menu->actions()[4]->isChecked());
    EXPECT_FALSE(menu->actions()[2]->isEnabled());

    // Recalling through the menu item; Shift on the segment recalls the last one again.
    menu->actions()[3]->trigger();
    EXPECT_EQ(preset()->lastRecalledSnapshot()->name(), "Snapshot 1");
    EXPECT_FLOAT_EQ(preset()->contextWithName("/a")->argValue()->floatValue(), 0.25f);
    receive("/a", 0.9f);
    mappings->segmentedControlAction(1, {false, true});
    EXPECT_FLOAT_EQ(preset()->contextWithName("/a")->argValue()->floatValue(), 0.25f);
}

TEST_F(MappingsMenus, OneMappingDisablesDeleteAndMovesAndTheMenuListsEveryMapping) {
    std::vector<Item> items = M::presetsMenu(presets());
    EXPECT_EQ(describe(items),
              (std::vector<std::string>{"Default Mapping [on]", "-", "New Mapping\u2026", "Rename Mapping\u2026",
                                        "Delete Mapping\u2026 (disabled)", "-", "Move Mapping Up (disabled)",
                                        "Move Mapping Down (disabled)", "-", "Send Mapping Name on Restore", "-",
                                        "Import Mappings\u2026"}));
    EXPECT_EQ(items[1].tag, M::kFixedItemsTag);

    answerPrompts("Second");
    mappings->createMapping();
    EXPECT_EQ(undo().undoActionName(), "Create Mapping");
    EXPECT_EQ(presets().currentPreset()->name(), "Second");
    EXPECT_EQ(mappings->view()->label(0).toStdString(), "Second");
    mappings->changeSendMappingMessageOption();
    EXPECT_EQ(
        describe(M::presetsMenu(presets())),
        (std::vector<std::string>{"Default Mapping", "Second [on]", "-", "New Mapping\u2026", "Rename Mapping\u2026",
                                  "Delete Mapping\u2026", "-", "Move Mapping Up", "Move Mapping Down", "-",
                                  "Send Mapping Name on Restore [on]", "-", "Import Mappings\u2026"}));
}

TEST_F(MappingsMenus, CreatingAMappingThenCancellingOrEmptyingItsNameLeavesTheUndoStackUnchanged) {
    receive("/a", 0.5f);
    undo().closeEventGroup();
    const std::string before = undo().undoActionName();
    const bool couldUndo = undo().canUndo();
    for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>("")}) {
        answerPrompts(answer);
        mappings->createMapping();
        EXPECT_EQ(presets().countOfPresets(), 1u);
        EXPECT_EQ(undo().canUndo(), couldUndo);
        EXPECT_EQ(undo().undoActionName(), before);
        EXPECT_EQ(undo().openGroupRegistrationCount(), 0u);
    }
}

TEST_F(MappingsMenus, TheProposedNameIsSelectedSoTypingReplacesIt) {
    std::string proposed;
    presenter = std::make_unique<ui::ScriptedModalPresenter>([&](QDialog& dialog) {
        auto& prompt = static_cast<QRBSimplePrompt&>(dialog);
        proposed = prompt.textField()->text().toStdString();
        EXPECT_EQ(prompt.textField()->selectedText(), prompt.textField()->text());
        prompt.textField()->setFocus();
        QTest::keyClicks(prompt.textField(), "Live");
        QTest::mouseClick(prompt.okButton(), Qt::LeftButton);
    });
    ui::ModalPresenter::install(presenter.get());
    mappings->createMapping();
    EXPECT_FALSE(proposed.empty());
    ASSERT_EQ(presets().countOfPresets(), 2u);
    EXPECT_EQ(presets().currentPreset()->name(), "Live");
}

TEST_F(MappingsMenus, MovingWrapsAroundRenamingAndDeletingAskFirst) {
    answerPrompts("B");
    mappings->createMapping();
    answerPrompts("C");
    mappings->createMapping();
    undo().closeEventGroup();
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& p : presets().presets()) out.push_back(p->name());
        return out;
    };
    // The first mapping moved up swaps with the last.
    presets().setCurrentPreset(presets().presetAtIndex(0));
    mappings->moveMappingUp();
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "B", "Default Mapping"}));
    EXPECT_EQ(undo().undoActionName(), "Move Mapping Up");
    mappings->moveMappingDown();
    EXPECT_EQ(names(), (std::vector<std::string>{"Default Mapping", "B", "C"}));
    EXPECT_EQ(undo().undoActionName(), "Move Mapping Down");
    undo().closeEventGroup();

    answerPrompts("Live");
    mappings->renameMapping();
    EXPECT_EQ(presets().currentPreset()->name(), "Live");
    EXPECT_EQ(undo().undoActionName(), "Rename Mapping");
    EXPECT_EQ(mappings->view()->label(0).toStdString(), "Live");
    undo().closeEventGroup();

    answerAlerts(1);  // "No"
    mappings->deleteMapping();
    EXPECT_EQ(presets().countOfPresets(), 3u);
    answerAlerts(0);  // "Yes"
    mappings->deleteMapping();
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(undo().undoActionName(), "Delete Mapping");
    undo().closeEventGroup();
    undo().undo();
    EXPECT_EQ(presets().countOfPresets(), 3u);

    // Selecting a mapping from its item names the switch.
    mappings->menuNeedsUpdate(mappings->presetsMenu());
    mappings->presetsMenu()->actions()[1]->trigger();
    EXPECT_EQ(presets().currentPreset()->name(), "B");
    EXPECT_EQ(undo().undoActionName(), "Restore Mapping 'B'");
}

TEST_F(MappingsMenus, TheFirstSnapshotCannotBeRenamedOrDeletedOthersAskFirst) {
    receive("/a", 0.25f);
    mappings->createSnapshot();
    undo().closeEventGroup();
    answerPrompts("Verse");
    mappings->renameSnapshot();
    EXPECT_EQ(preset()->lastRecalledSnapshot()->name(), "Verse");
    EXPECT_EQ(undo().undoActionName(), "Rename Snapshot");
    EXPECT_EQ(mappings->view()->label(1).toStdString(), "Verse");
    undo().closeEventGroup();
    // The rename is a step of its own, undone and redone.
    undo().undo();
    EXPECT_EQ(preset()->lastRecalledSnapshot()->name(), "Snapshot 1");
    undo().redo();
    EXPECT_EQ(preset()->lastRecalledSnapshot()->name(), "Verse");
    answerAlerts(0);
    mappings->deleteSnapshot();
    EXPECT_EQ(preset()->countOfSnapshots(), 1u);
    EXPECT_EQ(undo().undoActionName(), "Delete Snapshot");

    // Now the empty snapshot is the last recalled: nothing is asked, nothing changes.
    int asked = 0;
    ui::ScriptedModalPresenter counting([&](QDialog& dialog) {
        ++asked;
        dialog.reject();
    });
    ui::ModalPresenter::install(&counting);
    mappings->renameSnapshot();
    mappings->deleteSnapshot();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(preset()->countOfSnapshots(), 1u);
}

TEST_F(MappingsMenus, ImportingTwoMappingsNamesTheUndoStepAndShowsANoticeForTenSeconds) {
    // A document file with three mappings.
    testsupport::TempDir dir;
    const std::string path = dir.file("import-source.qrb3");
    {
        auto source = std::make_shared<QRBDocument>();
        source->makeWindowControllers();
        const QRBPresetManagerPtr& other = source->oscManager()->presetManager();
        for (const char* name : {"Drums", "Keys"}) {
            QRBPresetPtr extra = other->createPreset();
            extra->setName(name);
            other->addPresetsObject(extra);
        }
        source->saveToURL(path, kQRBDocumentType, foundation::Document::SaveOperation::Save);
        source->close();
    }
    presenter = std::make_unique<ui::ScriptedModalPresenter>([](QDialog& dialog) {
        auto* list = dialog.findChild<QListWidget*>("mappingImportList");
        ASSERT_TRUE(list);
        ASSERT_EQ(list->count(), 3);
        list->clearSelection();
        list->item(2)->setSelected(true);
        list->item(1)->setSelected(true);
        EXPECT_EQ(dialog.findChild<QPushButton*>("mappingImportButton")->text().toStdString(), "Import 2 Mappings");
        QApplication::processEvents();
        std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
        dialog.grab().save(QString(QUORBITAL_SCREENSHOTS) + "/mapping-import-sheet.png");
        dialog.findChild<QPushButton*>("mappingImportButton")->click();
    });
    ui::ModalPresenter::install(presenter.get());
    ASSERT_TRUE(mappings->importMappingsFromFile(path));
    ASSERT_EQ(presets().countOfPresets(), 3u);
    EXPECT_EQ(presets().presetAtIndex(1)->name(), "Keys");
    EXPECT_EQ(presets().presetAtIndex(2)->name(), "Drums");
    EXPECT_EQ(undo().undoActionName(), "Import 2 Mappings");
    EXPECT_EQ(status.shownText(), "2 mappings were imported.");
    advance(9.9);
    EXPECT_EQ(status.shownText(), "2 mappings were imported.");
    advance(0.2);
    EXPECT_NE(status.shownText(), "2 mappings were imported.");

    // One mapping, and an empty choice, which says nothing.
    mappings->mappingImporterDidFinish(nullptr, {presets().presetAtIndex(1)});
    EXPECT_EQ(undo().undoActionName(), "Import Mapping");
    EXPECT_EQ(status.shownText(), "1 mapping was imported.");
    status.displayInfo(std::string("idle"));
    mappings->mappingImporterDidFinish(nullptr, {});
    EXPECT_EQ(status.shownText(), "idle");

    // A file that is no document: an alert, nothing imported.
    const std::string junk = dir.file("junk.qrb3");
    {
        std::FILE* f = std::fopen(junk.c_str(), "wb");
        std::fputs("bplist00 nothing", f);
        std::fclose(f);
    }
    int alerts = 0;
    ui::ScriptedModalPresenter alerting([&](QDialog& dialog) {
        ++alerts;
        dialog.reject();
    });
    ui::ModalPresenter::install(&alerting);
    EXPECT_FALSE(mappings->importMappingsFromFile(junk));
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(presets().countOfPresets(), 3u);
}

TEST_F(MappingsMenus, OptionOnTheSnapshotSegmentUpdatesOnlyADepartedSnapshot) {
    receive("/a", 0.25f);
    mappings->createSnapshot();
    const QRBSnapshotPtr before = preset()->lastRecalledSnapshot();
    mappings->segmentedControlAction(1, {true, false});  // unchanged: a beep, nothing else
    EXPECT_EQ(preset()->lastRecalledSnapshot(), before);
    receive("/a", 0.75f);
    mappings->segmentedControlAction(1, {true, false});
    EXPECT_NE(preset()->lastRecalledSnapshot(), before);
    EXPECT_EQ(preset()->lastRecalledSnapshot()->name(), before->name());
    EXPECT_FALSE(preset()->lastRecalledSnapshotDirty());
    // Input locked: the toolbar item is disabled.
    EXPECT_TRUE(mappings->validateToolbarItem());
}

TEST_F(MappingsMenus, TheSegmentsOpenTheirMenusAtTheCurrentItemAndShowThemselvesPressedMeanwhile) {
    receive("/a", 0.25f);
    mappings->createSnapshot();
    receive("/a", 0.5f);
    mappings->createSnapshot();
    answerPrompts("Drums & Bass");
    mappings->createMapping();
    presets().setCurrentPreset(presets().presetAtIndex(0));
    ui::ModalPresenter::install(nullptr);
    mappings->menuNeedsUpdate(mappings->presetsMenu());
    EXPECT_EQ(mappings->presetsMenu()->actions()[1]->text().toStdString(), "Drums && Bass") << "an & is shown";

    QWidget window;
    window.resize(320, 60);
    mappings->view()->setParent(&window);
    mappings->view()->move(16, 16);
    window.show();
    QApplication::processEvents();
    const std::string folder = QUORBITAL_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    mappings->updateLabels();
    QApplication::processEvents();
    window.grab().save(QString::fromStdString(folder + "/mappings-button.png"));

    struct Case {
        int segment;
        QMenu* menu;
        const char* current;
        const char* picture;
    };
    for (const Case& c : std::vector<Case>{{0, mappings->presetsMenu(), "Default Mapping", "mappings-menu"},
                                           {1, mappings->snapshotsMenu(), "Snapshot 2", "snapshots-menu"}}) {
        QTest::mousePress(mappings->view(), Qt::LeftButton, {}, mappings->view()->rectForSegment(c.segment).center());
        ASSERT_TRUE(uitest::spinUntil([&] { return c.menu->isVisible(); }, 3.0)) << c.picture;
        EXPECT_EQ(mappings->view()->selectedSegment(), c.segment);
        ASSERT_NE(c.menu->activeAction(), nullptr);
        EXPECT_EQ(c.menu->activeAction()->text().trimmed().toStdString(), c.current);
        c.menu->grab().save(QString::fromStdString(folder + "/" + c.picture + ".png"));
        c.menu->hide();
        EXPECT_EQ(mappings->view()->selectedSegment(), -1) << "deselected when the menu closes";
    }
    mappings->view()->setParent(nullptr);
}

// The windows ask nothing of a document's file on their thread: with the document's folder hung
// (a pass-through folder whose process is stopped), a peer's message to an address the document
// does not know yet, Tab, the menus and the window becoming active again each hold routing no
// longer than a window action may, and the lock shown is what was learned. A Save goes to the
// writer and the window goes on; the document counts as saved only once its bytes are on the
// disk, and a save that passes its deadline is said and leaves the document edited. Open, Revert
// and the imports read the file off the window's thread and give up at their deadline with a
// sentence; the quit's settings write gives up at its own and says what it did not write.
#include "MainWindowFixture.h"
#include "OwnMountNamespace.h"
#include "UiTestSupport.h"

#include "document/QRBDocument.h"
#include "document/QRBDocumentController.h"
#include "document/QRBManager.h"
#include "foundation/FileAccess.h"
#include "foundation/FileWriter.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBMainWindowMenus.h"
#include "ui/main/QRBMainWindowRouting.h"
#include "ui/main/QRBStatusBarController.h"
#include "ui/parameters/QRBKeyCombosExchange.h"
#include "ui/parameters/QRBRoutesExchange.h"

#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <lo/lo.h>
#include <sys/stat.h>

// Last: the X headers they hold define names that Qt's headers use.
#include "ForeignClipboard.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using Command = QRBMainWindowMenus::Command;
using SaveOperation = foundation::Document::SaveOperation;

// What a window action may hold routing for, generously (the bound is 50 ms on a quiet machine;
// these tests run beside others): a folder stopped holds it for seconds.
constexpr double kHeldAtMost = 1.0;
// How long the folder stays stopped at most: a program that waits for it waits this long.
constexpr double kStopped = 8.0;

double secondsOf(const std::function<void()>& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class HungFolder : public uitest::MainWindowFixture {
protected:
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};
    testsupport::TempDir dir;

    // The document saved into `folder` and shown in its window, routing.
    std::shared_ptr<MainWindowController> showSavedIn(const uitest::HangingFolder& folder) {
        document().saveToURL(folder.file("show.qrb3"), kQRBDocumentType, SaveOperation::SaveAs);
        auto c = showController();
        EXPECT_TRUE(manager()->isRunning()) << "the window starts routing";
        EXPECT_TRUE(QTest::qWaitForWindowExposed(c->window()));
        return c;
    }
};

TEST_F(HungFolder, TheWindowAsksNothingOfTheFileWhileItsFolderHangs) {
    IN_OWN_MOUNT_NAMESPACE();
    uitest::HangingFolder folder(dir.file("backing"), dir.file("folder"));
    if (!folder.unavailable().empty()) GTEST_SKIP() << folder.unavailable();
    auto c = showSavedIn(folder);
    uitest::MessageStream stream(1000);
    ASSERT_TRUE(stream.start());
    uitest::spinFor(0.3);

    lo_address peer = lo_address_new("127.0.0.1", std::to_string(manager()->serverPort()).c_str());
    const struct {
        const char* name;
        std::function<void()> act;
    } actions[] = {
        {"a peer's message to an address the document does not know",
         [&] {
             lo_send(peer, "/never/seen", "f", 0.5f);
             EXPECT_TRUE(uitest::spinUntil([&] { return manager()->contextWithName("/never/seen") != nullptr; }, 2.0));
         }},
        {"Tab", [&] { QTest::keyClick(c->window(), Qt::Key_Tab); }},
        {"the menus", [&] { c->validateWindowMenus(); }},
        {"the window becoming active again", [&] { c->window()->becameActive(); }},
    };
    folder.stop(kStopped);
    for (const auto& action : actions) {
        const double took = secondsOf([&] {
            action.act();
            uitest::spinFor(0.2);
        });
        EXPECT_LT(took, 0.2 + kHeldAtMost) << action.name << " waited for the hung folder";
    }
    stream.stop();
    EXPECT_LT(stream.longestWait(), kHeldAtMost) << "a message waited for the hung folder";
    EXPECT_EQ(stream.lost(), 0);
    EXPECT_EQ(c->menuAction(Command::ToggleLocked)->text().toStdString(), "Lock");
    lo_address_free(peer);

    // Locked by another program meanwhile: learned off the window's thread once the folder answers.
    folder.resume();
    ASSERT_EQ(::chmod(folder.backingFile("show.qrb3").c_str(), 0444), 0);
    EXPECT_TRUE(uitest::spinUntil(
        [&] {
            c->window()->becameActive();
            c->validateWindowMenus();
            return c->menuAction(Command::ToggleLocked)->text().toStdString() == "Unlock";
        },
        5.0));
    EXPECT_TRUE(manager()->isInputLocked()) << "a locked file locks the document's input";
}

TEST_F(HungFolder, ASaveIntoAHungFolderLetsTheWindowGoOnAndCountsOnlyOnceOnTheDisk) {
    IN_OWN_MOUNT_NAMESPACE();
    uitest::HangingFolder folder(dir.file("backing"), dir.file("folder"));
    if (!folder.unavailable().empty()) GTEST_SKIP() << folder.unavailable();
    auto c = showSavedIn(folder);
    const std::string saved = folder.backingFile("show.qrb3");
    struct stat before {};
    ASSERT_EQ(::stat(saved.c_str(), &before), 0);
    uitest::MessageStream stream(1000);
    ASSERT_TRUE(stream.start());
    document().updateChangeCount(foundation::Document::ChangeType::Done);
    ASSERT_TRUE(document().isDocumentEdited());

    folder.stop(kStopped);
    const double took = secondsOf([&] {
        c->window()->saveAction()->trigger();
        QTest::keyClick(c->window(), Qt::Key_Tab);
        uitest::spinFor(1.0);
    });
    EXPECT_LT(took, 1.0 + kHeldAtMost) << "the window waited for the hung folder";
    EXPECT_TRUE(document().isSaving());
    EXPECT_TRUE(document().isDocumentEdited()) << "counted as saved before its bytes were on the disk";
    const QRBStatusBarController& status = c->window()->statusBarController();
    EXPECT_EQ(status.shownText(), "Saving \u201cshow\u201d\u2026");

    folder.resume();
    EXPECT_TRUE(uitest::spinUntil([&] { return !document().isSaving(); }, 5.0));
    EXPECT_FALSE(document().isDocumentEdited());
    EXPECT_EQ(status.shownText(), QRBMainWindowRouting::kRunningText) << "the status line still says it saves";
    struct stat after {};
    ASSERT_EQ(::stat(saved.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the new file took the old one's place";
    stream.stop();
    EXPECT_LT(stream.longestWait(), kHeldAtMost) << "a message waited for the save";
    EXPECT_EQ(stream.lost(), 0);
}

TEST_F(HungFolder, ASaveThatPassesItsDeadlineIsSaidAndLeavesTheDocumentEdited) {
    IN_OWN_MOUNT_NAMESPACE();
    uitest::HangingFolder folder(dir.file("backing"), dir.file("folder"));
    if (!folder.unavailable().empty()) GTEST_SKIP() << folder.unavailable();
    auto c = showSavedIn(folder);
    std::string said;
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog))
            said = box->text().toStdString() + " " + box->informativeText().toStdString();
        dialog.reject();
    });
    ui::ModalPresenter::install(&presenter);
    document().updateChangeCount(foundation::Document::ChangeType::Done);

    folder.stop(foundation::Document::kSaveDeadline + 6.0);
    c->window()->saveAction()->trigger();
    EXPECT_TRUE(uitest::spinUntil([&] { return !said.empty(); }, foundation::Document::kSaveDeadline + 3.0));
    EXPECT_NE(said.find("could not be saved"), std::string::npos) << said;
    EXPECT_NE(said.find("did not answer"), std::string::npos) << said;
    EXPECT_FALSE(document().isSaving());
    EXPECT_TRUE(document().isDocumentEdited());
    EXPECT_EQ(c->window()->statusBarController().shownText(), QRBMainWindowRouting::kRunningText)
        << "the status line still says it saves";
    ui::ModalPresenter::install(nullptr);
}

TEST_F(HungFolder, OpenRevertAndImportsGiveUpOnAHungFolderWithASentence) {
    IN_OWN_MOUNT_NAMESPACE();
    uitest::HangingFolder folder(dir.file("backing"), dir.file("folder"));
    if (!folder.unavailable().empty()) GTEST_SKIP() << folder.unavailable();
    auto c = showSavedIn(folder);
    document().saveToURL(folder.file("other.qrb3"), kQRBDocumentType, SaveOperation::SaveTo);
    for (const char* name : {"routes.qroutes", "keys.qkeys", "layout.touchosc"})
        std::ofstream(folder.backingFile(name)) << "whatever";
    uitest::MessageStream stream(1000);
    ASSERT_TRUE(stream.start());

    QRBDocumentController list;
    const struct {
        const char* name;
        std::function<std::string()> act;  // what was said
    } actions[] = {
        {"Open",
         [&] {
             std::string said;
             list.openDocumentWithContentsOfURL(
                 folder.file("other.qrb3"), true,
                 [&](const QRBDocumentPtr&, bool, const std::optional<foundation::DocumentError>& error) {
                     if (error) said = error->reason();
                 });
             return said;
         }},
        {"Revert",
         [&] {
             try {
                 document().revertToContentsOfURL(folder.file("show.qrb3"), kQRBDocumentType);
             } catch (const foundation::DocumentError& error) {
                 return error.reason();
             }
             return std::string();
         }},
        {"a routes import",
         [&] {
             std::string said;
             QRBRoutesExchange::routesFromFile(folder.file("routes.qroutes"), &said);
             return said;
         }},
        {"a touch layout's import",
         [&] {
             std::string said;
             QRBRoutesExchange::routesFromFile(folder.file("layout.touchosc"), &said);
             return said;
         }},
        {"a key combos import",
         [&] {
             std::string said;
             QRBKeyCombosExchange::keyCombosFromFile(folder.file("keys.qkeys"), &said);
             return said;
         }},
    };
    folder.stop(6 * foundation::FileAccess::kReadDeadline);
    for (const auto& action : actions) {
        std::string said;
        const double took = secondsOf([&] { said = action.act(); });
        EXPECT_LT(took, foundation::FileAccess::kReadDeadline + 1.0) << action.name << " waited for the hung folder";
        EXPECT_NE(said.find("did not answer"), std::string::npos) << action.name << ": " << said;
    }
    stream.stop();
    EXPECT_LT(stream.longestWait(), kHeldAtMost) << "a message waited for a read";
    EXPECT_EQ(stream.lost(), 0);
    EXPECT_TRUE(list.documents().empty());
    EXPECT_TRUE(manager()->isRunning()) << "a revert that could not read left the document routing";
    EXPECT_EQ(c->document(), &document());
}

TEST_F(HungFolder, ALegacyDocumentsConversionGivesUpOnAHungFolderAndTheDocumentStaysOpen) {
    IN_OWN_MOUNT_NAMESPACE();
    uitest::HangingFolder folder(dir.file("backing"), dir.file("folder"));
    if (!folder.unavailable().empty()) GTEST_SKIP() << folder.unavailable();
    auto c = showSavedIn(folder);
    // The decoder reads a legacy file as it reads a current one.
    document().saveToURL(folder.file("Old.qrbd"), kQRBDocumentType, SaveOperation::SaveTo);
    uitest::MessageStream stream(1000);
    ASSERT_TRUE(stream.start());

    // The legacy file is read; the folder hangs when its converted file's name is claimed.
    folder.stopAtFirstCallOn(QRBDocument::kLegacyImportSuffix, 6 * foundation::FileAccess::kReadDeadline);
    foundation::LogCapture log;
    QRBDocumentController list;
    QRBDocumentPtr opened;
    const double took = secondsOf([&] {
        list.openDocumentWithContentsOfURL(folder.file("Old.qrbd"), false,
                                           [&](const QRBDocumentPtr& d, bool, const auto&) { opened = d; });
    });
    EXPECT_LT(took, foundation::FileAccess::kReadDeadline + 1.0) << "the conversion waited for the hung folder";
    stream.stop();
    EXPECT_LT(stream.longestWait(), kHeldAtMost) << "a message waited for the conversion";
    EXPECT_EQ(stream.lost(), 0);
    EXPECT_TRUE(log.contains("did not answer")) << ::testing::PrintToString(log.lines());
    ASSERT_NE(opened, nullptr) << "the legacy document opens from its own file";
    EXPECT_EQ(opened->fileURL(), folder.file("Old.qrbd"));
    opened->close();

    // A claim that lands after its deadline gives its name back: no empty file is left beside.
    folder.resume();
    EXPECT_TRUE(uitest::spinUntil(
        [&] {
            return !std::filesystem::exists(
                folder.backingFile(std::string("Old") + QRBDocument::kLegacyImportSuffix + ".qrb3"));
        },
        5.0));
}

TEST_F(HungFolder, TheQuitsSettingsWriteGivesUpAtItsDeadlineAndSaysWhatItDidNotWrite) {
    IN_OWN_MOUNT_NAMESPACE();
    uitest::HangingFolder folder(dir.file("backing"), dir.file("folder"));
    if (!folder.unavailable().empty()) GTEST_SKIP() << folder.unavailable();
    {
        foundation::UserDefaults defaults(folder.file("Quorbital.plist"));
        defaults.setInteger(1, "written");
        ASSERT_TRUE(defaults.synchronize());
        foundation::LogCapture log;
        defaults.setInteger(2, "notWrittenKey");
        folder.stop(kStopped);
        bool written = true;
        const double took = secondsOf([&] { written = defaults.synchronize(); });
        EXPECT_FALSE(written);
        EXPECT_LT(took, foundation::UserDefaults::kSynchronizeDeadline + 1.0) << "the quit waited for the hung folder";
        EXPECT_TRUE(log.contains("Not written: notWrittenKey")) << ::testing::PrintToString(log.lines());
        folder.resume();
        EXPECT_TRUE(foundation::FileWriter::shared().waitUntilIdle(10.0));
    }
}

}  // namespace

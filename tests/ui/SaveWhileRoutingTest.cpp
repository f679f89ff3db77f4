// Save of a large document from the window while a peer streams messages to it: routing goes on
// while the document's bytes are made, and the file holds the document as it was when the save
// began — not the contexts input learned meanwhile, not the values it brought meanwhile, not the
// person's edit that came meanwhile (which stays an edit).
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/Value.h"
#include "support/TestSupport.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBDocumentWindow.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <lo/lo.h>

// Last: the X headers it holds define names that Qt's headers use.
#include "ForeignClipboard.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using SaveOperation = foundation::Document::SaveOperation;

// Generous: the bound is 50 ms on a quiet machine, and these tests run beside others; making the
// bytes of this document in one piece holds routing for a second and more in a checked build.
constexpr double kHeldAtMost = 0.3;
constexpr int kContexts = 3000;

class SaveWhileRouting : public uitest::MainWindowFixture {
protected:
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};
    testsupport::TempDir dir;

    // Each context of the preset: its address and the last message it received.
    static std::vector<std::string> describe(const QRBManager& manager) {
        std::vector<std::string> lines;
        for (const QRBContextPtr& context : manager.presetManager()->currentPreset()->objects())
            lines.push_back(context->name().value_or("?") + " " + context->lastReceivedMessage()->presentation());
        return lines;
    }
};

}  // namespace

TEST_F(SaveWhileRouting, TheWindowsSaveRoutesWhileItMakesTheBytesAndWritesTheDocumentAsItWasWhenItBegan) {
    for (int i = 0; i < kContexts; ++i) receive("/c/" + std::to_string(i), float(i));
    const std::string path = dir.file("busy.qrb3");
    document().saveToURL(path, kQRBDocumentType, SaveOperation::SaveAs);
    auto c = showController();
    ASSERT_TRUE(manager()->isRunning());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));

    uitest::MessageStream stream(1000);
    ASSERT_TRUE(stream.start());
    // A peer sends to new addresses and to the document's contexts, all along.
    std::atomic<bool> stopping{false};
    std::thread peer([&, port = std::to_string(manager()->serverPort())] {
        lo_address to = lo_address_new("127.0.0.1", port.c_str());
        for (int i = 0; i < 20000 && !stopping; ++i) {
            // New addresses now and then: each is a row more for the window to show.
            if (i % 10 == 0) lo_send(to, ("/learned/" + std::to_string(i)).c_str(), "f", 1.0f);
            lo_send(to, ("/c/" + std::to_string((i * 7) % kContexts)).c_str(), "f", -float(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        lo_address_free(to);
    });
    uitest::spinFor(0.3);
    document().updateChangeCount(foundation::Document::ChangeType::Done);

    // The person's edit comes while the bytes are made.
    const QRBContextPtr edited = preset()->contextWithName("/c/5");
    ASSERT_TRUE(edited->isEnabled());
    QTimer::singleShot(0, [&] { edited->setEnabled(false); });
    const std::vector<std::string> before = describe(*manager());
    c->window()->saveAction()->trigger();
    EXPECT_GT(preset()->objects().size(), before.size()) << "input learned nothing while the bytes were made";
    EXPECT_TRUE(uitest::spinUntil([&] { return !document().isSaving(); }, 30.0));
    stopping = true;
    peer.join();
    stream.stop();
    EXPECT_EQ(stream.lost(), 0);
    EXPECT_LT(stream.longestWait(), kHeldAtMost) << "a message waited for the save";

    EXPECT_FALSE(edited->isEnabled());
    EXPECT_TRUE(uitest::spinUntil([&] { return document().isDocumentEdited(); }, 1.0))
        << "the edit after the save began counts as saved";
    auto reopened = std::make_unique<QRBDocument>();
    reopened->readFromData(foundation::readFile(path), kQRBDocumentType);
    EXPECT_EQ(describe(*reopened->oscManager()), before);
    EXPECT_TRUE(reopened->oscManager()->contextWithName("/c/5")->isEnabled());
    reopened->close();
}

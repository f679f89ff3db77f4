// A document routes OSC to its target while a modal dialog runs its own loop: the example
// document, on ports of the test's own, inside QDialog::exec; and while another document's
// window opens, before the open gives the Qt loop back, at each step of its setting up.
#include "UiTestSupport.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBServer.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "e2e/LoopbackOSC.h"
#include "support/TestSupport.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The example document, listening on `port` and routing to `targetPort`.
bool startExample(QRBDocument& document, long port, long targetPort) {
    document.readFromURL(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", kQRBDocumentType);
    document.makeWindowControllers();
    document.oscManager()->setServerPort(port);
    document.oscManager()->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(targetPort));
    return document.oscManager()->start();
}

}  // namespace

TEST(RoutingUnderDialog, ARoutedMessageReachesItsTargetWhileAModalDialogRuns) {
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    QRBDocument document;
    ASSERT_TRUE(startExample(document, port, receiver.port()));

    QDialog dialog;
    std::optional<std::string> received;
    bool sentWhileModal = false;
    int polls = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dialog.isVisible()) return;
        if (!received) received = receiver.receive(0);
        if (received || ++polls > 500) {  // bounded: 500 polls of 10 ms
            dialog.reject();
            return;
        }
        // Sent again until routed: the server may still be settling.
        sentWhileModal = sentWhileModal || ui::RunLoopBridge::isTracking();
        sendOSC(port, "/fader", 0.5f);
    });
    poll.start(10);
    dialog.exec();

    EXPECT_TRUE(sentWhileModal);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, "/mixer/volume ,f 50.000000");
    document.close();
}

namespace {

// A document of 2,000 contexts, large enough for its window's open to take a while; written
// before the windows' factory is installed.
void writeLargeDocument(const std::string& path) {
    QRBDocument large;
    large.makeWindowControllers();
    large.oscManager()->setServerPort(testsupport::freePort());
    for (int i = 0; i < 2000; ++i)
        large.oscManager()->presetManager()->currentPreset()->addObject(
            QRBContext::create("/large/" + std::to_string(i), large.oscManager()));
    large.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
    large.close();
}

}  // namespace

TEST(RoutingUnderDialog, AMessageWaitingWhenAnotherDocumentOpensIsRoutedBeforeItsWindowIsDone) {
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    Receiver receiver;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    QRBDocument document;
    ASSERT_TRUE(startExample(document, port, receiver.port()));
    // Routing, once the server has settled (sent again until it comes through, bounded).
    std::optional<std::string> settled;
    for (int attempt = 0; attempt < 100 && !settled; ++attempt) {
        sendOSC(port, "/fader", 0.25f);
        uitest::spinUntil([&] { return (settled = receiver.receive(0)).has_value(); }, 0.1);
    }
    ASSERT_TRUE(settled);
    uitest::spinFor(0.05);
    while (receiver.receive(0)) {}

    const std::string folder = testing::TempDir() + "open-while-routing-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/large.qrb3";
    writeLargeDocument(path);
    QRBApplicationDocuments documents;
    documents.setLastDocumentClosedHandler({});

    // On the loopback the message is in the server's socket once sent; the open below runs
    // without giving the Qt loop a turn, so only the open's own passes can route it.
    sendOSC(port, "/fader", 0.5f);
    const std::vector<QRBDocumentPtr> opened = documents.openPaths({path});
    ASSERT_EQ(opened.size(), 1u);
    const std::optional<std::string> routed = receiver.receive(0.5);
    ASSERT_TRUE(routed) << "the message waited for the whole open";
    EXPECT_EQ(*routed, "/mixer/volume ,f 50.000000");
    for (const QRBDocumentPtr& other : opened) other->close();
    document.close();
    std::filesystem::remove_all(folder);
}

TEST(RoutingUnderDialog, MessagesAreRoutedAtEachStepOfALargeDocumentsWindowSettingUp) {
    // Messages keep arriving for a server already open while a large document opens: each one
    // routed notes how far the open had come. Some must be routed while the new window is made
    // but its outline is not loaded yet, and once its routing has started before it is shown,
    // not only after each of the longer steps.
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    auto server = QRBServer::create(LO_UDP);
    server->setPort(port);
    ASSERT_TRUE(server->start());

    const std::string folder = testing::TempDir() + "open-steps-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/large.qrb3";
    writeLargeDocument(path);
    QRBApplicationDocuments documents;
    documents.setLastDocumentClosedHandler({});

    enum Step { Reading, WindowMade, OutlineLoaded, RoutingStarted, Shown, kSteps };
    const auto step = [&] {
        const auto& open = documents.documentController().documents();
        if (open.empty()) return Reading;
        auto controller = QRBApplicationDocuments::mainWindowOf(open.back());
        if (!controller || !controller->window()) return Reading;
        QAbstractItemModel* outline = controller->window()->outlineView()->model();
        if (controller->window()->isVisible()) return Shown;
        if (open.back()->oscManager() && open.back()->oscManager()->isRunning()) return RoutingStarted;
        return outline && outline->rowCount() > 0 ? OutlineLoaded : WindowMade;
    };
    std::array<int, kSteps> routedAt{};
    server->registerRootCallback([&](const QRBServerMessage&) {
        ++routedAt[step()];
        return 0;
    });
    // Where the open gives way to routing: counted at each pass, whether or not a message came
    // just then (on a loaded machine the sender may not have run since the last pass).
    std::array<int, kSteps> passesAt{};
    struct RestoreHandler {
        ~RestoreHandler() {
            foundation::RunLoop::setBetweenSlicesHandler([] { ui::RunLoopBridge::drainBetweenSlices(); });
        }
    } restore;
    foundation::RunLoop::setBetweenSlicesHandler([&] {
        ++passesAt[step()];
        ui::RunLoopBridge::drainBetweenSlices();
    });
    // A message every tenth of a millisecond, from a thread of its own, while the open runs.
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        lo_address address = lo_address_new("127.0.0.1", std::to_string(port).c_str());
        for (int i = 0; i < 200000 && sending; ++i) {
            lo_send(address, "/tick", "i", i);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        lo_address_free(address);
    });
    ASSERT_TRUE(uitest::spinUntil([&] { return routedAt[Reading] > 0; }, 5.0));
    const std::vector<QRBDocumentPtr> opened = documents.openPaths({path});
    uitest::spinUntil([&] { return routedAt[Shown] > 0; }, 5.0);
    sending = false;
    sender.join();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_GT(passesAt[WindowMade], 0) << "no pass before the outline was loaded";
    EXPECT_GT(passesAt[OutlineLoaded], 0);
    EXPECT_GT(passesAt[RoutingStarted], 0) << "no pass between the start of routing and the showing";
    EXPECT_GT(routedAt[WindowMade] + routedAt[OutlineLoaded] + routedAt[RoutingStarted], 0)
        << "the messages waited for the window to be shown";
    EXPECT_GT(routedAt[Shown], 0);
    for (const QRBDocumentPtr& other : opened) other->close();
    server->stop();
    std::filesystem::remove_all(folder);
}

// The windowed program as a process on the fixture's X server: it opens the document named on its
// command line, routes it, and keeps routing while a modal alert runs its own loop.
#include "ChildProcess.h"
#include "LoopbackOSC.h"

#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "support/TestSupport.h"
#include "ui/QRBQtApplication.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly

TEST(WindowedProgram, RoutesToItsTargetWhileAModalAlertIsOpen) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("config"));
    std::filesystem::create_directories(dir.file("runtime"));
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    // The example, moved to ports of the test's own.
    const std::string path = dir.file("fader.qrb3");
    {
        QRBDocument example;
        example.readFromURL(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", kQRBDocumentType);
        example.makeWindowControllers();
        example.oscManager()->setServerPort(port);
        example.oscManager()->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(receiver.port()));
        example.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
        example.close();
    }

    // DISPLAY and the rest of the window tests' environment are inherited.
    e2e::ChildProcess child(QUORBITAL_PROGRAM, {path},
                            {{"XDG_CONFIG_HOME", dir.file("config")},
                             {"XDG_RUNTIME_DIR", dir.file("runtime")},
                             {"QT_QPA_PLATFORM", "xcb"},
                             {ui::QRBQtApplication::kTestModalVariable, "Routing goes on behind this alert."}});
    ASSERT_TRUE(child.waitForOutput(ui::QRBQtApplication::kTestModalShown, kStartTimeout)) << child.output();
    EXPECT_NE(child.output().find("Routing " + path + " on port " + std::to_string(port)), std::string::npos)
        << child.output();

    const std::optional<std::string> received = sendUntilRouted(port, "/fader", 0.5f, receiver);
    ASSERT_TRUE(received) << child.output();
    EXPECT_EQ(*received, "/mixer/volume ,f 50.000000");
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(20.0), 128 + SIGTERM) << child.output();
}

TEST(WindowedProgram, DocumentsAreTheArgumentsThatAreNoOptionOrItsValue) {
    const struct {
        std::vector<const char*> argv;
        std::vector<std::string> documents;
    } rows[] = {
        {{"quorbital"}, {}},
        {{"quorbital", "a.qrb3", "b.qrb3"}, {"a.qrb3", "b.qrb3"}},
        {{"quorbital", "-screenshots", "pictures", "a.qrb3"}, {"a.qrb3"}},
        {{"quorbital", "a.qrb3", "-DefaultOSCPort"}, {"a.qrb3"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ui::documentArguments(static_cast<int>(row.argv.size()), row.argv.data()), row.documents);
}

}  // namespace

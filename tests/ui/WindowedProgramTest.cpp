// The windowed program as a process on the fixture's X server: it opens the document named on its
// command line, routes it, and keeps routing while a modal alert runs its own loop.
#include "ChildProcess.h"
#include "LoopbackOSC.h"
#include "ProgramFolder.h"

#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/QRBQtApplication.h"
#include "ui/parameters/QRBParametersController.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly

TEST(WindowedProgram, RoutesToItsTargetWhileAModalAlertIsOpen) {
    e2e::ProgramFolder dir;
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
    e2e::ChildProcess child(
        QUORBITAL_PROGRAM, {path},
        dir.environment({{"QT_QPA_PLATFORM", "xcb"},
                         {ui::QRBQtApplication::kTestModalVariable, "Routing goes on behind this alert."}}));
    ASSERT_TRUE(child.waitForOutput(ui::QRBQtApplication::kTestModalShown, kStartTimeout)) << child.output();
    EXPECT_NE(child.output().find("Routing " + path + " on port " + std::to_string(port)), std::string::npos)
        << child.output();

    const std::optional<std::string> received = sendUntilRouted(port, "/fader", 0.5f, receiver);
    ASSERT_TRUE(received) << child.output();
    EXPECT_EQ(*received, "/mixer/volume ,f 50.000000");
    // A signal ends the run in order, the modal alert's loop with it.
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(20.0), 0) << child.output();
}

// A document handed over by a later start opens and routes while a modal alert is up: it does
// not wait for the alert to be closed.
TEST(WindowedProgram, ADocumentHandedOverUnderAModalAlertOpensAndRoutesAtOnce) {
    e2e::ProgramFolder dir;
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    std::vector<long> ports;
    std::vector<std::string> paths;
    for (const char* name : {"first.qrb3", "second.qrb3"}) {
        long port = testsupport::freePort();
        for (int i = 0; i < 20 && std::find(ports.begin(), ports.end(), port) != ports.end(); ++i)
            port = testsupport::freePort();
        ports.push_back(port);
        paths.push_back(dir.file(name));
        QRBDocument example;
        example.readFromURL(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", kQRBDocumentType);
        example.makeWindowControllers();
        example.oscManager()->setServerPort(port);
        example.oscManager()->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(receiver.port()));
        example.saveToURL(paths.back(), kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
        example.close();
    }
    ASSERT_NE(ports[0], ports[1]);
    const auto environment =
        dir.environment({{"QT_QPA_PLATFORM", "xcb"}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")}});
    auto modal = environment;
    modal[ui::QRBQtApplication::kTestModalVariable] = "A document handed over meanwhile opens behind this alert.";
    e2e::ChildProcess running(QUORBITAL_PROGRAM, {paths[0]}, modal);
    ASSERT_TRUE(running.waitForOutput(ui::QRBQtApplication::kTestModalShown, kStartTimeout)) << running.output();

    e2e::ChildProcess later(QUORBITAL_PROGRAM, {paths[1]}, environment);
    EXPECT_EQ(later.waitForExit(kStartTimeout), 0) << later.output();
    EXPECT_TRUE(running.waitForOutput("Routing " + paths[1] + " on port " + std::to_string(ports[1]), 10.0))
        << running.output();
    const std::optional<std::string> received = sendUntilRouted(ports[1], "/fader", 0.5f, receiver);
    ASSERT_TRUE(received) << running.output();
    EXPECT_EQ(*received, "/mixer/volume ,f 50.000000");
    running.sendSignal(SIGTERM);
    EXPECT_EQ(running.waitForExit(20.0), 0) << running.output();
}

// The example saved under `name`, listening on `port`; saved with its parameters window open
// when `parametersOpen`.
std::string exampleOnPort(const e2e::ProgramFolder& dir, const std::string& name, long port,
                          bool parametersOpen = false) {
    const std::string path = dir.file(name);
    QRBDocument example;
    example.readFromURL(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", kQRBDocumentType);
    if (parametersOpen)
        example.setUserInterfaceParameters(foundation::Dictionary{
            {QRBDocument::kMainWindowParametersKey,
             foundation::Value(foundation::Dictionary{
                 {QRBMainWindowInterface::kParametersWindowIsVisibleKey, foundation::Value(true)}})}});
    example.makeWindowControllers();
    example.oscManager()->setServerPort(port);
    example.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
    example.close();
    return path;
}

TEST(WindowedProgram, ASecondStartHandsItsDocumentToTheRunningProgramAndEnds) {
    e2e::ProgramFolder dir;
    const long firstPort = testsupport::freePort();
    ASSERT_NE(firstPort, 0);
    long secondPort = testsupport::freePort();
    for (int i = 0; i < 20 && secondPort == firstPort; ++i) secondPort = testsupport::freePort();
    ASSERT_NE(secondPort, firstPort);
    const std::string first = exampleOnPort(dir, "first.qrb3", firstPort);
    const std::string second = exampleOnPort(dir, "second.qrb3", secondPort);
    // The socket of a program that was killed, left where the running program listens: it must
    // not keep the next program from starting.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir.file("runtime/quorbital.socket");
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // No system bus, as on many machines: the start of a program says so, a hand-over must not.
    const std::map<std::string, std::string> environment =
        dir.environment({{"QT_QPA_PLATFORM", "xcb"}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")}});

    e2e::ChildProcess running(QUORBITAL_PROGRAM, {first}, environment);
    const std::string firstRouting = "Routing " + first + " on port " + std::to_string(firstPort);
    ASSERT_TRUE(running.waitForOutput(firstRouting, kStartTimeout)) << running.output();

    e2e::ChildProcess later(QUORBITAL_PROGRAM, {second}, environment);
    const pid_t laterPid = later.pid();
    EXPECT_EQ(later.waitForExit(kStartTimeout), 0) << later.output();
    // Its own line alone: what the running program's devices lack is none of its business.
    EXPECT_EQ(later.output(), "Quorbital is already running: the document was handed to it.\n");
    // The hand-over needs no heartbeat of its own: it installs none, says nothing of one and
    // leaves no socket behind; the running program serves its own.
    EXPECT_EQ(later.output().find("heartbeat"), std::string::npos) << later.output();
    EXPECT_FALSE(
        std::filesystem::exists(dir.file("runtime/quorbital/quorbl_heartbeat." + std::to_string(laterPid) + ".sock")));
    EXPECT_TRUE(std::filesystem::exists(
        dir.file("runtime/quorbital/quorbl_heartbeat." + std::to_string(running.pid()) + ".sock")));
    const std::string secondRouting = "Routing " + second + " on port " + std::to_string(secondPort);
    EXPECT_TRUE(running.waitForOutput(secondRouting, kStartTimeout)) << running.output();

    // A document the running program could not open is not handed to it: the later start names
    // it, hands over the others and ends with status 1, as a typo on a command line should.
    const std::string missing = dir.file("missing.qrb3");
    const std::string folder = dir.file("runtime");
    struct Case {
        std::vector<std::string> documents;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{missing},
         "Quorbital is already running: " + missing +
             " was not handed to it (cannot open it: No such file or directory).\n"},
        {{folder}, "Quorbital is already running: " + folder + " was not handed to it (it is not a regular file).\n"},
        {{missing, second},
         "Quorbital is already running: " + missing +
             " was not handed to it (cannot open it: No such file or directory).\n"
             "Quorbital is already running: the document was handed to it.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.documents.front());
        e2e::ChildProcess typo(QUORBITAL_PROGRAM, c.documents, environment);
        EXPECT_EQ(typo.waitForExit(kStartTimeout), 1) << typo.output();
        EXPECT_EQ(typo.output(), c.output);
    }

    // Quitting ends the one process, which gives up its socket on the way out.
    sendOSC(firstPort, "/quorbital/quit");
    EXPECT_EQ(running.waitForExit(20.0), 0) << running.output();
    EXPECT_FALSE(std::filesystem::exists(dir.file("runtime/quorbital.socket")));
}

// Polls the condition every 50 ms until it holds, at most `seconds`.
bool pollUntil(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string fileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The settings file's identity: a write replaces it with a new file.
ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Ctrl-C, a service manager's SIGTERM and a closed terminal's SIGHUP quit the windowed program as
// the quit command does: no question, status 0, the socket of the single instance removed, the
// settings written, the document left as it was saved.
class WindowedProgramQuit : public ::testing::TestWithParam<int> {};

TEST_P(WindowedProgramQuit, ASignalQuitsInOrderWithoutAQuestion) {
    e2e::ProgramFolder dir;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = exampleOnPort(dir, "set.qrb3", port, true);
    const std::string saved = fileContents(path);
    e2e::ChildProcess child(QUORBITAL_PROGRAM, {path}, dir.environment({{"QT_QPA_PLATFORM", "xcb"}}));
    ASSERT_TRUE(child.waitForOutput("Routing " + path + " on port " + std::to_string(port), kStartTimeout))
        << child.output();
    ASSERT_TRUE(std::filesystem::exists(dir.file("runtime/quorbital.socket")));

    child.sendSignal(GetParam());
    EXPECT_EQ(child.waitForExit(20.0), 0) << child.output();
    EXPECT_NE(child.output().find(std::string("Quitting because signal SIG") + sigabbrev_np(GetParam())),
              std::string::npos)
        << child.output();
    EXPECT_FALSE(std::filesystem::exists(dir.file("runtime/quorbital.socket")));
    EXPECT_EQ(fileContents(path), saved) << "the document was written";
    // The parameters window the document opened chose its pane: a setting, in the user's folder.
    foundation::UserDefaults settings(dir.file("config/quorbital/Quorbital.plist"));
    EXPECT_TRUE(settings.stringForKey(QRBParametersController::kDisplayedIdentifierKey)) << child.output();
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowedProgramQuit, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string("SIG") + sigabbrev_np(info.param);
                         });

// Settings go to $XDG_CONFIG_HOME/quorbital a moment after they change, while the program runs,
// and a write keeps what another program wrote into the file meanwhile: here the second start of
// the program (which hands its document to the running one) and the test's own writer.
// A window whose port another program holds shows it in its status bar; the log, which a person
// starting the program from a terminal or a service reads, says it too.
TEST(WindowedProgram, ADocumentWhosePortIsTakenSaysSoInTheLog) {
    e2e::ProgramFolder dir;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const std::string path = exampleOnPort(dir, "taken.qrb3", port);
    e2e::ChildProcess child(QUORBITAL_PROGRAM, {path}, dir.environment({{"QT_QPA_PLATFORM", "xcb"}}));
    const bool said =
        child.waitForOutput("Not routing " + path + " on port " + std::to_string(port) +
                                ": OSC UDP Server error: Port " + std::to_string(port) + " already in use",
                            kStartTimeout);
    ::close(blocker);
    EXPECT_TRUE(said) << child.output();
    child.sendSignal(SIGTERM);
    EXPECT_EQ(child.waitForExit(20.0), 0) << child.output();
}

TEST(WindowedProgram, SettingsAreWrittenSoonAndKeepWhatAnotherProgramWrote) {
    e2e::ProgramFolder dir;
    const std::string settingsPath = dir.file("config/quorbital/Quorbital.plist");
    {
        foundation::UserDefaults before(settingsPath);
        before.setString("FromAnEarlierRun", "kept");
        ASSERT_TRUE(before.synchronize());
    }
    const long firstPort = testsupport::freePort();
    long secondPort = testsupport::freePort();
    for (int i = 0; i < 20 && secondPort == firstPort; ++i) secondPort = testsupport::freePort();
    ASSERT_NE(secondPort, firstPort);
    const std::string first = exampleOnPort(dir, "first.qrb3", firstPort, true);
    const std::string second = exampleOnPort(dir, "second.qrb3", secondPort, true);
    const auto environment = dir.environment({{"QT_QPA_PLATFORM", "xcb"}});

    e2e::ChildProcess running(QUORBITAL_PROGRAM, {first}, environment);
    ASSERT_TRUE(running.waitForOutput("Routing " + first, kStartTimeout)) << running.output();
    const auto written = [&] {
        return foundation::UserDefaults(settingsPath).stringForKey(QRBParametersController::kDisplayedIdentifierKey);
    };
    ASSERT_TRUE(pollUntil([&] { return written().has_value(); }, 20.0)) << "nothing written while the program runs\n"
                                                                        << running.output();
    EXPECT_EQ(foundation::UserDefaults(settingsPath).stringForKey("kept"), "FromAnEarlierRun");

    // Another program writes the file while this one runs.
    {
        foundation::UserDefaults other(settingsPath);
        other.setString("yes", "FromAnotherProgram");
        ASSERT_TRUE(other.synchronize());
    }
    const ino_t afterOther = inodeOf(settingsPath);
    // The second start hands its document over; the running program opens its parameters window
    // and writes the settings again.
    e2e::ChildProcess later(QUORBITAL_PROGRAM, {second}, environment);
    EXPECT_EQ(later.waitForExit(kStartTimeout), 0) << later.output();
    ASSERT_TRUE(running.waitForOutput("Routing " + second, kStartTimeout)) << running.output();
    ASSERT_TRUE(pollUntil([&] { return inodeOf(settingsPath) != afterOther; }, 20.0))
        << "the running program did not write its change";
    foundation::UserDefaults merged(settingsPath);
    EXPECT_EQ(merged.stringForKey("FromAnotherProgram"), "yes") << "another program's setting was lost";
    EXPECT_EQ(merged.stringForKey("kept"), "FromAnEarlierRun");
    EXPECT_TRUE(merged.stringForKey(QRBParametersController::kDisplayedIdentifierKey));

    sendOSC(firstPort, "/quorbital/quit");
    EXPECT_EQ(running.waitForExit(20.0), 0) << running.output();
    EXPECT_EQ(foundation::UserDefaults(settingsPath).stringForKey("FromAnotherProgram"), "yes");
}

// Installed into a prefix of the user's choosing, and the installed tree moved elsewhere, the
// program finds its windows' module beside its libraries and opens its document in a window.
TEST(WindowedProgram, InstalledIntoAnyPrefixAndMovedItOpensItsWindows) {
    e2e::ProgramFolder dir;
    e2e::ChildProcess install(QUORBITAL_CMAKE, {"--install", QUORBITAL_BUILD_DIR, "--prefix", dir.file("prefix")});
    ASSERT_EQ(install.waitForExit(300.0), 0) << install.output();
    std::filesystem::rename(dir.file("prefix"), dir.file("moved"));
    const std::string program = dir.file("moved/bin/quorbital");
    ASSERT_TRUE(std::filesystem::exists(program));

    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    const std::string path = exampleOnPort(dir, "set.qrb3", port);
    e2e::ChildProcess child(program, {path}, dir.environment({{"QT_QPA_PLATFORM", "xcb"}}));
    ASSERT_TRUE(child.waitForOutput("Routing " + path + " on port " + std::to_string(port), kStartTimeout))
        << child.output();
    sendOSC(port, "/quorbital/quit");
    EXPECT_EQ(child.waitForExit(20.0), 0) << child.output();
}

// The pictures of _NET_WM_ICON on the top-level window of process `pid` named `title`, as
// another client of the display reads them; none while there is no such window or icon yet.
std::vector<QImage> windowIconsOf(pid_t pid, const char* title) {
    std::vector<QImage> icons;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return icons;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom iconAtom = XInternAtom(display, "_NET_WM_ICON", False);
    auto cardinals = [&](Window window, Atom property) {
        std::vector<unsigned long> values;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 1 << 22, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32)
            // Xlib hands 32-bit items as longs.
            values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        if (data) XFree(data);
        return values;
    };
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count && icons.empty(); ++i) {
        const std::vector<unsigned long> owner = cardinals(children[i], pidAtom);
        char* name = nullptr;
        const bool named = XFetchName(display, children[i], &name) && name && std::strcmp(name, title) == 0;
        if (name) XFree(name);
        if (owner.size() != 1 || owner[0] != static_cast<unsigned long>(pid) || !named) continue;
        // Width, height and the ARGB pixels, one picture after another.
        const std::vector<unsigned long> data = cardinals(children[i], iconAtom);
        for (size_t at = 0; at + 2 <= data.size();) {
            const int w = static_cast<int>(data[at]), h = static_cast<int>(data[at + 1]);
            if (w <= 0 || h <= 0 || at + 2 + size_t(w) * size_t(h) > data.size()) break;
            QImage image(w, h, QImage::Format_ARGB32);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    image.setPixel(x, y, static_cast<QRgb>(data[at + 2 + size_t(y) * size_t(w) + size_t(x)]));
            icons.push_back(image);
            at += 2 + size_t(w) * size_t(h);
        }
    }
    if (children) XFree(children);
    XCloseDisplay(display);
    return icons;
}

// The task bar's icon of the program's windows: the icon theme's when it has one, else the icon
// files of the source tree (the program runs from its build here).
TEST(WindowedProgram, ItsWindowsCarryTheThemesIconOrElseItsOwnFiles) {
    const QImage own48(QStringLiteral(QUORBITAL_SOURCE_ICONS "/quorbital-48.png"));
    ASSERT_FALSE(own48.isNull());
    const struct {
        const char* what;
        bool themeHasIcon;
    } cases[] = {{"no theme has the icon", false}, {"the theme has it", true}};
    for (const auto& c : cases) {
        e2e::ProgramFolder dir;
        // The icon theme's folders are the test's own: empty, or a hicolor theme with a flat red
        // 32×32 "quorbital".
        const std::string data = dir.file("data");
        std::filesystem::create_directories(data + "/icons/hicolor/32x32/apps");
        if (c.themeHasIcon) {
            std::ofstream(data + "/icons/hicolor/index.theme")
                << "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n";
            QImage red(32, 32, QImage::Format_ARGB32);
            red.fill(Qt::red);
            ASSERT_TRUE(red.save(QString::fromStdString(data + "/icons/hicolor/32x32/apps/quorbital.png")));
        }
        const long port = testsupport::freePort();
        ASSERT_NE(port, 0);
        const std::string path = exampleOnPort(dir, "fader.qrb3", port);
        e2e::ChildProcess child(QUORBITAL_PROGRAM, {path},
                                dir.environment({{"QT_QPA_PLATFORM", "xcb"},
                                                 {"XDG_DATA_HOME", data},
                                                 {"XDG_DATA_DIRS", data},
                                                 {"XDG_CURRENT_DESKTOP", ""}}));
        ASSERT_TRUE(child.waitForOutput("Routing " + path, kStartTimeout)) << c.what << "\n" << child.output();
        std::vector<QImage> icons;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((icons = windowIconsOf(child.pid(), "fader")).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(icons.empty()) << c.what << ": no window with an icon\n" << child.output();
        if (c.themeHasIcon) {
            EXPECT_EQ(icons[0].size(), QSize(32, 32)) << c.what;
            EXPECT_EQ(QColor(icons[0].pixel(16, 16)), QColor(Qt::red)) << c.what;
        } else {
            // Compared premultiplied: a fully transparent pixel has no colour.
            const QImage expected = own48.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const auto same = std::find_if(icons.begin(), icons.end(), [&](const QImage& icon) {
                return icon.convertToFormat(QImage::Format_ARGB32_Premultiplied) == expected;
            });
            EXPECT_NE(same, icons.end()) << c.what << ": the 48×48 file is among " << icons.size() << " pictures";
            std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
            icons.back().save(QStringLiteral(QUORBITAL_SCREENSHOTS "/window-icon.png"));
        }
        child.sendSignal(SIGTERM);
        EXPECT_EQ(child.waitForExit(20.0), 0) << c.what << "\n" << child.output();
    }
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

// Qt's own messages are lines of the program's log, which its writer thread writes to standard
// error: written by Qt itself, they went out on the thread that routes and waited for the reader.
TEST(WindowedProgram, QtsOwnMessagesAreLinesOfTheLog) {
    foundation::LogCapture log;
    const QtMessageHandler before = qInstallMessageHandler(nullptr);
    ui::logQtMessages();
    qWarning("a warning of Qt's own");
    qInstallMessageHandler(before);
    EXPECT_TRUE(log.contains("a warning of Qt's own"));
}

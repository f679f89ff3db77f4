// The main of the window tests: a Qt application on the Xvfb server the test fixture started (or,
// with QUORBITAL_OWN_XVFB set, on one of the process's own), with a fixed style and font so that
// sizes and pictures do not depend on the machine.
#include "document/EngineClasses.h"
#include "ui/kit/Clipboard.h"
#include "ui/plot/QRBLivePlotView.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// An Xvfb server for this process alone, for the suites that need the keyboard focus or the
// clipboard of their server to themselves: it picks a free display itself (-displayfd) and ends
// with the process. Its display (":N"), or nothing when it did not start.
std::string startOwnXvfb() {
    int ready[2];
    if (pipe(ready) != 0) return {};
    const pid_t server = fork();
    if (server == 0) {
        // It dies with the test process, and keeps nothing of CTest's open.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, STDIN_FILENO);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x800x24", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    char c = 0;
    // Xvfb writes the number and a new line once it takes clients: within 30 s, even on a loaded
    // machine, or the test program says the server did not start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool complete = false;
    while (server > 0 && !complete) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{ready[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        if (read(ready[0], &c, 1) != 1) break;
        if (c == '\n')
            complete = true;
        else
            number += c;
    }
    close(ready[0]);
    if (!complete && server > 0) kill(server, SIGKILL);
    return complete && !number.empty() ? ":" + number : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    registerEngineClasses();

    if (const char* own = std::getenv("QUORBITAL_OWN_XVFB"); own && *own) {
        const std::string display = startOwnXvfb();
        if (display.empty()) {
            std::fprintf(stderr, "No X server: Xvfb of the test's own did not start\n");
            return 1;
        }
        setenv("DISPLAY", display.c_str(), 1);
    } else if (const char* file = std::getenv("QUORBITAL_XVFB_DISPLAY_FILE")) {
        std::ifstream in(file);
        std::string display;
        std::getline(in, display);
        if (display.empty()) {
            std::fprintf(stderr, "No X server: %s holds no display (did the xvfb fixture run?)\n", file);
            return 1;
        }
        setenv("DISPLAY", display.c_str(), 1);
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "The window tests need an X server: run them through CTest (label gui)\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: the tests need none, and libdbus keeps a buffer of a failed connection to
    // the end of the process, which the leak checker would report.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    unsetenv("QT_QPA_PLATFORMTHEME");
    unsetenv("QT_SCALE_FACTOR");
    // A test that checks drawing at another scale runs the program again with this set.
    if (const char* scale = std::getenv("QUORBITAL_TEST_SCALE_FACTOR")) setenv("QT_SCALE_FACTOR", scale, 1);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    static int qtArgc = 1;
    static char name[] = "ui_tests";
    static char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    QFont font("DejaVu Sans", 9);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    // The plots learn whether OpenGL works from the helper the program runs.
    QRBLivePlotPanel::setOpenGLCheckProgram(QUORBITAL_GLCHECK);
    // As the program does: text fields paste another program's clipboard through the reader.
    ui::Clipboard::shared();
    // A server of the process's own ends with it.
    return RUN_ALL_TESTS();
}

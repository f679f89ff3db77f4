#pragma once
// The windowed application: the Qt application on the core's main run loop, with a window per
// document. Made only for a windowed run, so that a headless one never creates a Qt application.
// A start while the user's windowed Quorbital runs hands its documents to that one and ends with
// status 0; the application ends when its last document window closes.

#include "document/QuorbitalCore.h"

#include <string>
#include <vector>

// Declared only: the header is read by programs built without Qt.
class QIcon;

namespace ui {

class QRBQtApplication : public QRBApplicationInterface {
public:
    static constexpr const char* kNoDisplay =
        "Quorbital found no display to open its windows on (DISPLAY is not set). Run a document without "
        "one: quorbital -headless <document>";
    // "-screenshots <folder>": writes a PNG of every window state the program builds, then quits.
    static constexpr const char* kScreenshotsArgument = "-screenshots";

    // The environment variable that makes the program, once its windows are up, open a modal
    // alert with its value as message; the alert logs kTestModalShown when it is open. Tests use
    // it to check that routing goes on while a modal dialog runs; nothing else reads it.
    static constexpr const char* kTestModalVariable = "QUORBITAL_TEST_MODAL_ALERT";
    static constexpr const char* kTestModalShown = "A modal alert is open";
    static constexpr const char* kRoutingFormat = "Routing %s on port %ld";
    static constexpr const char* kNotRoutingFormat = "Not routing %s on port %ld: %s";
    // When documents cannot be handed to a running process, this one runs with its own.
    static constexpr const char* kAloneFormat = "Quorbital runs on its own (%s).";
    // The name of the desktop entry (quorbital.desktop) the windows belong to.
    static constexpr const char* kDesktopFileName = "quorbital";

    int run(int argc, const char* const* argv) override;
    // Ends the run the way every quit ends it, without a question: the event loops end (a dialog
    // open at that moment too), the documents close, releasing what their outputs hold, the
    // settings are written and the socket of the single instance is removed. Asked before the
    // windows are up, the run ends as soon as they are.
    void terminate() override;

private:
    bool terminateRequested_ = false;
};

// Has Qt's own messages (its warnings among them) logged as the program's lines are: through the
// log's writer, never written to standard error by the thread that logs them, which is the one that
// routes. Installed before the Qt application is made, which warns too.
void logQtMessages();

// The documents named on a command line: the arguments after the program's name that are neither
// an option ("-key") nor the value after one.
std::vector<std::string> documentArguments(int argc, const char* const* argv);

// The program's icon, which its windows show: "quorbital" of the icon theme (an install puts it
// into hicolor), else the same files where an install puts them beside the program
// (../share/icons/hicolor, for a prefix the desktop does not search) or, for a program run from its
// build, in the source tree. Needs a running QApplication.
QIcon applicationIcon();

// Writes a PNG of each window and widget state into `folder` (made when missing); answers the
// files written. Needs a running QApplication.
std::vector<std::string> writeScreenshots(const std::string& folder);

}  // namespace ui

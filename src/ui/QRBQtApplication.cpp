#include "ui/QRBQtApplication.h"

#include "document/QRBDocumentController.h"
#include "document/QRBManager.h"
#include "foundation/Log.h"
#include "foundation/Resources.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "ui/app/QRBAppDelegate.h"
#include "ui/app/QRBDocumentHandOff.h"
#include "ui/devices/DevicesScreenshots.h"
#include "ui/kit/Clipboard.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/kit/WidgetScreenshots.h"
#include "ui/kit/ZZAlert.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBMainWindowScreenshots.h"
#include "ui/main/QRBSimplePrompt.h"
#include "ui/main/QRBStatusBarWidget.h"
#include "ui/plot/QRBLivePlotView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace ui {
namespace {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The alert a test asks for (see kTestModalVariable): runs its real modal loop.
void runTestModalAlert(const std::string& message) {
    ZZAlert alert;
    alert.setMessageText(message);
    alert.addButtonWithTitle("OK");
    // Runs inside the alert's own loop, once it is up.
    QTimer::singleShot(0, &alert, [&alert] {
        if (QApplication::activeModalWidget() == &alert) foundation::log(QRBQtApplication::kTestModalShown);
    });
    alert.runModal();
}

}  // namespace

QIcon applicationIcon() {
    namespace fs = std::filesystem;
    const fs::path installed =
        fs::path(foundation::Resources::executableDirectory()) / ".." / "share" / "icons" / "hicolor";
    const fs::path source = QUORBITAL_SOURCE_ICONS;
    QIcon files;
    for (const bool beside : {true, false}) {
        for (const int size : {48, 128, 256}) {
            const std::string n = std::to_string(size);
            const fs::path file =
                beside ? installed / (n + "x" + n) / "apps" / "quorbital.png" : source / ("quorbital-" + n + ".png");
            std::error_code ec;
            if (fs::is_regular_file(file, ec)) files.addFile(QString::fromStdString(file.string()), QSize(size, size));
        }
        if (!files.isNull()) break;
    }
    return QIcon::fromTheme(QString::fromLatin1(QRBQtApplication::kDesktopFileName), files);
}

std::vector<std::string> documentArguments(int argc, const char* const* argv) {
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (argv[i][0] == '-') {
            ++i;  // the option's value
            continue;
        }
        documents.emplace_back(argv[i]);
    }
    return documents;
}

namespace {

// Documents handed over and not yet opened, at most.
constexpr size_t kMaxWaitingHandedDocuments = 1024;

// Logs the routing port of each document that routes, as the program's start does, and why one
// does not (its port taken, say): the status bar of a window nobody looks at is not enough.
void logRouting(const std::vector<QRBDocumentPtr>& opened) {
    for (const QRBDocumentPtr& document : opened) {
        QRBManager* manager = document->oscManager().get();
        if (!manager) continue;
        const std::string name = foundation::logEscaped(document->fileURL().value_or(""));
        if (manager->isRunning())
            foundation::logf(QRBQtApplication::kRoutingFormat, name.c_str(), manager->serverPort());
        else
            foundation::logf(QRBQtApplication::kNotRoutingFormat, name.c_str(), manager->serverPort(),
                             manager->lastOSCError().value_or("routing is stopped").c_str());
    }
}

// Documents handed over by a later start: opened in their windows, or, when it named none, the
// windows brought forward.
void openHandedDocuments(QRBApplicationDocuments& documents, const std::vector<std::string>& paths) {
    if (!paths.empty()) {
        logRouting(documents.openPaths(paths));
        return;
    }
    if (documents.documentController().documents().empty()) {
        documents.newDocument();
        return;
    }
    if (auto controller = QRBApplicationDocuments::mainWindowOf(documents.documentController().documents().back()))
        if (QWidget* window = controller->window()) {
            window->showNormal();
            window->raise();
            window->activateWindow();
        }
}

}  // namespace

void logQtMessages() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        foundation::log(qFormatLogMessage(type, context, message).toStdString());
        // Qt ends the process after a fatal message: its line is out first.
        if (type == QtFatalMsg) foundation::flushLog();
    });
}

int QRBQtApplication::run(int argc, const char* const* argv) {
    std::string screenshots;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], kScreenshotsArgument) == 0) screenshots = argv[i + 1];

    // One process for all of the user's documents: a later start hands its documents to the
    // running one and ends, before it needs a display.
    std::unique_ptr<QRBDocumentHandOff> handOff;
    if (screenshots.empty()) {
        std::string folderError;
        if (const auto folder = QRBDocumentHandOff::defaultFolder(&folderError)) {
            handOff = std::make_unique<QRBDocumentHandOff>(*folder);
            std::error_code ec;
            const std::string here = std::filesystem::current_path(ec).string();
            const std::vector<std::string> paths =
                QRBDocumentHandOff::absolutePaths(documentArguments(argc, argv), here);
            switch (handOff->claim(paths)) {
            case QRBDocumentHandOff::Role::First: break;
            case QRBDocumentHandOff::Role::Handed: {
                // A document that could not be handed over ends the run with the status of a
                // start that failed, after the others went.
                const auto& notHanded = handOff->notHanded();
                for (const auto& document : notHanded) foundation::log(QRBDocumentHandOff::notHandedLine(document));
                const size_t handed = paths.size() - notHanded.size();
                if (handed > 0 || notHanded.empty()) foundation::log(QRBDocumentHandOff::handedLine(handed));
                return notHanded.empty() ? 0 : 1;
            }
            case QRBDocumentHandOff::Role::Alone:
                foundation::logf(kAloneFormat, handOff->error().c_str());
                handOff.reset();
                break;
            }
        } else {
            foundation::logf(kAloneFormat, folderError.c_str());
        }
    }

    // Qt aborts the process when it cannot reach a display; say why instead.
    if (!hasDisplay()) {
        foundation::log(kNoDisplay);
        return 1;
    }

    logQtMessages();
    // QApplication keeps a reference to argc and the argument strings for its whole life.
    static int qtArgc = 1;
    static char name[] = "quorbital";
    static char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName("Quorbital");
    QApplication::setDesktopFileName(kDesktopFileName);
    // Shown by the desktop's task bar and window switcher for every window.
    QApplication::setWindowIcon(applicationIcon());
    RunLoopBridge bridge(foundation::RunLoop::main());
    // Every text field pastes another program's clipboard without holding routing.
    Clipboard::shared();
    // Windows name the transformers they show their values through.
    QRBAppDelegate::initialize();
    // Whether the live plot can draw with OpenGL is learned now, off the thread that routes, so
    // that the first plot finds the answer.
    QRBLivePlotPanel::learnOpenGLAvailability();

    if (!screenshots.empty()) {
        for (const std::string& file : writeScreenshots(screenshots)) foundation::logf("Wrote %s", file.c_str());
        return 0;
    }

    // Each document named on the command line opens in its own window; "-key value" pairs are
    // settings (the argument domain), not documents.
    QApplication::setQuitOnLastWindowClosed(false);
    int status = 0;
    {
        QRBAppDelegate delegate;
        delegate.applicationWillFinishLaunching();
        QRBApplicationDocuments& documents = *delegate.documents();
        // Documents handed over from now on are taken, even while the launch still asks its
        // questions, and whatever modal window is up (an alert, the Save As dialog): they open
        // and route at once, not inside the socket's callback but from the Qt loop, the modal
        // window's own included.
        // Requests that arrive before the last one was opened join it: their documents open
        // together, and those that cannot be opened are said in one alert (one at a time, however
        // many requests a flood makes). What waits is bounded.
        struct Handed {
            std::vector<std::string> paths;
            bool bringForward = false;
            bool scheduled = false;
        } handed;
        // From the Qt loop rather than inside the run loop's callback, so that a large document's
        // open lets the documents already open route between its slices, which work inside a
        // run-loop callback cannot. Not a perform of the run loop's default mode: that one waits
        // while a modal window is up.
        QObject handedContext;
        std::function<void()> openHanded;
        openHanded = [&documents, &handed, &handedContext] {
            QMetaObject::invokeMethod(
                &handedContext,
                [&documents, &handed] {
                    handed.scheduled = false;
                    const std::vector<std::string> waiting = std::exchange(handed.paths, {});
                    const bool bringForward = std::exchange(handed.bringForward, false);
                    if (!waiting.empty()) openHandedDocuments(documents, waiting);
                    if (bringForward) openHandedDocuments(documents, {});
                },
                Qt::QueuedConnection);
        };
        if (handOff)
            handOff->setHandler([&handed, &openHanded](const std::vector<std::string>& paths) {
                if (paths.empty()) handed.bringForward = true;
                for (const std::string& path : paths) {
                    if (handed.paths.size() >= kMaxWaitingHandedDocuments) {
                        foundation::logf(QRBDocumentHandOff::kRefusedFormat, "too many documents are waiting to open");
                        break;
                    }
                    handed.paths.push_back(path);
                }
                if (handed.scheduled) return;
                handed.scheduled = true;
                openHanded();
            });
        delegate.applicationDidFinishLaunching();
        MainWindowController::setApplicationMenus(
            [&delegate](QRBDocumentWindow& window) { delegate.addApplicationMenus(window); });
        const std::vector<QRBDocumentPtr> opened = documents.openPaths(documentArguments(argc, argv));
        logRouting(opened);
        if (delegate.startsMinimised())
            for (const QRBDocumentPtr& document : documents.documentController().documents())
                if (auto controller = QRBApplicationDocuments::mainWindowOf(document))
                    if (QWidget* window = controller->window()) window->showMinimized();
        if (const char* message = std::getenv(kTestModalVariable); message && *message) {
            const std::string text = message;
            QTimer::singleShot(0, qApp, [text] { runTestModalAlert(text); });
        }
        if (!documents.documentController().documents().empty() && !terminateRequested_) status = QApplication::exec();
        // No more documents come in while the application ends.
        handOff.reset();
        foundation::RunLoop::main().cancelPerforms(&documents);
        // The menu's Quit asked about every edited document; any still open was not asked.
        documents.logDocumentsLeftUnsaved();
        delegate.applicationWillTerminate();
        MainWindowController::setApplicationMenus(nullptr);
    }
    // The documents closed with the delegate: what their windows stored goes out too.
    if (auto& defaults = foundation::UserDefaults::standard(); defaults.synchronizesSoonAfterChanges())
        defaults.synchronize();
    return status;
}

void QRBQtApplication::terminate() {
    terminateRequested_ = true;
    // Every loop ends, a modal dialog's included; unlike quit(), no window is asked to close, so
    // no question about unsaved changes comes up.
    QCoreApplication::exit(0);
}

std::vector<std::string> writeScreenshots(const std::string& folder) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> written;
    auto save = [&](QWidget& widget, const std::string& name) {
        const std::string path = (std::filesystem::path(folder) / (name + ".png")).string();
        if (widget.grab().save(QString::fromStdString(path))) written.push_back(path);
    };

    {
        QRBDocumentWindow window;
        window.show();
        window.activateWindow();
        QRBStatusBarController& status = window.statusBarController();
        QRBStatusBarWidget& bar = *window.statusBarWidget();
        // The picture shows where the transitions arrive (at most a few of their lengths later).
        auto settle = [&] {
            QElapsedTimer waited;
            waited.start();
            do {
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            } while (bar.isAnimating() && waited.elapsed() < 4 * QRBStatusBarWidget::kTransitionMs);
        };
        status.setStatusIndicator(true);
        status.displayInfo(std::string("Routing on port 8000"));
        settle();
        save(window, "document-window");
        save(bar, "status-info");
        status.displayNotice(std::string("Wiimote 1 connected"), 5.0);
        settle();
        save(bar, "status-notice");
        status.displayAlert(std::string("OSC UDP Server error: Port 8000 already in use"), 5.0);
        settle();
        save(bar, "status-alert");
        status.setStatusIndicator(false);
        status.setDisclosureButtonState(true);
        status.displayInfo(std::string("Routing paused"));
        settle();
        save(bar, "status-paused-disclosed");
    }
    {
        QRBSimplePrompt prompt;
        prompt.setWindowTitleText("New Mapping");
        prompt.setPromptLabelText("Name of the new mapping:");
        const std::string hint = "The name appears in the Mappings menu.";
        prompt.setHintsLabelText(&hint);
        prompt.show();
        QApplication::processEvents();
        save(prompt, "prompt-empty");
        prompt.setDisplayString("Live set");
        QApplication::processEvents();
        save(prompt, "prompt-typed");
        prompt.hide();
    }
    writeMainWindowScreenshots([&](const QPixmap& picture, const std::string& name) {
        const std::string path = (std::filesystem::path(folder) / (name + ".png")).string();
        if (picture.save(QString::fromStdString(path))) written.push_back(path);
    });
    writeWidgetScreenshots(
        save,
        [&](const QImage& image, const std::string& name) {
            const std::string path = (std::filesystem::path(folder) / (name + ".png")).string();
            if (image.save(QString::fromStdString(path))) written.push_back(path);
        },
        folder);
    writeDevicesScreenshots(save);
    return written;
}

}  // namespace ui

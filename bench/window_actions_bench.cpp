// What each thing a person does in the main window costs the routing, in one run:
//
//   window_actions_bench [--contexts N] [--routes K] [--rate M] [--rounds R] [--busy B]
//                        [--only NAME,...] [--screenshots FOLDER]
//
// A document of N contexts (10,000 unless given), one of which, "/bench", routes its float to a
// receiver on the loopback, and K routes more that no context uses (none unless given), is open in
// its window (in this process, on an Xvfb server of the benchmark's own) with the message monitor
// shown; M messages a second (1,000 unless given) arrive for it while the benchmark does, by the
// keys and clicks a person uses where it can:
//
//   edit_menu       Alt+E while another program owns the clipboard and never answers, the menu
//                   left open a second, Escape;
//   paste           Ctrl+V on the outline with that owner;
//   paste_filter_field, paste_port_field, port_field_context_menu, paste_pane_<pane>
//                   with that owner, Ctrl+V in the filter field, in the toolbar's port field, a
//                   right click on the port field, Ctrl+V in each pane of the parameters window;
//   edit_menu_many_targets  Alt+E beside an owner listing 20,000 formats over 1,000 atoms of
//                   60,000-byte names;
//   paste_endless_incr      Ctrl+V on the outline beside an owner sending pieces without end;
//   paste_60000_contexts    Ctrl+V on the outline beside an owner offering 60,000 contexts (more
//                   than the clipboard's bound); paste_34000_contexts the same with 34,000 (fewer
//                   bytes than the clipboard's bound, more contexts than a paste takes);
//                   paste_20000_contexts the same with 20,000, which go in
//                   (undo_paste_20000_contexts takes them out again); and the memory the
//                   clipboard actions added, "clipboard_rss_mb";
//   select_all      Ctrl+A on the outline;
//   switch_tab      with every row selected, a click on the other page's tab and one back;
//   deselect        a click on one row;
//   edit_every_row  on the scalings page, every row selected, the output maximum of the routed row
//                   typed in again (which sets every selected row's), then the routings page;
//   delete_every_row every row but the routed one selected and deleted (the Delete key);
//   undo_delete     Ctrl+Z;
//   first_plot      the live plot of "/bench" opened (the first of the process);
//   plot_open       that plot open and drawing for three seconds while the messages stream (its
//                   99th percentile against the headless program's too, as typing_in_filter's);
//   first_plot_drawn, busy_first_plot_drawn  (only when --only names one) the first plot as a
//                   person opens it, until its OpenGL view has drawn (see firstPlotDrawn);
//   resize          the window resized continuously for two seconds (a step every 16 ms);
//   resize_by_window_manager  its corner dragged for two seconds under a window manager (openbox,
//                   started for this and ended after), which asks for a size at each move of the
//                   pointer (one every 16 ms) and for the next once the window has painted; with
//                   the count of sizes asked for and of paints ("value ..._steps");
//   resize_by_another_client  the window resized by another X client for two seconds, without
//                   a window manager (a new size every 16 ms);
//   parameters      the parameters window shown, then each of its panes in turn;
//   import_50000_routes  a file of 50,000 routes dropped on the routes table; undo_import_50000_routes
//                   Ctrl+Z in the table, redo_import_50000_routes Ctrl+Shift+Z (then undone again);
//   menus           each menu of the menu bar opened and closed;
//   filter_bar      the filter bar shown, a search typed, cleared, the bar hidden;
//   typing_in_filter a search typed into the filter field and taken back, key by key, a key every
//                   120 ms, three times; scrolling  the outline scrolled by 100 wheel notches, one
//                   every 30 ms: for these the 99th percentile of every message's wait too, against
//                   the headless program's ("ratio <name>_p99_over_headless");
//   preferences     the preferences window shown and closed;
//   save, save_as   the document saved (Ctrl+S's action) and saved under another name, each until
//                   its bytes are on the disk (the writer thread writes; the window goes on);
//   hung_peer_message, hung_tab, hung_new_document, hung_save, hung_open, hung_revert, hung_import,
//   hung_quit_settings
//                   while the folder of a second document (open in its own window) hangs: a peer's
//                   message to an address that document does not know, Tab in its window, Ctrl+N
//                   (the new window then closed), Ctrl+S in its window, another file of the folder
//                   opened, that document reverted, a routes file of the folder imported, and the
//                   quit's settings write into the folder (the program makes it after its
//                   documents have closed: its wait is the quit's deadline for the settings, 2 s). The folder is a pass-through user-space
//                   file system whose process is stopped (tests/ui/HangingFolder.h, python3-fusepy);
//                   the benchmark starts itself again in a mount namespace of its own (unshare -rm)
//                   for it, and says why when it cannot ("value hung_folder skipped ...").
//
// Then, with B other programs spinning (one per other core unless given; 0 leaves this out), the
// actions whose cost grows with the rows, resizing, and the paste of 20,000 contexts and its undo,
// again under "busy_" names: a show machine is rarely idle. The bound there is 100 ms. Once the window routes, and again before the first
// plot opens, the process's resident memory and threads are printed ("value window_routes ...",
// "value before_first_plot ..."; the benchmark's own receiver, and for the second its sender and
// stall probe, are among the threads; the second also holds what the actions before it left, the
// clipboard's pasted contexts and their undo among them).
//
// Per action: the longest wait of a message sent during it (from its send to the routed
// message's arrival, the kernel's stamp on the receiver's datagram), and that wait's excess over
// the headless program's longest wait at the same rate over as long (quorbital -headless with the
// same document, measured in the same run, R rounds (1 unless given), the median kept), and any
// message lost. The bound is 50 ms on a quiet machine. Beside each stands the longest time the
// machine kept a thread that only reads the clock from running (what it does to any thread).
//
// With --only, just the actions named (their "busy_" forms by the same names) are taken; naming
// one of the clipboard's actions brings the others' owners along.
// With --screenshots, a picture of the window after each action is written to FOLDER.
// The figures come as "value <name> <figure>" lines.

#include "BenchChild.h"
#include "BenchRoutingDocument.h"
#include "BenchSockets.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "document/EngineClasses.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "platform/PlatformBackends.h"
#include "ui/app/QRBPrefsController.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBFilterBarController.h"
#include "ui/main/QRBMainWindowEditing.h"
#include "ui/main/QRBMainWindowToolbar.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBParametersTableView.h"
#include "ui/parameters/QRBRoutesExchange.h"
#include "ui/parameters/QRBRoutesViewController.h"
#include "ui/plot/OpenGLCheck.h"
#include "ui/plot/QRBLivePlotView.h"
#include "ui/plot/QRBLivePlotWindowController.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEvent>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

// After Qt's headers: the X headers define names that they use.
#include "../tests/ui/ForeignClipboardOwner.h"
#include "../tests/ui/HangingFolder.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <lo/lo.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::kInputAddress;
using bench::nowSeconds;
using bench::Receiver;
using bench::Sender;
using bench::writeDocument;

// The routes of the file dropped on the routes table (import_<N>_routes).
constexpr int kImportedRoutes = 50000;

// An Xvfb server of the benchmark's own, on a display number no other server holds.
std::unique_ptr<bench::Child> startXvfb(const std::string& folder, std::string& display) {
    for (int number = 300 + int(getpid() % 40); number < 420; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (std::filesystem::exists(lock) || std::filesystem::exists(socket)) continue;
        display = ":" + std::to_string(number);
        auto server = std::make_unique<bench::Child>(
            std::vector<std::string>{"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
            folder + "/xvfb.log");
        const double until = nowSeconds() + 10.0;
        while (nowSeconds() < until && !std::filesystem::exists(socket))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::filesystem::exists(socket)) return server;
    }
    return nullptr;
}

using bench::BusyCores;
using bench::endProgram;
using bench::spawnProgram;

// Where `name` is on the PATH, or nothing.
std::string programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= folders.size();) {
        const size_t colon = std::min(folders.find(':', from), folders.size());
        const std::string candidate = folders.substr(from, colon - from) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        from = colon + 1;
    }
    return {};
}

// Counts the X server's notices of a new size of one window (the window manager's own copies
// among them), and the paints of its whole widget (the monitor's own repaints do not count).
class StepCounter : public QObject, public QAbstractNativeEventFilter {
public:
    explicit StepCounter(QWidget& window) : window_(window), id_(static_cast<uint32_t>(window.winId())) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        window.installEventFilter(this);
    }
    ~StepCounter() override {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        window_.removeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY &&
            reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == id_)
            ++sizes;
        return false;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Paint &&
            static_cast<QPaintEvent*>(event)->rect().contains(window_.rect()))
            ++paints;
        return false;
    }
    int sizes = 0, paints = 0;

private:
    QWidget& window_;
    const uint32_t id_;
};

// A line of /proc/self/status ("VmRSS", "Threads") as a number: kB for sizes.
double processStatus(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atof(line.c_str() + key.size() + 1);
    return -1;
}

struct Span {
    std::string name;
    double from = 0, to = 0;
    double machineStallMs = 0;
};

// The longest wait (ms) of a message sent within [from, to], and how many of them were lost.
std::pair<double, size_t> longestWait(const Sender& sender, const std::vector<double>& arrivals, double from,
                                      double to) {
    double longest = 0;
    size_t lost = 0;
    for (size_t i = 0; i < sender.count() && i < arrivals.size(); ++i) {
        const double sent = sender.sent()[i];
        if (sent < from || sent > to) continue;
        if (std::isnan(arrivals[i])) {
            ++lost;
            continue;
        }
        longest = std::max(longest, (arrivals[i] - sent) * 1000.0);
    }
    return {longest, lost};
}

// The waits (ms) of the messages sent within [from, to] that arrived.
std::vector<double> waitsWithin(const Sender& sender, const std::vector<double>& arrivals, double from, double to) {
    std::vector<double> waits;
    for (size_t i = 0; i < sender.count() && i < arrivals.size(); ++i) {
        const double sent = sender.sent()[i];
        if (sent >= from && sent <= to && !std::isnan(arrivals[i])) waits.push_back((arrivals[i] - sent) * 1000.0);
    }
    return waits;
}

// The resident memory of this process, in MB.
double residentMB() {
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The window's own large edits: Ctrl+V on the outline beside another program offering `count`
// contexts of another document ("<prefix>paste_<count>_contexts", with the archive's size and the
// rows it added), and Ctrl+Z when any went in ("<prefix>undo_paste_<count>_contexts"), so that the
// actions after find the document as it was.
void pasteContextsAndUndo(const std::function<void(const std::string&, const std::function<void()>&)>& action,
                          QRBDocumentWindow& window, const std::function<void()>& focusOutline,
                          const std::function<void(double)>& pumpFor, int count, const std::string& prefix) {
    using Owner = uitest::ForeignClipboardOwner;
    foundation::Data archive;
    {
        const std::shared_ptr<QRBManager> other = QRBManager::create();
        std::vector<QRBContextPtr> copied;
        for (int i = 0; i < count; ++i) copied.push_back(QRBContext::create("/pasted/" + std::to_string(i), other));
        archive = QRBMainWindowEditing::archiveContexts(copied);
    }
    const std::string name = prefix + "paste_" + std::to_string(count) + "_contexts";
    std::printf("value %s_archive_mb %.1f\n", name.c_str(), double(archive.size()) / (1024.0 * 1024.0));
    Owner serving(Owner::Behaviour::Serves,
                  Owner::actionsOffer(
                      QByteArray(reinterpret_cast<const char*>(archive.data()), static_cast<qsizetype>(archive.size())),
                      1 << 18));
    const auto rows = [&] { return window.outlineView()->model()->rowCount(); };
    const int rowsBefore = rows();
    action(name, [&] {
        focusOutline();
        QTest::keyClick(window.outlineView(), Qt::Key_V, Qt::ControlModifier);
        pumpFor(6.0);
    });
    std::printf("value %s_rows_added %d\n", name.c_str(), rows() - rowsBefore);
    if (rows() != rowsBefore)
        action(prefix + "undo_paste_" + std::to_string(count) + "_contexts", [&] {
            focusOutline();
            QTest::keyClick(window.outlineView(), Qt::Key_Z, Qt::ControlModifier);
            pumpFor(1.0);
        });
}

// Another X client (a tiling tool, a script) resizes the window, without a window manager: a new
// size every 16 ms for two seconds, each put on the X server at once.
void resizeByAnotherClient(const std::string& display, QWidget& window, const std::function<void(double)>& pumpFor) {
    Display* person = XOpenDisplay(display.c_str());
    if (!person) return;
    const Window client = static_cast<Window>(window.winId());
    const double until = nowSeconds() + 2.0;
    for (int step = 0; nowSeconds() < until; ++step) {
        XResizeWindow(person, client, 900 + (step * 7) % 300, 600 + (step * 5) % 200);
        XFlush(person);
        pumpFor(0.016);
    }
    XCloseDisplay(person);
    pumpFor(0.3);
    window.resize(1000, 700);
}

// What another program puts on the clipboard, read by the windows: a paste into text fields and
// panes beside an owner that never answers, the Edit menu beside one listing thousands of
// long-named formats, a paste from one that sends pieces without end, and one of 60,000 contexts.
void clipboardActions(const std::function<void(const std::string&, const std::function<void()>&)>& action,
                      MainWindowController& controller, const std::function<void()>& focusOutline,
                      const std::function<void(double)>& pumpFor) {
    using Owner = uitest::ForeignClipboardOwner;
    QRBDocumentWindow* window = controller.window();
    const double before = residentMB();
    double most = before;
    const auto measured = [&](const std::string& name, const std::function<void()>& work) {
        action(name, work);
        most = std::max(most, residentMB());
    };
    const auto pasteInto = [&](QWidget* field) {
        if (!field) return;
        window->activateWindow();
        field->setFocus();
        pumpFor(0.05);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        pumpFor(1.5);
    };
    {
        Owner hung(Owner::Behaviour::Hangs);
        controller.setFilterBarVisible(true);
        pumpFor(0.3);
        if (auto bar = controller.filterBarController())
            measured("paste_filter_field", [&] { pasteInto(bar->searchField()); });
        controller.setFilterBarVisible(false);
        measured("paste_port_field", [&] { pasteInto(window->portField()); });
        measured("port_field_context_menu", [&] {
            QLineEdit* field = window->portField();
            QTest::mouseClick(field, Qt::RightButton, {}, QPoint(5, field->height() / 2));
            pumpFor(0.5);
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) menu->close();
        });
        controller.setParametersWindowVisible(true);
        pumpFor(0.3);
        if (QRBParametersController* parameters = controller.parametersController()) {
            for (const auto& pane : QRBParametersController::paneClasses()) {
                parameters->selectParametersToolbarItem(pane.identifier);
                pumpFor(0.3);
                measured("paste_pane_" + pane.identifier, [&] {
                    QWidget* focus = QApplication::focusWidget();
                    if (focus) QTest::keyClick(focus, Qt::Key_V, Qt::ControlModifier);
                    pumpFor(1.5);
                });
            }
        }
        controller.setParametersWindowVisible(false);
        pumpFor(0.3);
    }
    {
        Owner::Offer offer;
        offer.extraTargets = 20000;
        for (int i = 0; i < 1000; ++i) offer.extraTargetNames.push_back(std::to_string(i) + std::string(60000, 'n'));
        Owner listing(Owner::Behaviour::Serves, offer);
        measured("edit_menu_many_targets", [&] {
            focusOutline();
            QTest::keyClick(window, Qt::Key_E, Qt::AltModifier);
            pumpFor(1.0);
            if (QMenu* menu = window->editMenu(); menu->isVisible()) QTest::keyClick(menu, Qt::Key_Escape);
        });
    }
    {
        Owner::Offer offer = Owner::actionsOffer(QByteArray(1 << 16, 'x'), 1 << 16);
        offer.endless = true;
        Owner endless(Owner::Behaviour::Serves, offer);
        measured("paste_endless_incr", [&] {
            focusOutline();
            QTest::keyClick(window->outlineView(), Qt::Key_V, Qt::ControlModifier);
            pumpFor(6.0);
        });
    }
    {
        // Contexts of another document, as another program would offer them: more than the
        // clipboard's bound, more than a paste's count of contexts (in fewer bytes than the
        // clipboard's bound), and fewer (which go in, then are undone so that the actions after
        // find the document as it was).
        for (const int count : {60000, 34000, 20000})
            pasteContextsAndUndo(measured, *window, focusOutline, pumpFor, count, "");
    }
    std::printf("value clipboard_rss_mb_before %.1f most %.1f growth %.1f\n", before, most, most - before);
}

}  // namespace

// first_plot_drawn: the live plot of "/bench" opened as a person opens it, the first of the
// process: the OpenGL check answered long before (the program asks its helper as it starts), the
// span lasting until the plot's OpenGL view shows its first image ("value ..._first_image_s", and
// the memory and threads after). Named "busy_first_plot_drawn", the same with `busyCores` other
// programs spinning. A process has one first plot: the case runs only when --only names it, and
// one of the two forms a run.
void firstPlotDrawn(const std::string& name, unsigned busyCores,
                    const std::function<void(const std::string&, const std::function<void()>&)>& action,
                    MainWindowController& controller, QRBDocument& document, const std::function<void(double)>& pumpFor,
                    std::shared_ptr<QRBLivePlotWindowController>& plot) {
    QRBLivePlotPanel::setOpenGLCheckProgram(
        (std::filesystem::path(QUORBITAL_PROGRAM).parent_path() / plot::OpenGLCheck::kProgramName).string());
    QRBLivePlotPanel::learnOpenGLAvailability();
    if (!QRBLivePlotPanel::openGLAvailable()) {
        std::printf("value %s skipped: no OpenGL on the benchmark's display\n", name.c_str());
        return;
    }
    std::unique_ptr<BusyCores> busy;
    if (busyCores > 0) {
        busy = std::make_unique<BusyCores>(busyCores);
        pumpFor(0.5);
    }
    double firstImage = -1;
    action(name, [&] {
        const double from = nowSeconds();
        plot = std::make_shared<QRBLivePlotWindowController>();
        const QRBActionPtr plotted =
            document.oscManager()->presetManager()->currentPreset()->contextWithName(kInputAddress);
        if (plotted && controller.mainToolbar()) controller.mainToolbar()->showLiveMonitorForItem(plot, plotted, false);
        const auto drawn = [&] {
            const QRBLivePlotView* view = plot->window()->panel()->glView();
            return view && view->shownImages() > 0;
        };
        const double until = from + 30.0;
        while (!drawn() && nowSeconds() < until) pumpFor(0.001);
        if (drawn()) firstImage = nowSeconds() - from;
    });
    std::printf("value %s_first_image_s %.3f rss_mb %.1f threads %.0f\n", name.c_str(), firstImage,
                processStatus("VmRSS") / 1024.0, processStatus("Threads"));
}

int main(int argc, char** argv) {
    size_t contexts = 10000;
    size_t routes = 0;
    double rate = 1000.0;
    int rounds = 1;
    long busyCores = std::max(0L, sysconf(_SC_NPROCESSORS_ONLN) - 1);
    std::string screenshots;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--contexts") == 0 && i + 1 < argc)
            contexts = size_t(std::max(1, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--routes") == 0 && i + 1 < argc)
            routes = size_t(std::max(0, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc)
            rate = std::max(100.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc)
            busyCores = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            std::string names = argv[++i];
            for (size_t from = 0; from <= names.size();) {
                const size_t comma = std::min(names.find(',', from), names.size());
                if (comma > from) only.push_back(names.substr(from, comma - from));
                from = comma + 1;
            }
        } else if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc)
            screenshots = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: window_actions_bench [--contexts N] [--routes K] [--rate M] [--rounds R] [--busy B] "
                         "[--only NAME,...] [--screenshots FOLDER]\n");
            return 2;
        }
    }
    // The hung folder's cases need a mount namespace of the benchmark's own: it starts itself
    // again in one.
    const bool hungNamed = only.empty() || std::any_of(only.begin(), only.end(), [](const std::string& name) {
                               return name.rfind("hung_", 0) == 0;
                           });
    std::string hungSkipped;
    if (hungNamed && !uitest::inOwnMountsRun()) {
        const std::string unshare = uitest::mountNamespaceMaker(hungSkipped);
        char self[4096] = {};
        if (!unshare.empty() && ::readlink("/proc/self/exe", self, sizeof self - 1) > 0) {
            std::vector<char*> arguments{
                const_cast<char*>(unshare.c_str()), const_cast<char*>("-rm"), const_cast<char*>("--propagation"),
                const_cast<char*>("private"),       const_cast<char*>("--"),  self};
            for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
            arguments.push_back(nullptr);
            setenv(uitest::kOwnMountsVariable, "1", 1);
            std::fflush(stdout);
            ::execv(unshare.c_str(), arguments.data());
            hungSkipped = std::string("unshare could not be started: ") + std::strerror(errno);
            unsetenv(uitest::kOwnMountsVariable);
        }
    }
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("window_actions_bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    const std::vector<std::string> home = bench::homeEnvironment(folder + "/home");
    for (const std::string& entry : home) putenv(const_cast<char*>(entry.c_str()));
    std::filesystem::permissions(folder + "/home/runtime", std::filesystem::perms::owner_all);
    if (!screenshots.empty()) std::filesystem::create_directories(screenshots);

    std::string display;
    std::unique_ptr<bench::Child> xvfb = startXvfb(folder, display);
    if (!xvfb) {
        std::fprintf(stderr, "no Xvfb server could be started\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");

    registerEngineClasses();
    platform::registerPlatformBackends();
    registerParametersPanes();
    QApplication application(argc, argv);
    ui::RunLoopBridge bridge(foundation::RunLoop::main());
    auto pump = [] {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    };
    auto pumpFor = [&](double seconds) {
        const double until = nowSeconds() + seconds;
        while (nowSeconds() < until) pump();
    };

    Receiver receiver;
    const long windowPort = bench::freePort();
    const std::string windowDocument = folder + "/window.qrb3";
    writeDocument(windowDocument, windowPort, receiver.port(), contexts, routes);
    const long headlessPort = bench::freePort();
    const std::string headlessDocument = folder + "/headless.qrb3";
    writeDocument(headlessDocument, headlessPort, receiver.port(), contexts, routes);

    // ---- the headless program's longest wait at the same rate
    std::vector<double> headlessWaits;
    std::vector<double> headlessP99s;
    {
        bench::Child headless({QUORBITAL_PROGRAM, "-headless", headlessDocument}, folder + "/headless.log", home);
        Sender sender(headlessPort);
        receiver.reset(0);
        for (int attempt = 0; attempt < 1000 && receiver.received() == 0; ++attempt) {
            sender.probe();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (receiver.received() == 0) {
            std::fprintf(stderr, "the headless program does not route:\n%s\n", headless.output().c_str());
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            const size_t count = size_t(rate * 5.0);
            receiver.reset(count);
            sender.start(count, rate);
            sender.join();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto [wait, lost] = longestWait(sender, receiver.arrivals(), 0, 1e300);
            headlessWaits.push_back(wait);
            headlessP99s.push_back(bench::percentile(waitsWithin(sender, receiver.arrivals(), 0, 1e300), 0.99));
            std::printf("value round%d headless longest_wait_ms %.1f lost %zu (5 s)\n", round, wait, lost);
        }
        headless.stop();
    }
    const double headlessWait = bench::median(headlessWaits);
    const double headlessP99 = bench::median(headlessP99s);

    // ---- the window
    QRBApplicationDocuments documents;
    documents.setLastDocumentClosedHandler({});
    const std::vector<QRBDocumentPtr> opened = documents.openPaths({windowDocument});
    auto controller = opened.empty() ? nullptr : QRBApplicationDocuments::mainWindowOf(opened[0]);
    if (!controller || !controller->window()) {
        std::fprintf(stderr, "the document's window did not open\n");
        return 1;
    }
    QRBDocumentWindow* window = controller->window();
    controller->setMessageMonitorVisible(true);
    window->resize(1000, 700);
    window->activateWindow();
    pumpFor(1.0);
    QRBContextsOutlineView* outline = window->outlineView();
    Sender stream(windowPort);
    {
        receiver.reset(0);
        const double until = nowSeconds() + 20.0;
        while (receiver.received() == 0 && nowSeconds() < until) {
            stream.probe();
            pumpFor(0.02);
        }
        if (receiver.received() == 0) {
            std::fprintf(stderr, "the window's document does not route\n");
            return 1;
        }
    }
    std::printf("value window_routes rss_mb %.1f threads %.0f\n", processStatus("VmRSS") / 1024.0,
                processStatus("Threads"));

    const size_t capacity = size_t(rate * 600.0);
    receiver.reset(capacity);
    stream.start(capacity, rate);
    pumpFor(0.5);
    std::vector<Span> spans;
    bench::StallProbe stall;
    const auto taken = [&](const std::string& name) {
        if (only.empty()) return true;
        const std::string plain = name.rfind("busy_", 0) == 0 ? name.substr(5) : name;
        return std::find(only.begin(), only.end(), plain) != only.end();
    };
    const auto action = [&](const std::string& name, const std::function<void()>& work) {
        if (!taken(name)) return;
        pumpFor(0.3);
        Span span{name, nowSeconds(), 0, 0};
        stall.start();
        work();
        // What the action left for the loop (layout, paints) belongs to it too.
        pumpFor(0.2);
        span.to = nowSeconds();
        span.machineStallMs = stall.stopMs();
        spans.push_back(span);
        if (!screenshots.empty())
            window->screen()->grabWindow(0).save(QString::fromStdString(screenshots + "/" + name + ".png"));
        std::fprintf(stderr, "done: %s\n", name.c_str());
    };
    const auto focusOutline = [&] {
        window->activateWindow();
        outline->setFocus();
        pump();
    };

    {
        // Another program that takes the clipboard and never answers a question about it.
        uitest::ForeignClipboardOwner owner(uitest::ForeignClipboardOwner::Behaviour::Hangs);
        std::printf("value hung_clipboard_owner_owns %d\n", owner.owns() ? 1 : 0);
        action("edit_menu", [&] {
            focusOutline();
            QTest::keyClick(window, Qt::Key_E, Qt::AltModifier);
            pumpFor(1.0);
            if (QMenu* menu = window->editMenu(); menu->isVisible()) QTest::keyClick(menu, Qt::Key_Escape);
        });
        action("paste", [&] {
            focusOutline();
            QTest::keyClick(outline, Qt::Key_V, Qt::ControlModifier);
            pumpFor(1.5);
        });
    }
    // The clipboard's actions share their owners: taken together when any of them is named.
    const bool clipboardNamed = std::any_of(only.begin(), only.end(), [](const std::string& name) {
        return name.find("paste") != std::string::npos || name.rfind("edit_menu", 0) == 0 ||
               name.rfind("port_field", 0) == 0;
    });
    if (only.empty() || clipboardNamed) clipboardActions(action, *controller, focusOutline, pumpFor);
    const auto selectAll = [&] {
        focusOutline();
        QTest::keyClick(outline, Qt::Key_A, Qt::ControlModifier);
    };
    const auto switchTab = [&] {
        QTabBar* tabs = window->tabView()->tabBar();
        for (const int page : {1, 0}) {
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
            pumpFor(0.3);
        }
    };
    const auto deselect = [&] {
        const QModelIndex first = outline->model()->index(0, 0);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(first).center());
    };
    const auto editEveryRow = [&] {
        QTabBar* tabs = window->tabView()->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        pumpFor(0.2);
        QRBContextsOutlineView* scalings = window->scalingsView();
        scalings->setFocus();
        QTest::keyClick(scalings, Qt::Key_A, Qt::ControlModifier);
        pumpFor(0.2);
        QRBContextsModel* model = scalings->contextsModel();
        QModelIndex cell;
        for (int row = 0; row < model->rowCount() && !cell.isValid(); ++row)
            if (model->actionAt(model->index(row, 0))->address() == kInputAddress)
                cell = model->index(row, model->columnOf(QRBContextsDataSource::kOutputMaxColumn));
        scalings->edit(cell);
        pump();
        QWidget* editor = QApplication::focusWidget();
        if (cell.isValid() && editor && editor != scalings) {
            // The routed row's own maximum, so that the values it routes stay as they were.
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, "16777216");
            QTest::keyClick(editor, Qt::Key_Return);
        } else {
            std::fprintf(stderr, "no editor opened on the scalings page\n");
        }
        pumpFor(0.2);
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    };
    const auto deleteEveryRow = [&] {
        focusOutline();
        QTest::keyClick(outline, Qt::Key_A, Qt::ControlModifier);
        pumpFor(0.2);
        QRBContextsModel* model = outline->contextsModel();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->actionAt(model->index(row, 0))->address() == kInputAddress)
                outline->selectionModel()->select(model->index(row, 0),
                                                  QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        pumpFor(0.2);
        QTest::keyClick(outline, Qt::Key_Delete);
    };
    const auto undoDelete = [&] {
        focusOutline();
        QTest::keyClick(outline, Qt::Key_Z, Qt::ControlModifier);
    };
    const auto resize = [&] {
        const double until = nowSeconds() + 2.0;
        for (int step = 0; nowSeconds() < until; ++step) {
            window->resize(900 + (step * 7) % 300, 600 + (step * 5) % 200);
            pumpFor(0.016);
        }
    };
    // Under a window manager of the benchmark's own, the person drags the window's corner.
    const std::string openbox = programOnPath("openbox");
    const auto resizeByWindowManager = [&](const std::string& name) {
        if (!taken(name)) return;
        if (openbox.empty()) {
            std::printf("value %s skipped: no openbox (scripts/install-deps.sh installs it)\n", name.c_str());
            return;
        }
        Display* person = XOpenDisplay(display.c_str());
        if (!person) return;
        const Window client = static_cast<Window>(window->winId());
        const auto frameOf = [&]() -> Window {
            Window at = client, root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            for (;;) {
                if (!XQueryTree(person, at, &root, &parent, &children, &count)) return 0;
                if (children) XFree(children);
                if (parent == root) return at;
                at = parent;
            }
        };
        {
            // Spawned, as the busy programs are (see spawnProgram).
            const pid_t manager = spawnProgram({openbox, "--sm-disable"}, folder + "/openbox.log", home);
            const double until = nowSeconds() + 10.0;
            while (frameOf() == client && nowSeconds() < until) pumpFor(0.05);
            pumpFor(0.5);
            const Window frame = frameOf();
            XWindowAttributes attributes{};
            if (frame == client || !XGetWindowAttributes(person, frame, &attributes)) {
                std::printf("value %s skipped: openbox did not frame the window\n", name.c_str());
            } else {
                const int cornerX = attributes.x + attributes.width - 2;
                const int cornerY = attributes.y + attributes.height - 2;
                StepCounter steps(*window);
                action(name, [&] {
                    XTestFakeMotionEvent(person, -1, cornerX, cornerY, CurrentTime);
                    XTestFakeButtonEvent(person, 1, True, CurrentTime);
                    XFlush(person);
                    pumpFor(0.05);
                    const double end = nowSeconds() + 2.0;
                    for (int step = 0; nowSeconds() < end; ++step) {
                        // Out and back in, over 300 by 200 pixels.
                        const int phase = step % 100, reach = phase < 50 ? phase : 100 - phase;
                        XTestFakeMotionEvent(person, -1, cornerX - 300 + reach * 6, cornerY - 200 + reach * 4,
                                             CurrentTime);
                        XFlush(person);
                        pumpFor(0.016);
                    }
                    XTestFakeButtonEvent(person, 1, False, CurrentTime);
                    XFlush(person);
                });
                std::printf("value %s_steps sizes %d paints %d\n", name.c_str(), steps.sizes, steps.paints);
            }
            endProgram(manager);
        }
        XCloseDisplay(person);
        // The manager gone, the window is the server's own again, at the size the others take.
        pumpFor(0.5);
        window->resize(1000, 700);
        pumpFor(0.5);
    };
    action("select_all", selectAll);
    action("switch_tab", switchTab);
    action("deselect", deselect);
    action("edit_every_row", editEveryRow);
    action("delete_every_row", deleteEveryRow);
    action("undo_delete", undoDelete);
    // What every windowed run holds before any plot opens.
    std::printf("value before_first_plot rss_mb %.1f threads %.0f\n", processStatus("VmRSS") / 1024.0,
                processStatus("Threads"));
    std::shared_ptr<QRBLivePlotWindowController> plot;
    const auto openPlot = [&] {
        plot = std::make_shared<QRBLivePlotWindowController>();
        const QRBActionPtr plotted =
            opened[0]->oscManager()->presetManager()->currentPreset()->contextWithName(kInputAddress);
        if (plotted && controller->mainToolbar())
            controller->mainToolbar()->showLiveMonitorForItem(plot, plotted, false);
        pumpFor(0.5);
    };
    action("first_plot", openPlot);
    if (std::find(only.begin(), only.end(), "busy_first_plot_drawn") != only.end()) {
        only.push_back("first_plot_drawn");  // what taken() looks for under the "busy_" name
        firstPlotDrawn("busy_first_plot_drawn", unsigned(busyCores), action, *controller, *opened[0], pumpFor, plot);
    } else if (std::find(only.begin(), only.end(), "first_plot_drawn") != only.end())
        firstPlotDrawn("first_plot_drawn", 0, action, *controller, *opened[0], pumpFor, plot);
    // The live plot of "/bench" open and drawing while the messages stream, for three seconds (the
    // plot first_plot opened, else one opened before the span).
    if (taken("plot_open")) {
        if (!plot) {
            openPlot();
            pumpFor(1.0);
        }
        action("plot_open", [&] { pumpFor(3.0); });
    }
    action("resize", resize);
    resizeByWindowManager("resize_by_window_manager");
    action("resize_by_another_client", [&] { resizeByAnotherClient(display, *window, pumpFor); });
    action("parameters", [&] {
        controller->setParametersWindowVisible(true);
        pumpFor(0.3);
    });
    if (QRBParametersController* parameters = controller->parametersController()) {
        for (const auto& pane : QRBParametersController::paneClasses()) {
            action("pane_" + pane.identifier, [&] {
                parameters->selectParametersToolbarItem(pane.identifier);
                pumpFor(0.3);
            });
        }
        // A file of 50,000 routes dropped on the routes table, then Ctrl+Z and Ctrl+Shift+Z in the
        // parameters window: each one step.
        const std::string routesFile = folder + "/many.qroutes";
        {
            std::vector<QRBRouteEventSourcePtr> routes;
            for (int i = 0; i < kImportedRoutes; ++i) {
                routes.push_back(std::make_shared<QRBRouteEventSource>());
                routes.back()->setRewriteAddress("/imported/" + std::to_string(i));
            }
            QRBRoutesExchange::writeRoutesFile(routes, routesFile, nullptr);
        }
        parameters->selectParametersToolbarItem(QRBRoutesViewController::kIdentifier);
        pumpFor(0.3);
        if (auto* routesPane = dynamic_cast<QRBRoutesViewController*>(parameters->displayedController())) {
            const std::string imported = "import_" + std::to_string(kImportedRoutes) + "_routes";
            QWidget* table = routesPane->oscRoutesTableView();
            action(imported, [&] {
                routesPane->acceptFilenameDrag(routesFile);
                pumpFor(0.3);
            });
            action("undo_" + imported, [&] {
                table->setFocus();
                QTest::keyClick(table, Qt::Key_Z, Qt::ControlModifier);
                pumpFor(0.3);
            });
            action("redo_" + imported, [&] {
                table->setFocus();
                QTest::keyClick(table, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                pumpFor(0.3);
            });
            std::printf("value routes_after_redo %zu\n", opened[0]->oscManager()->countOfOscRoutes());
            opened[0]->undoManager()->undo();
            pumpFor(0.3);
        }
        action("parameters_hide", [&] { controller->setParametersWindowVisible(false); });
    }
    for (QAction* menuAction : window->menuBar()->actions()) {
        QMenu* menu = menuAction->menu();
        if (!menu) continue;
        action("menu_" + menuAction->text().remove('&').toStdString(), [&] {
            focusOutline();
            window->menuBar()->setActiveAction(menuAction);
            pumpFor(0.5);
            if (menu->isVisible()) QTest::keyClick(menu, Qt::Key_Escape);
            if (menu->isVisible()) menu->close();
        });
    }
    action("filter_bar", [&] {
        if (auto bar = controller->filterBarController()) {
            controller->setFilterBarVisible(true);
            pumpFor(0.2);
            bar->searchField()->setFocus();
            QTest::keyClicks(bar->searchField(), QStringLiteral("/big/1"));
            bar->selectFilter(bar->searchField());
            pumpFor(0.3);
            bar->searchField()->clear();
            bar->selectFilter(bar->searchField());
            pumpFor(0.3);
            controller->setFilterBarVisible(false);
        }
    });
    // Steady work for the p99 figures: a search typed into the filter field at a person's pace
    // (a key every 120 ms, each search narrowed and widened again), and the outline scrolled by
    // the wheel (a notch every 30 ms, down and back).
    const auto typingInFilter = [&] {
        controller->setFilterBarVisible(true);
        pumpFor(0.2);
        auto bar = controller->filterBarController();
        if (!bar) return;
        bar->searchField()->setFocus();
        const QString typed = QStringLiteral("/big/12");
        // How long each key holds the thread, from its press to its handling's end.
        std::vector<double> keys;
        const auto timed = [&](const std::function<void()>& press) {
            const double from = nowSeconds();
            press();
            keys.push_back((nowSeconds() - from) * 1000.0);
            pumpFor(0.12);
        };
        for (int round = 0; round < 3; ++round) {
            for (const QChar key : typed) timed([&] { QTest::keyClicks(bar->searchField(), QString(key)); });
            for (int i = 0; i < typed.size(); ++i)
                timed([&] { QTest::keyClick(bar->searchField(), Qt::Key_Backspace); });
        }
        std::printf("value typing_in_filter_key_ms median %.2f longest %.2f\n", bench::median(keys),
                    *std::max_element(keys.begin(), keys.end()));
        controller->setFilterBarVisible(false);
    };
    const auto scrolling = [&] {
        QWidget* viewport = outline->viewport();
        const QPoint at = viewport->rect().center();
        for (int notch = 0; notch < 100; ++notch) {
            const int delta = notch < 50 ? -120 : 120;
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
            pumpFor(0.03);
        }
    };
    action("typing_in_filter", typingInFilter);
    action("scrolling", scrolling);
    std::unique_ptr<QRBPrefsController> preferences;
    action("preferences", [&] {
        preferences = std::make_unique<QRBPrefsController>();
        preferences->showWindow();
        pumpFor(0.3);
        preferences->close();
    });

    // A save goes to the writer thread and the window goes on: each counts until the document is
    // saved (its bytes on the disk), at most 30 s.
    const auto untilSaved = [&] {
        const double until = nowSeconds() + 30.0;
        while (opened[0]->isSaving() && nowSeconds() < until) pumpFor(0.01);
    };
    action("save", [&] {
        opened[0]->updateChangeCount(foundation::Document::ChangeType::Done);
        window->saveAction()->trigger();
        untilSaved();
    });
    action("save_as", [&] {
        opened[0]->saveToURLInBackground(folder + "/saved-as.qrb3", kQRBDocumentType,
                                         foundation::Document::SaveOperation::SaveAs, {});
        untilSaved();
    });

    // ---- while the folder of a second document hangs
    if (hungNamed && hungSkipped.empty()) {
        uitest::HangingFolder hanging(folder + "/hung-backing", folder + "/hung");
        if (!hanging.unavailable().empty()) hungSkipped = hanging.unavailable();
        const long hungPort = bench::freePort();
        const std::string hungDocument = hanging.file("hung.qrb3");
        std::vector<QRBDocumentPtr> hungOpened;
        if (hungSkipped.empty()) {
            writeDocument(hungDocument, hungPort, receiver.port(), 100);
            std::filesystem::copy_file(hanging.backingFile("hung.qrb3"), hanging.backingFile("other.qrb3"));
            std::vector<QRBRouteEventSourcePtr> routes(100);
            for (auto& route : routes) route = std::make_shared<QRBRouteEventSource>();
            QRBRoutesExchange::writeRoutesFile(routes, hanging.file("routes.qroutes"), nullptr);
            hungOpened = documents.openPaths({hungDocument});
        }
        const auto hungController = hungOpened.empty() ? nullptr : QRBApplicationDocuments::mainWindowOf(hungOpened[0]);
        if (hungSkipped.empty() && !hungController) hungSkipped = "the hung folder's document did not open";
        if (hungSkipped.empty()) {
            QRBDocumentWindow* hungWindow = hungController->window();
            pumpFor(1.0);
            foundation::UserDefaults settings(hanging.file("Quorbital.plist"));
            settings.setInteger(1, "written");
            settings.synchronize();
            lo_address peer = lo_address_new("127.0.0.1", std::to_string(hungPort).c_str());
            // The alerts of reads and saves given up are answered at once, as a person would later.
            std::vector<std::string> alerts;
            ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
                if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                    alerts.push_back(box->text().toStdString() + " " + box->informativeText().toStdString());
                dialog.reject();
            });
            ui::ModalPresenter::install(&presenter);
            // Stopped for longer than every deadline of the cases together.
            hanging.stop(60.0);
            action("hung_peer_message", [&] {
                lo_send(peer, "/never/seen", "f", 0.5f);
                pumpFor(0.3);
            });
            action("hung_tab", [&] {
                hungWindow->activateWindow();
                pump();
                QTest::keyClick(hungWindow, Qt::Key_Tab);
            });
            action("hung_new_document", [&] {
                const size_t before = documents.documentController().documents().size();
                QTest::keyClick(hungWindow, Qt::Key_N, Qt::ControlModifier);
                pumpFor(0.5);
                if (documents.documentController().documents().size() > before)
                    documents.documentController().documents().back()->close();
            });
            action("hung_save", [&] {
                hungOpened[0]->updateChangeCount(foundation::Document::ChangeType::Done);
                QTest::keyClick(hungWindow, Qt::Key_S, Qt::ControlModifier);
                pumpFor(0.5);
            });
            action("hung_open", [&] {
                for (const QRBDocumentPtr& document : documents.openPaths({hanging.file("other.qrb3")}))
                    document->close();
            });
            action("hung_revert", [&] {
                try {
                    hungOpened[0]->revertToContentsOfURL(hungDocument, kQRBDocumentType);
                } catch (const foundation::DocumentError&) {}
            });
            action("hung_import", [&] {
                std::string said;
                QRBRoutesExchange::routesFromFile(hanging.file("routes.qroutes"), &said);
            });
            action("hung_quit_settings", [&] {
                settings.setInteger(2, "notWritten");
                settings.synchronize();
            });
            lo_address_free(peer);
            hanging.resume();
            const double until = nowSeconds() + 15.0;
            while (hungOpened[0]->isSaving() && nowSeconds() < until) pumpFor(0.05);
            ui::ModalPresenter::install(nullptr);
            for (const std::string& alert : alerts) std::printf("value hung_folder alert: %s\n", alert.c_str());
        }
        for (const QRBDocumentPtr& document : hungOpened) document->close();
        pumpFor(0.3);
    }
    if (hungNamed && !hungSkipped.empty()) std::printf("value hung_folder skipped: %s\n", hungSkipped.c_str());

    // ---- the actions that grow with the rows, and resizing, with the other cores busy
    if (busyCores > 0) {
        std::printf("value busy_cores %ld\n", busyCores);
        BusyCores busy{unsigned(busyCores)};
        pumpFor(0.5);
        action("busy_select_all", selectAll);
        action("busy_switch_tab", switchTab);
        action("busy_deselect", deselect);
        action("busy_edit_every_row", editEveryRow);
        action("busy_delete_every_row", deleteEveryRow);
        action("busy_undo_delete", undoDelete);
        action("busy_typing_in_filter", typingInFilter);
        action("busy_scrolling", scrolling);
        action("busy_resize", resize);
        resizeByWindowManager("busy_resize_by_window_manager");
        action("busy_resize_by_another_client", [&] { resizeByAnotherClient(display, *window, pumpFor); });
        // A person's own large paste and its undo, the other cores busy.
        if (only.empty() || clipboardNamed)
            pasteContextsAndUndo(action, *window, focusOutline, pumpFor, 20000, "busy_");
    }

    stream.stop();
    pumpFor(0.5);
    const std::vector<double> arrivals = receiver.arrivals();
    std::printf("value headless_longest_wait_ms %.1f rate %.0f contexts %zu\n", headlessWait, rate, contexts);
    double worst = 0, worstBusy = 0;
    for (const Span& span : spans) {
        const auto [wait, lost] = longestWait(stream, arrivals, span.from, span.to);
        double& kept = span.name.rfind("busy_", 0) == 0 ? worstBusy : worst;
        kept = std::max(kept, wait);
        std::printf(
            "value %-28s longest_wait_ms %7.1f excess_over_headless_ms %7.1f lost %zu | span_s %.2f | "
            "machine_stall_ms %.1f\n",
            span.name.c_str(), wait, wait - headlessWait, lost, span.to - span.from, span.machineStallMs);
    }
    // What a person's steady work (typing, scrolling, a plot open) does to every message, not only
    // the worst.
    std::printf("value headless_p99_ms %.2f\n", headlessP99);
    for (const Span& span : spans) {
        const std::string plain = span.name.rfind("busy_", 0) == 0 ? span.name.substr(5) : span.name;
        if (plain != "typing_in_filter" && plain != "scrolling" && plain != "plot_open") continue;
        const double p99 = bench::percentile(waitsWithin(stream, arrivals, span.from, span.to), 0.99);
        std::printf("value %s_p99_ms %.2f\nratio %s_p99_over_headless %.2f\n", span.name.c_str(), p99,
                    span.name.c_str(), p99 / headlessP99);
    }
    std::printf("value worst_longest_wait_ms %.1f (bound 50 on a quiet machine)\n", worst);
    if (busyCores > 0)
        std::printf("value busy_worst_longest_wait_ms %.1f (bound 100 with the other cores busy)\n", worstBusy);
    std::fflush(stdout);

    preferences.reset();
    if (plot) plot->close();
    controller->close();
    for (const QRBDocumentPtr& document : opened) document->close();
    std::filesystem::remove_all(folder);
    // The X server stops after the application has gone (xvfb was made before it).
    return 0;
}

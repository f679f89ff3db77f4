#include "ui/main/QRBMainWindowScreenshots.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBAppMessage.h"
#include "core/osc/QRBArg.h"
#include "core/osc/QRBOSCMessage.h"
#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "foundation/Date.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "midi/QRBMIDIMessage.h"
#include "midi/QRBMIDIMessageEndpoint.h"
#include "midi/outputs/QRBMidiCCEventSource.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/ZZTrackableTableView.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBFilterBarController.h"
#include "ui/main/QRBMainWindowMenus.h"
#include "ui/main/QRBMessageListView.h"
#include "ui/main/QRBMonitorView.h"
#include "ui/main/QRBSimplePrompt.h"
#include "ui/main/QRBStatusBarWidget.h"
#include "ui/model/QRBContextsModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTabWidget>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>

namespace {

// A UDP socket on a loopback port of its own: its port is free for TCP too, or stands for a port
// another program holds.
class HeldPort {
public:
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    long port() const { return port_; }

private:
    int fd_ = -1;
    long port_ = 0;
};

void settle(QRBDocumentWindow& window) {
    window.messageListView()->finishAnimations();
    QElapsedTimer waited;
    waited.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while ((window.statusBarWidget()->isAnimating() && waited.elapsed() < 4 * QRBStatusBarWidget::kTransitionMs) ||
             waited.elapsed() < 50);
}

// Messages as the network would bring them, at increasing dates.
void receive(QRBDocument& document, const std::string& address, std::vector<float> values) {
    static double date = 1000;
    const QRBManagerPtr& manager = document.oscManager();
    const QRBPresetPtr preset = manager->presetManager()->currentPreset();
    QRBContextPtr context = preset->contextWithName(address);
    if (!context) {
        context = QRBContext::create(address, manager);
        preset->addObject(context);
    }
    std::vector<QRBArgPtr> arguments;
    for (float v : values) arguments.push_back(QRBArg::argWithFloatValue(v));
    context->receive(QRBOSCMessage::OSCMessageWithPath(address, std::move(arguments)), manager->oscInputEndpoint(),
                     foundation::Date::withTimeIntervalSinceReferenceDate(date += 1));
}

// The example's fader routed to a mixer, two pad axes on MIDI controllers and a two-argument
// message, one of whose actions is described.
void fillMapping(QRBDocument& document) {
    const QRBManagerPtr& manager = document.oscManager();
    document.undoManager()->disableUndoRegistration();
    manager->oscTargets()[0]->setTargetSpec(std::string("127.0.0.1:9000"));
    auto route = std::make_shared<QRBRouteEventSource>();
    route->setTargetIdentifier(0);
    route->setRewriteAddress(std::string("/mixer/volume"));
    manager->insertObject(route, 0);
    receive(document, "/fader", {0.5f});
    QRBContextPtr fader = manager->presetManager()->currentPreset()->contextWithName("/fader");
    fader->setOutputMax(100.0);
    fader->setEventSource(route);
    receive(document, "/pad/x", {0.25f});
    receive(document, "/pad/y", {0.75f});
    receive(document, "/xy", {0.1f, 0.9f});
    const QRBPresetPtr preset = manager->presetManager()->currentPreset();
    int cc = 1;
    for (const char* address : {"/pad/x", "/pad/y"}) {
        QRBContextPtr context = preset->contextWithName(address);
        context->setType(&QRBMidiCCEventSource::staticClass().type());
        // One of the outputs its menu proposes, as a user would choose it.
        std::function<QRBEventSourcePtr(const foundation::Value&)> find = [&](const foundation::Value& v) {
            if (auto source = std::dynamic_pointer_cast<QRBMidiCCEventSource>(v.objectValue());
                source && source->ccNumber() == cc)
                return QRBEventSourcePtr(source);
            if (const foundation::Array* list = v.arrayValue())
                for (const foundation::Value& entry : *list)
                    if (QRBEventSourcePtr found = find(entry)) return found;
            if (const foundation::Dictionary* groups = v.dictionaryValue())
                for (const auto& [title, entry] : *groups)
                    if (QRBEventSourcePtr found = find(entry)) return found;
            return QRBEventSourcePtr();
        };
        if (QRBEventSourcePtr source = find(context->proposedEventSourcesCollection())) context->setEventSource(source);
        ++cc;
    }
    QRBContextPtr xy = preset->contextWithName("/xy");
    xy->actions()[0]->setName(std::string("pan"));
    xy->markAsExpanded(true);
    document.undoManager()->enableUndoRegistration();
}

struct Window {
    QRBDocument document;
    std::shared_ptr<MainWindowController> controller;

    explicit Window(long port, bool filled) {
        document.makeWindowControllers();
        document.oscManager()->setServerPort(port);
        if (filled) fillMapping(document);
        controller = std::make_shared<MainWindowController>(document);
        controller->showWindow();
        controller->window()->resize(760, 400);
        settle(*controller->window());
    }
    ~Window() {
        controller->close();
        document.undoManager()->disableUndoRegistration();
        document.close();
    }
};

// The window with `menu` open under its title in the menu bar, the menu drawn where it shows (the
// picture grows to hold it).
QPixmap withMenuOpen(QRBDocumentWindow& window, QMenu* menu) {
    QMenuBar* bar = window.menuBar();
    const QPoint at = bar->mapTo(&window, bar->actionGeometry(menu->menuAction()).bottomLeft());
    menu->popup(window.mapToGlobal(at));
    settle(window);
    const QPixmap shot = window.grab();
    const QPixmap open = menu->grab();
    QPixmap picture(std::max(shot.width(), at.x() + open.width()), std::max(shot.height(), at.y() + open.height()));
    picture.fill(Qt::lightGray);
    {
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, shot);
        painter.drawPixmap(at, open);
    }
    menu->hide();
    return picture;
}

}  // namespace

void writeMainWindowScreenshots(const std::function<void(const QPixmap&, const std::string&)>& save) {
    {
        HeldPort free;
        free.release();
        Window w(free.port(), false);
        save(w.controller->window()->grab(), "main-window-empty");
    }
    {
        HeldPort free;
        free.release();
        Window w(free.port(), true);
        QRBDocumentWindow& window = *w.controller->window();
        w.controller->reloadData();
        QRBContextsOutlineView* view = w.controller->currentOutlineView();
        view->selectActions({w.document.oscManager()->presetManager()->currentPreset()->contextWithName("/pad/x")});
        settle(window);
        save(window.grab(), "main-window-routings");

        // A pop-up cell's menu, open over the outline.
        QRBContextsModel* model = view->contextsModel();
        const QModelIndex cell =
            model->index(model->rowCount() > 1 ? 1 : 0, model->columnOf(QRBContextsDataSource::kEventColumn));
        if (QMenu* menu = w.controller->popUpMenuForCell(cell)) {
            const QPoint at = view->viewport()->mapToGlobal(view->visualRect(cell).bottomLeft());
            menu->popup(at);
            settle(window);
            QPixmap picture = window.grab();
            {
                QPainter painter(&picture);
                painter.drawPixmap(window.mapFromGlobal(at), menu->grab());
            }
            save(picture, "main-window-popup");
            menu->hide();
            delete menu;
        }

        window.tabView()->setCurrentIndex(1);
        settle(window);
        save(window.grab(), "main-window-scalings");
    }
    {
        // The monitor below the outline: OSC in, MIDI in with a long SysEx, the application's
        // own line, each under its header; a MIDI row selected.
        HeldPort free;
        free.release();
        Window w(free.port(), true);
        QRBDocumentWindow& window = *w.controller->window();
        window.resize(860, 620);
        const QRBMessageMonitorPtr monitor = w.document.oscManager()->messageMonitor();
        const auto midiIn = std::make_shared<QRBMIDIMessageEndpoint>("MIDI Input", 1);
        midiIn->setStatusDescription(std::string("Keystation 49"));
        monitor->monitor(QRBMIDIMessage::MIDIMessageWithData({0xB0, 0x07, 0x64}), midiIn, foundation::Date::now());
        monitor->monitor(QRBMIDIMessage::MIDIMessageWithData({0x90, 0x3C, 0x7F}), midiIn, foundation::Date::now());
        monitor->monitor(QRBMIDIMessage::MIDIMessageWithData({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}), midiIn,
                         foundation::Date::now());
        const QRBMessageEndpointPtr& oscIn = w.document.oscManager()->oscInputEndpoint();
        monitor->monitor(QRBOSCMessage::OSCMessageWithPath("/pad/x", {QRBArg::argWithFloatValue(0.3f)}), oscIn,
                         foundation::Date::now());
        monitor->monitor(QRBOSCMessage::OSCMessageWithPath(
                             "/xy", {QRBArg::argWithFloatValue(0.2f), QRBArg::argWithFloatValue(0.8f)}),
                         oscIn, foundation::Date::now());
        monitor->monitor(QRBMIDIMessage::MIDIMessageWithData({0x80, 0x3C, 0x00}), midiIn, foundation::Date::now());
        w.controller->setMessageMonitorVisible(true);
        if (auto controller = w.controller->messageMonitorController()) {
            ZZTrackableTableView* table = controller->view()->tableView();
            for (int row = 0; row < controller->model().rowCount(); ++row)
                if (controller->rowHasMIDIMessage(row)) {
                    table->selectRow(row);
                    break;
                }
            settle(window);
            save(window.grab(), "main-window-monitor");
            save(controller->view()->grab(), "monitor-pane");
            const int midiRow = table->currentIndex().row();
            if (QMenu* menu = controller->actionMenuForRow(midiRow)) {
                const QPoint at = table->viewport()->mapToGlobal(
                    table->infoButtonRectAt(controller->model().index(midiRow, 1)).bottomLeft().toPoint());
                menu->popup(at);
                settle(window);
                QPixmap picture = window.grab();
                {
                    QPainter painter(&picture);
                    painter.drawPixmap(window.mapFromGlobal(at), menu->grab());
                }
                save(picture, "main-window-monitor-menu");
                menu->hide();
                delete menu;
            }
        }
    }
    {
        // The filter bar in use: assigned addresses whose text holds "pad".
        HeldPort free;
        free.release();
        Window w(free.port(), true);
        QRBDocumentWindow& window = *w.controller->window();
        w.controller->setFilterBarVisible(true);
        if (auto bar = w.controller->filterBarController()) {
            bar->assignedButton()->click();
            bar->searchField()->setText(QStringLiteral("pad"));
            w.controller->reloadData();
        }
        settle(window);
        save(window.grab(), "main-window-filter-bar");
    }
    {
        // Another program holds the port: routing stops with the error in red.
        HeldPort taken;
        Window w(taken.port(), true);
        settle(*w.controller->window());
        save(w.controller->window()->grab(), "main-window-error");
    }
    {
        // The Edit menu open over a selected argument action, with a context copied (its
        // commands enabled), then with input locked (all but Copy disabled).
        HeldPort free;
        free.release();
        Window w(free.port(), true);
        QRBDocumentWindow& window = *w.controller->window();
        const QRBContextPtr xy = w.document.oscManager()->presetManager()->currentPreset()->contextWithName("/xy");
        w.controller->currentOutlineView()->selectActions({xy->actions()[0]});
        w.controller->editing().copy();
        for (const char* name : {"main-window-edit-menu", "main-window-edit-menu-locked"}) {
            if (std::string(name) == "main-window-edit-menu-locked") w.document.toggleLocked();
            settle(window);
            save(withMenuOpen(window, window.editMenu()), name);
        }
    }
    {
        // The File menu (the document's lock and 3D mouse), the View menu with the monitor and the
        // filter bar shown and windows kept on top, and the Edit menu's further items with the
        // debugging item asked for; then the same two menus with input locked.
        HeldPort free;
        free.release();
        Window w(free.port(), true);
        QRBDocumentWindow& window = *w.controller->window();
        const std::string defaultsPath =
            (std::filesystem::temp_directory_path() / ("quorbital-menus-" + std::to_string(::getpid()) + ".plist"))
                .string();
        foundation::UserDefaults defaults(defaultsPath);
        defaults.setBool(true, QRBMainWindowMenus::kShowDebuggingToolsKey);
        w.controller->setMenuUserDefaults(&defaults);
        const QRBContextPtr fader =
            w.document.oscManager()->presetManager()->currentPreset()->contextWithName("/fader");
        w.controller->currentOutlineView()->selectActions({fader});
        w.controller->setMessageMonitorVisible(true);
        w.controller->setFilterBarVisible(true);
        w.controller->setKeepWindowsOnTop(true);
        settle(window);
        save(withMenuOpen(window, window.fileMenu()), "main-window-file-menu");
        save(withMenuOpen(window, window.viewMenu()), "main-window-view-menu");
        save(withMenuOpen(window, window.editMenu()), "main-window-edit-menu-more");
        w.document.toggleLocked();
        settle(window);
        save(withMenuOpen(window, window.fileMenu()), "main-window-file-menu-locked");
        save(withMenuOpen(window, window.editMenu()), "main-window-edit-menu-more-locked");
        w.document.toggleLocked();
        w.controller->setKeepWindowsOnTop(false);
        w.controller->setMenuUserDefaults(nullptr);
        std::filesystem::remove(defaultsPath);

        // The prompt of a message created by hand, typed, and the window with its new row.
        ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
            auto& prompt = static_cast<QRBSimplePrompt&>(dialog);
            prompt.setDisplayString("/manual/fader");
            QApplication::processEvents();
            save(prompt.grab(), "manual-message-prompt");
            prompt.close(true);
        });
        ui::ModalPresenter& previous = ui::ModalPresenter::current();
        ui::ModalPresenter::install(&presenter);
        w.controller->manuallyRegisterMessage();
        ui::ModalPresenter::install(&previous);
        w.controller->reloadData();
        w.controller->currentOutlineView()->selectActions(
            {w.document.oscManager()->presetManager()->currentPreset()->contextWithName("/manual/fader")});
        settle(window);
        save(window.grab(), "main-window-manual-message");
    }
}

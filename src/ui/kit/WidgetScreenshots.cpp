#include "ui/kit/WidgetScreenshots.h"

#include "controllers/QRBScriptEventSource.h"
#include "core/mapping/QRBConcreteAction.h"
#include "core/outputs/QRBEventSource.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/MenuFiller.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/QRBButtonToolbarItem.h"
#include "ui/kit/QRBCenteredView.h"
#include "ui/kit/QRBTypesMenuDelegate.h"
#include "ui/kit/QRBValuesMenuDelegate.h"
#include "ui/kit/ZZAlert.h"
#include "ui/kit/ZZButtonWithHeldMenu.h"
#include "ui/kit/ZZDragDropTableView.h"
#include "ui/kit/ZZLinenBackground.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStandardItemModel>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <set>

namespace ui {
namespace {

void settle(int milliseconds = 50) {
    QElapsedTimer waited;
    waited.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (waited.elapsed() < milliseconds);
}

class Refusing : public QObject, public QRBToolbarItemValidation {
public:
    bool validateToolbarItem(const QRBButtonToolbarItem&) override { return false; }
};

std::shared_ptr<QRBScriptEventSource> script(const std::string& name, const std::string& alternate = {}) {
    auto made = std::make_shared<QRBScriptEventSource>();
    made->setName(name);
    if (!alternate.empty()) made->setAlternateName(alternate);
    return made;
}

void menus(const SaveWidget& save) {
    {
        QRBTypesMenuDelegate delegate;
        QRBMenuBuilder builder;
        builder.setDelegate(&delegate);
        builder.setSeparatorMarker(QRBEventSource::menuSeparatorMarker());
        builder.setMenuItemAction("selectItemType:");
        const foundation::Value collection = foundation::Array{
            QRBEventSource::notAvailableString(),
            QRBEventSource::menuSeparatorMarker(),
            "OSC Message",
            foundation::Dictionary{{"MIDI", foundation::Array{"MIDI CC", "MIDI Prg", "MIDI Message"}}},
            QRBEventSource::menuSeparatorMarker(),
            "Delay",
            "AppleScript"};
        QMenu menu;
        fillMenu(menu, builder.newMenuForCollection(collection), nullptr);
        menu.popup(QPoint(10, 10));
        settle();
        save(menu, "menu-output-types");
        menu.hide();
    }
    {
        auto action = std::make_shared<QRBConcreteAction>();
        action->setEventSource(script("Stop Recording"));
        QRBValuesMenuDelegate delegate(action);
        QRBMenuBuilder builder;
        builder.setDelegate(&delegate);
        builder.setSeparatorMarker(QRBEventSource::menuSeparatorMarker());
        builder.setMenuItemAction("selectItemEventSource:");
        const foundation::Value collection = foundation::Array{
            QRBEventSource::notAvailableString(), QRBEventSource::menuSeparatorMarker(),
            foundation::Array{script("Start Recording", "Start Recording (count in)"), script("Mark Cue")}};
        QMenu menu;
        auto actions = fillMenu(menu, builder.newMenuForCollection(collection), nullptr);
        menu.popup(QPoint(10, 10));
        menu.setActiveAction(actions[2]);
        settle();
        save(menu, "menu-outputs");
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
        QApplication::sendEvent(&menu, &press);
        settle();
        save(menu, "menu-outputs-control-held");
        menu.hide();
    }
}

void buttons(const SaveWidget& save, const SaveImage& saveImage) {
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* toolbar = new QToolBar(&window);
        Refusing refusing;
        QRBButtonToolbarItem plot("plot"), monitor("monitor"), record("record");
        plot.setLabel("Live Plot");
        monitor.setLabel("Monitor");
        record.setLabel("Record");
        record.setTarget(&refusing);
        for (QRBButtonToolbarItem* item : {&plot, &monitor, &record}) {
            item->validate();
            toolbar->addWidget(item->view());
        }
        layout->addWidget(toolbar);
        window.show();
        settle();
        save(window, "toolbar-items-last-refused");
    }
    {
        QWidget window;
        window.setWindowTitle("Buttons");
        auto* layout = new QHBoxLayout(&window);
        auto* pullDown = new ZZMenuButton(&window);
        pullDown->setText("Mappings");
        auto* held = new ZZButtonWithHeldMenu(&window);
        held->setText("Snapshot");
        layout->addWidget(pullDown, 0, Qt::AlignTop);
        layout->addWidget(held, 0, Qt::AlignTop);
        layout->addStretch(1);
        window.resize(320, 150);
        QMenu menu;
        menu.addAction("Default Mapping");
        menu.addAction("Live Set");
        menu.addSeparator();
        menu.addAction("New Mapping...");
        pullDown->setPopUpMenu(&menu);
        QMenu snapshots;
        snapshots.addAction("Take Snapshot");
        held->setPopUpMenu(&snapshots);
        window.show();
        settle(150);
        save(window, "menu-buttons");
        pullDown->popUpMenu();
        // The menu is a window of its own: the picture is taken from the screen, once the server
        // shows it (a loaded machine maps and paints the windows late).
        const auto grab = [&] {
            const QRect area = window.frameGeometry().united(menu.geometry());
            return window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        };
        // More than two colours: the window's background and the menu's, and something drawn on them.
        const auto painted = [](const QImage& image) {
            std::set<QRgb> colours;
            for (int y = 0; y < image.height() && colours.size() <= 2; y += 2)
                for (int x = 0; x < image.width() && colours.size() <= 2; x += 2) colours.insert(image.pixel(x, y));
            return colours.size() > 2;
        };
        QImage open;
        QElapsedTimer waited;
        waited.start();
        do {
            settle(150);
            open = grab();
        } while (!painted(open) && waited.elapsed() < 5000);
        saveImage(open, "menu-button-open");
        menu.hide();
    }
}

void backgrounds(const SaveWidget& save) {
    {
        ZZLinenBackground background;
        background.resize(300, 160);
        background.show();
        settle();
        save(background, "linen-background");
    }
    {
        ZZLinenBackground background;
        background.resize(420, 240);
        auto* panel = new QRBCenteredView(&background);
        panel->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(panel);
        auto* title = new QLabel("No document is open", panel);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title, 0, Qt::AlignHCenter);
        layout->addWidget(new QLabel("Drop a routing document here.", panel), 0, Qt::AlignHCenter);
        panel->resize(panel->sizeHint());
        background.show();
        panel->setFrame(QRect());
        settle();
        save(background, "centered-view-on-linen");
    }
}

void table(const SaveWidget& save) {
    QStandardItemModel model(0, 2);
    model.setHorizontalHeaderLabels({"Route", "Target"});
    for (const auto& [route, target] :
         {std::pair{"Mixer", "osc.udp://127.0.0.1:9000"}, std::pair{"Lights", "osc.udp://192.168.1.20:7700"},
          std::pair{"Synth & FX", "osc.tcp://studio.local:57120"}})
        model.appendRow({new QStandardItem(route), new QStandardItem(target)});
    ZZDragDropTableView view;
    view.setModel(&model);
    view.horizontalHeader()->setStretchLastSection(true);
    view.verticalHeader()->hide();
    view.resize(420, 140);
    view.show();
    settle();
    save(view, "drag-drop-table");
}

void questions(const SaveWidget& save, const std::string& scratch) {
    {
        ZZAlert alert;
        alert.setMessageText("Delete the output \"Stop Recording\"?");
        alert.setInformativeText("It is used by 3 actions, which will have no output.");
        alert.setDontWarnMessage("Don't show this warning again");
        alert.addButtonWithTitle("Yes");
        alert.setEscapeButton(alert.addButtonWithTitle("No"));
        alert.show();
        settle();
        save(alert, "alert-dont-warn-again");
        alert.hide();
    }
    const std::filesystem::path files = std::filesystem::path(scratch) / "panel-files";
    std::filesystem::create_directories(files);
    for (const char* name : {"drums.qroutes", "live-set.qroutes", "lights.touchosc", "notes.txt"})
        std::ofstream(files / name) << "\n";
    FileChooserOptions options;
    options.allowedFileTypes = {"qroutes", "touchosc"};
    options.directory = files.string();
    // The panels are grabbed while the presenter holds them open, then cancelled.
    auto grabAs = [&](const std::string& name) {
        return ScriptedModalPresenter([&save, name](QDialog& dialog) {
            dialog.resize(640, 400);
            settle(400);  // the folder is listed in the background
            save(dialog, name);
        });
    };
    {
        ScriptedModalPresenter presenter = grabAs("open-panel");
        ModalPresenter::install(&presenter);
        options.title = "Import OSC Routings...";
        options.prompt = "Import";
        runOpenPanel(options);
        ModalPresenter::install(nullptr);
    }
    {
        ScriptedModalPresenter presenter = grabAs("save-panel");
        ModalPresenter::install(&presenter);
        options.title = "Export OSC Routings...";
        options.prompt = "Export";
        options.allowedFileTypes = {"qroutes"};
        options.nameFieldStringValue = "Routes";
        runSavePanel(options);
        ModalPresenter::install(nullptr);
    }
}

}  // namespace

void writeWidgetScreenshots(const SaveWidget& save, const SaveImage& saveImage, const std::string& scratch) {
    menus(save);
    buttons(save, saveImage);
    backgrounds(save);
    table(save);
    questions(save, scratch);
}

}  // namespace ui

#pragma once
// The parameters window of a document: a toolbar of panes, one shown at a time, each editing one
// list of the document's outputs. The main window makes it when the user shows it, hands it the
// document's manager, and passes on the outputs to add (insertEventSource) or to show
// (editEventSource): the window shows the pane of that kind of output and hands the output on.
//
// Panes are known by identifier (their class name); registerParametersPanes() lists them in
// toolbar order with a factory each. Switching panes always makes a new pane; the old one goes.
// The pane shown last is remembered in the user defaults and shown again the next time.
//
// Main thread only.

#include "foundation/Value.h"
#include "midi/QRBMIDIMessage.h"
#include "ui/parameters/ParametersViewController.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QActionGroup;
class QToolBar;
class QRBManager;
class QRBParametersController;
class QRBRouteEditorController;
class QRBStatusBarController;
class QRBWiiRemote;
namespace foundation {
class Object;
class UserDefaults;
}  // namespace foundation

// The window: Escape never closes it (it cancels a cell's edit at most).
class QRBParametersPanel : public QWidget {
public:
    explicit QRBParametersPanel(QWidget* parent = nullptr);
    QToolBar* toolbar() const { return toolbar_; }
    QWidget* containerView() const { return container_; }
    void setWillClose(std::function<void()> handler) { willClose_ = std::move(handler); }

    // The size the window first has.
    static constexpr int kFirstWidth = 640;
    static constexpr int kFirstHeight = 520;
    // A pane tells what it needs to show what it holds without scrolling (a width or height of 0
    // asks nothing of that side). Until the window is sized otherwise (by the person, or from a
    // saved frame), it grows to that, as far as `available` allows; it never shrinks for it.
    void fitPaneContent(QSize paneContent);
    static QSize grownSize(QSize current, QSize needed, QSize available);
    bool sizedOtherwise() const { return sizedOtherwise_; }
    // The controller that made the window (not owned), where what its fields say goes.
    QRBParametersController* controller() const { return controller_; }
    void setController(QRBParametersController* controller) { controller_ = controller; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolBar* toolbar_;
    QWidget* container_;
    std::function<void()> willClose_;
    // The size this window gave itself last, and whether it has another one since.
    QSize sizeSet_;
    bool sizedOtherwise_ = false;
    QRBParametersController* controller_ = nullptr;
};

class QRBParametersController {
public:
    static constexpr const char* kDisplayedIdentifierKey = "QRBParametersController.displayedControllerIdentifier";
    static constexpr const char* kSelectedToolbarItemKey = "ParametersSelectedToolbarItem";
    static constexpr const char* kDefaultPaneIdentifier = "QRBDevicesController";
    static constexpr const char* kEditedObjectCannotBeNil = "Parameters edited object cannot be nil";
    static constexpr const char* kTitle = "Parameters";
    static constexpr const char* kTitleFormat = "%s \u2013 Parameters";
    static constexpr const char* kFrameKey = "frame";

    struct PaneClass {
        std::string identifier;
        std::string title;
        std::function<ParametersViewController*(QRBParametersController&)> make;
    };
    // Adds a pane class (once per identifier), after those already known.
    static void registerPaneClass(PaneClass pane);
    static const std::vector<PaneClass>& paneClasses();
    // The pane identifier of the kind of output `object` is; none for any other object.
    static std::optional<std::string> identifierForObject(const foundation::Object* object);
    static std::string windowTitleForDocumentDisplayName(const std::optional<std::string>& name);

    explicit QRBParametersController(foundation::UserDefaults& defaults);
    QRBParametersController();
    ~QRBParametersController();
    QRBParametersController(const QRBParametersController&) = delete;
    QRBParametersController& operator=(const QRBParametersController&) = delete;

    foundation::UserDefaults& defaults() const { return defaults_; }
    std::shared_ptr<QRBManager> oscManager() const { return manager_.lock(); }
    void setOscManager(const std::shared_ptr<QRBManager>& manager) { manager_ = manager; }
    void setDocumentDisplayName(const std::optional<std::string>& name);

    // Made on first use; windowDidLoad runs then.
    QRBParametersPanel* window();
    void showWindow();
    void close();
    bool isWindowVisible() const;
    // Called when the window closes (by the user or by close()).
    void setWindowWillCloseHandler(std::function<void()> handler) { windowWillClose_ = std::move(handler); }

    void insertEventSource(const foundation::ObjectPtr& object);
    void editEventSource(const foundation::ObjectPtr& object);
    void selectParametersToolbarItem(const std::string& identifier);
    // Shows the MIDI templates pane, which makes a template of the message's bytes.
    void createMIDITemplateWithMessage(const QRBMIDIMessagePtr& message);

    ParametersViewController* newControllerOfClass(const std::string& identifier);
    void displayTabWithControllerClass(const std::string& identifier);
    ParametersViewController* displayedController() const { return displayed_; }
    void setDisplayedController(ParametersViewController* pane);
    std::optional<std::string> displayedControllerIdentifier() const;
    // None shows the default pane; an identifier with no pane class falls back to it too, and
    // when that one is not built either, to the first pane of the toolbar.
    void setDisplayedControllerIdentifier(const std::optional<std::string>& identifier);

    // The main window's status bar, where panes show their notices (not owned; none by default).
    QRBStatusBarController* statusBarController() const { return statusBarController_; }
    void setStatusBarController(QRBStatusBarController* controller) { statusBarController_ = controller; }
    // The managers of the application's routing documents, for settings that every document
    // follows (the tablet daemon's); unset: only this window's document.
    using RoutingManagers = std::function<std::vector<std::shared_ptr<QRBManager>>()>;
    const RoutingManagers& routingManagers() const { return routingManagers_; }
    void setRoutingManagers(RoutingManagers managers) { routingManagers_ = std::move(managers); }
    // Shows the devices pane with the remote's slot selected in the Wii remotes panel.
    void displayWiimote(const std::shared_ptr<QRBWiiRemote>& remote);

    // The window's saved state: its frame under "frame".
    foundation::Dictionary encodeRestorableState() const;
    void restoreState(const foundation::Dictionary& state);

    // The floating editor of the routes pane's route: it stays open across pane switches and
    // closes with this window.
    QRBRouteEditorController& routeEditor();
    bool hasRouteEditor() const { return routeEditor_ != nullptr; }

private:
    void windowDidLoad();
    void windowWillClose();

    foundation::UserDefaults& defaults_;
    std::weak_ptr<QRBManager> manager_;
    std::optional<std::string> documentName_;
    std::unique_ptr<QRBParametersPanel> panel_;
    QActionGroup* toolbarItems_ = nullptr;
    QPointer<ParametersViewController> displayed_;
    std::unique_ptr<QRBRouteEditorController> routeEditor_;
    std::function<void()> windowWillClose_;
    QRBStatusBarController* statusBarController_ = nullptr;
    RoutingManagers routingManagers_;
};

// Lists the panes built so far, in toolbar order (idempotent; the controller calls it).
void registerParametersPanes();

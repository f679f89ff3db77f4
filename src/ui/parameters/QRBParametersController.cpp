#include "ui/parameters/QRBParametersController.h"

#include "controllers/QRBKeyComboEventSource.h"
#include "controllers/QRBScriptEventSource.h"
#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "features/QRBDelayEventSource.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "ui/app/QRBRouteEditorController.h"
#include "ui/parameters/ParametersViewController.h"
#include "ui/parameters/QRBDevicesController.h"
#include "ui/parameters/QRBMIDICollectionsController.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

std::vector<QRBParametersController::PaneClass>& registry() {
    static std::vector<QRBParametersController::PaneClass> panes;
    return panes;
}

}  // namespace

// ---- the window -------------------------------------------------------------------------------

QRBParametersPanel::QRBParametersPanel(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("parametersPanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName("parametersToolbar");
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolbar_->setMovable(false);
    layout->addWidget(toolbar_);
    container_ = new QWidget(this);
    container_->setObjectName("containerView");
    layout->addWidget(container_, 1);
    sizeSet_ = QSize(kFirstWidth, kFirstHeight);
    resize(sizeSet_);
}

QSize QRBParametersPanel::grownSize(QSize current, QSize needed, QSize available) {
    const auto grown = [](int now, int need, int room) {
        if (need <= now) return now;
        return room > 0 ? std::max(now, std::min(need, room)) : need;
    };
    return {grown(current.width(), needed.width(), available.width()),
            grown(current.height(), needed.height(), available.height())};
}

void QRBParametersPanel::fitPaneContent(QSize paneContent) {
    if (sizedOtherwise_) return;
    // The pane fills the container, below the toolbar.
    const QSize needed(paneContent.width(), paneContent.height() > 0 ? paneContent.height() + toolbar_->height() : 0);
    QSize available;
    if (const QScreen* shown = screen()) {
        // Room for the window manager's frame, which is not the window's own size.
        const QMargins frame(frameGeometry().left() - geometry().left(), geometry().top() - frameGeometry().top(),
                             frameGeometry().right() - geometry().right(),
                             frameGeometry().bottom() - geometry().bottom());
        available = shown->availableGeometry().size().shrunkBy(frame);
    }
    const QSize grown = grownSize(size(), needed, available);
    if (grown == size()) return;
    sizeSet_ = grown;
    resize(grown);
}

void QRBParametersPanel::resizeEvent(QResizeEvent* event) {
    if (event->size() != sizeSet_) sizedOtherwise_ = true;
    QWidget::resizeEvent(event);
}

void QRBParametersPanel::keyPressEvent(QKeyEvent* event) {
    // Escape cancels a cell's edit (the cell takes it first); here it does nothing at all.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QRBParametersPanel::closeEvent(QCloseEvent* event) {
    if (willClose_) willClose_();
    QWidget::closeEvent(event);
}

// ---- the controller ---------------------------------------------------------------------------

void QRBParametersController::registerPaneClass(PaneClass pane) {
    for (const PaneClass& known : registry())
        if (known.identifier == pane.identifier) return;
    registry().push_back(std::move(pane));
}

const std::vector<QRBParametersController::PaneClass>& QRBParametersController::paneClasses() { return registry(); }

std::optional<std::string> QRBParametersController::identifierForObject(const foundation::Object* object) {
    if (dynamic_cast<const QRBKeyComboEventSource*>(object)) return "KeyCombosViewController";
    if (dynamic_cast<const QRBScriptEventSource*>(object)) return "AppleScriptViewController";
    if (dynamic_cast<const QRBRouteEventSource*>(object)) return "QRBRoutesViewController";
    if (dynamic_cast<const QRBMIDITemplate*>(object)) return "QRBMIDICollectionsController";
    if (dynamic_cast<const QRBDelayEventSource*>(object)) return "QRBTimeEventsViewController";
    return std::nullopt;
}

std::string QRBParametersController::windowTitleForDocumentDisplayName(const std::optional<std::string>& name) {
    if (!name) return kTitle;
    return foundation::format(kTitleFormat, name->c_str());
}

QRBParametersController::QRBParametersController() : QRBParametersController(foundation::UserDefaults::standard()) {}

QRBParametersController::QRBParametersController(foundation::UserDefaults& defaults) : defaults_(defaults) {
    registerParametersPanes();
}

QRBParametersController::~QRBParametersController() {
    windowWillClose_ = nullptr;
    if (panel_) panel_->setWillClose(nullptr);
    // The pane goes before the window that holds it, while the controller it refers to lives.
    delete displayed_.data();
}

void QRBParametersController::setDocumentDisplayName(const std::optional<std::string>& name) {
    documentName_ = name;
    if (panel_) panel_->setWindowTitle(QString::fromStdString(windowTitleForDocumentDisplayName(name)));
}

QRBParametersPanel* QRBParametersController::window() {
    if (!panel_) {
        panel_ = std::make_unique<QRBParametersPanel>();
        panel_->setController(this);
        windowDidLoad();
    }
    return panel_.get();
}

void QRBParametersController::windowDidLoad() {
    panel_->setWindowTitle(QString::fromStdString(windowTitleForDocumentDisplayName(documentName_)));
    panel_->setWillClose([this] { windowWillClose(); });
    toolbarItems_ = new QActionGroup(panel_.get());
    toolbarItems_->setExclusive(true);
    for (const PaneClass& pane : paneClasses()) {
        QAction* item = panel_->toolbar()->addAction(QString::fromStdString(pane.title));
        item->setObjectName(QString::fromStdString(pane.identifier));
        item->setCheckable(true);
        toolbarItems_->addAction(item);
        const std::string identifier = pane.identifier;
        QObject::connect(item, &QAction::triggered, panel_.get(),
                         [this, identifier] { selectParametersToolbarItem(identifier); });
    }
    // The window has no menu bar of its own: Undo and Redo of the document's edits are its keys
    // here, as they are in the main window's Edit menu. A cell being edited keeps them for its text.
    struct UndoKey {
        const char* name;
        QKeySequence key;
        bool redo;
    };
    for (const UndoKey& entry : {UndoKey{"undo", QKeySequence(QKeySequence::Undo), false},
                                 UndoKey{"redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), true}}) {
        auto* action = new QAction(panel_.get());
        action->setObjectName(entry.name);
        action->setShortcut(entry.key);
        action->setShortcutContext(Qt::WindowShortcut);
        panel_->addAction(action);
        const bool redo = entry.redo;
        QObject::connect(action, &QAction::triggered, panel_.get(), [this, redo] {
            const QRBManagerPtr manager = oscManager();
            const std::shared_ptr<foundation::UndoManager> undo = manager ? manager->undoManager() : nullptr;
            if (!undo) return;
            if (redo && undo->canRedo())
                undo->redo();
            else if (!redo && undo->canUndo())
                undo->undo();
        });
    }
    setDisplayedControllerIdentifier(defaults_.stringForKey(kDisplayedIdentifierKey));
}

void QRBParametersController::showWindow() {
    QRBParametersPanel* panel = window();
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void QRBParametersController::close() {
    if (panel_ && panel_->isVisible()) panel_->close();
}

bool QRBParametersController::isWindowVisible() const { return panel_ && panel_->isVisible(); }

void QRBParametersController::windowWillClose() {
    if (displayed_) displayed_->windowWillClose();
    if (routeEditor_) routeEditor_->close();
    if (windowWillClose_) windowWillClose_();
}

void QRBParametersController::insertEventSource(const foundation::ObjectPtr& object) {
    if (!object) FND_INTERNAL_ERROR(kEditedObjectCannotBeNil);
    window();
    const std::optional<std::string> identifier = identifierForObject(object.get());
    setDisplayedControllerIdentifier(identifier);
    // An output whose pane is not built goes nowhere: another pane must not take it for its own.
    if (displayed_ && identifier == displayed_->identifier()) displayed_->insertEventSource(object);
}

void QRBParametersController::editEventSource(const foundation::ObjectPtr& object) {
    if (!object) FND_INTERNAL_ERROR(kEditedObjectCannotBeNil);
    window();
    const std::optional<std::string> identifier = identifierForObject(object.get());
    setDisplayedControllerIdentifier(identifier);
    // An output whose pane is not built goes nowhere: another pane must not take it for its own.
    if (displayed_ && identifier == displayed_->identifier()) displayed_->editEventSource(object);
}

void QRBParametersController::createMIDITemplateWithMessage(const QRBMIDIMessagePtr& message) {
    if (!message) return;
    window();
    setDisplayedControllerIdentifier(std::string(QRBMIDICollectionsController::kIdentifier));
    if (auto* pane = dynamic_cast<QRBMIDICollectionsController*>(displayed_.data()))
        pane->createMIDITemplateWithMessage(message);
}

void QRBParametersController::displayWiimote(const std::shared_ptr<QRBWiiRemote>& remote) {
    window();
    setDisplayedControllerIdentifier(std::string(kDefaultPaneIdentifier));
    if (auto* devices = dynamic_cast<QRBDevicesController*>(displayed_.data())) devices->displayWiimote(remote);
}

void QRBParametersController::selectParametersToolbarItem(const std::string& identifier) {
    setDisplayedControllerIdentifier(identifier);
}

ParametersViewController* QRBParametersController::newControllerOfClass(const std::string& identifier) {
    for (const PaneClass& pane : paneClasses())
        if (pane.identifier == identifier) return pane.make(*this);
    return nullptr;
}

void QRBParametersController::displayTabWithControllerClass(const std::string& identifier) {
    if (displayed_ && displayed_->identifier() == identifier) return;
    setDisplayedController(newControllerOfClass(identifier));
}

void QRBParametersController::setDisplayedController(ParametersViewController* pane) {
    if (pane == displayed_) return;
    window();
    if (ParametersViewController* old = displayed_.data()) {
        old->hide();
        // Later, so that a command of the old pane that led here finishes first.
        old->deleteLater();
    }
    displayed_ = pane;
    if (!pane) return;
    for (QAction* item : toolbarItems_->actions())
        item->setChecked(item->objectName().toStdString() == pane->identifier());
    defaults_.setObject(foundation::Value(pane->identifier()), kSelectedToolbarItemKey);
    QWidget* container = panel_->containerView();
    pane->setParent(container);
    if (!container->layout()) {
        auto* layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    container->layout()->addWidget(pane);
    pane->setGeometry(container->rect());
    pane->show();
    pane->setFocus(Qt::OtherFocusReason);
}

std::optional<std::string> QRBParametersController::displayedControllerIdentifier() const {
    if (!displayed_) return std::nullopt;
    return displayed_->identifier();
}

void QRBParametersController::setDisplayedControllerIdentifier(const std::optional<std::string>& identifier) {
    std::string wanted = identifier.value_or(kDefaultPaneIdentifier);
    auto known = [](const std::string& name) {
        for (const PaneClass& pane : paneClasses())
            if (pane.identifier == name) return true;
        return false;
    };
    if (!known(wanted)) wanted = kDefaultPaneIdentifier;
    if (!known(wanted) && !paneClasses().empty()) wanted = paneClasses().front().identifier;
    displayTabWithControllerClass(wanted);
    defaults_.setObject(foundation::Value(wanted), kDisplayedIdentifierKey);
}

foundation::Dictionary QRBParametersController::encodeRestorableState() const {
    foundation::Dictionary state;
    if (panel_) {
        const QRect frame = panel_->geometry();
        state[kFrameKey] =
            foundation::Value(foundation::format("%d %d %d %d", frame.x(), frame.y(), frame.width(), frame.height()));
    }
    return state;
}

void QRBParametersController::restoreState(const foundation::Dictionary&) {}

QRBRouteEditorController& QRBParametersController::routeEditor() {
    if (!routeEditor_) routeEditor_ = std::make_unique<QRBRouteEditorController>(defaults_);
    return *routeEditor_;
}

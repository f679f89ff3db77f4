#include "ui/plot/QRBLivePlotWindowController.h"

#include "core/mapping/QRBAction.h"
#include "core/osc/QRBArg.h"
#include "foundation/Format.h"
#include "foundation/UserDefaults.h"
#include "ui/plot/QRBLivePlotView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include <cstdio>
#include <utility>

namespace {
constexpr const char* kFrameKey = "QRBLivePlotFrame";
constexpr const char* kWindowLevelChanged = "QRBWindowLevelChanged";
constexpr const char* kLevelKey = "NSObject";
}  // namespace

// ---- the window --------------------------------------------------------------------------------

QRBLivePlotWindow::QRBLivePlotWindow(QRBLivePlotWindowController& controller)
    : QWidget(nullptr, Qt::Tool), controller_(controller), panel_(new QRBLivePlotPanel(this)) {
    setObjectName("livePlotWindow");
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel_);
    setMinimumSize(120, 60);
    resize(QRBLivePlotWindowController::kDefaultWidth, QRBLivePlotWindowController::kDefaultHeight);
    // Close closes the plot, as it closes any window that is not a document's.
    auto* closeAction = new QAction(this);
    closeAction->setObjectName("closePlot");
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    addAction(closeAction);
    QObject::connect(closeAction, &QAction::triggered, this, [this] { close(); });
}

void QRBLivePlotWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Space: controller_.keyDown(event->key()); return;
    default: QWidget::keyPressEvent(event);
    }
}

void QRBLivePlotWindow::mousePressEvent(QMouseEvent* event) {
    // A tool window is not made active by a click on its own (no window manager does it for one
    // without a title bar): without this the arrow keys would still go to the window before.
    activateWindow();
    QWidget::mousePressEvent(event);
}

void QRBLivePlotWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    controller_.windowWillClose();
}

void QRBLivePlotWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) controller_.windowDidBecomeKey();
    QWidget::changeEvent(event);
}

// ---- the controller ----------------------------------------------------------------------------

QRBLivePlotWindowController::QRBLivePlotWindowController() = default;

QRBLivePlotWindowController::~QRBLivePlotWindowController() {
    levelObserver_ = {};
    if (window_) {
        QRBLivePlotWindow* window = window_;
        window_ = nullptr;
        window->hide();
        // Later: this may run inside one of the window's own handlers.
        window->deleteLater();
    }
}

QRBLivePlotWindow* QRBLivePlotWindowController::window() {
    if (!window_) {
        window_ = new QRBLivePlotWindow(*this);
        // A frame from the document first, else where the last plot was.
        std::optional<QRect> frame;
        if (savedStringFrame_) frame = frameFromString(*savedStringFrame_);
        savedStringFrame_.reset();
        if (!frame)
            if (auto stored = foundation::UserDefaults::standard().stringForKey(kFrameAutosaveKey))
                frame = frameFromString(*stored);
        if (frame)
            window_->setGeometry(*frame);
        else
            placeBesideParent_ = true;
        placeClearOfOthers_ = true;
        if (auto action = action_.lock()) window_->setWindowTitle(QString::fromStdString(action->fullDisplayName()));
        if (parent_) applyWindowLevel(parent_->keepsWindowsOnTop());
        adoptParentActions();
        if (!guard_ && qGuiApp) {
            guard_ = std::make_unique<QObject>();
            QObject::connect(
                qGuiApp, &QGuiApplication::applicationStateChanged, guard_.get(),
                [this](Qt::ApplicationState state) { applicationStateChanged(state == Qt::ApplicationActive); });
        }
    }
    return window_;
}

QRect QRBLivePlotWindowController::frameBeside(const QRect& parent, const QRect& available, QSize size) {
    constexpr int kGap = 8;
    // Level with the top of the outline, below the parent's title bar and toolbar.
    constexpr int kBelowTop = 64;
    QRect frame(QPoint(parent.right() + 1 + kGap, parent.top() + kBelowTop), size);
    if (available.isValid() && frame.right() > available.right()) frame.moveRight(parent.right() - kGap);
    if (available.isValid()) {
        frame.moveBottom(std::min(frame.bottom(), available.bottom()));
        frame.moveTop(std::max(frame.top(), available.top()));
        frame.moveLeft(std::max(frame.left(), available.left()));
    }
    return frame;
}

QPoint QRBLivePlotWindowController::clearOf(const std::vector<QPoint>& taken, const QRect& frame,
                                            const QRect& available) {
    constexpr int kStep = 24;
    QRect placed = frame;
    // Bounded: past as many steps as there are plots one spot is free.
    for (size_t step = 0; step <= taken.size(); ++step) {
        const bool free = std::none_of(taken.begin(), taken.end(), [&](const QPoint& other) {
            return std::abs(other.x() - placed.x()) < kStep / 2 && std::abs(other.y() - placed.y()) < kStep / 2;
        });
        if (free) break;
        placed.translate(kStep, kStep);
        // Off the screen's bottom or right: start again from its top left corner.
        if (available.isValid() && (placed.bottom() > available.bottom() || placed.right() > available.right()))
            placed.moveTopLeft(available.topLeft());
    }
    return placed.topLeft();
}

void QRBLivePlotWindowController::adoptParentActions() {
    for (const QPointer<QAction>& action : adoptedActions_)
        if (action && window_) window_->removeAction(action);
    adoptedActions_.clear();
    if (!window_ || !parent_) return;
    // The parent's own actions: their keys then work wherever the plot is the active window.
    for (QAction* action : parent_->documentActions()) {
        if (!action) continue;
        window_->addAction(action);
        adoptedActions_.emplace_back(action);
    }
}

void QRBLivePlotWindowController::applicationStateChanged(bool active) {
    if (!window_) return;
    if (!active) {
        if (hidesOnDeactivate_ && window_->isVisible()) {
            hiddenByDeactivation_ = true;
            window_->hide();
        }
    } else if (hiddenByDeactivation_) {
        hiddenByDeactivation_ = false;
        if (action_.lock()) window_->show();
    }
}

bool QRBLivePlotWindowController::isWindowVisible() const { return window_ && window_->isVisible(); }

void QRBLivePlotWindowController::logDoubleValue(double value) {
    if (window_) window_->panel()->nextPlotValue(value);
}

void QRBLivePlotWindowController::setAction(const std::shared_ptr<QRBAction>& action) {
    // The old action may be this controller's only owner: letting it go must not free the
    // controller while it moves to the new action.
    const auto self = std::static_pointer_cast<QRBLivePlotController>(weak_from_this().lock());
    auto current = action_.lock();
    if (action != current) {
        if (current && current->logger().get() == this) current->setLogger(nullptr);
        action_ = action;
        if (action && self) action->setLogger(self);
    }
    if (!action) return;
    QRBLivePlotWindow* w = window();
    w->setWindowTitle(QString::fromStdString(action->fullDisplayName()));
    QRBLivePlotPanel* panel = w->panel();
    panel->clearPlotting();
    panel->setOrdinates(action->userOutputMin(), action->userOutputMax());
    if (const QRBArgPtr& value = action->argValue()) panel->nextPlotValue(value->doubleValue());
}

void QRBLivePlotWindowController::start() { showWindow(false); }

void QRBLivePlotWindowController::stop() {
    // The mapping was left: the window goes, the plot stays with its action for its return.
    hiddenByDeactivation_ = false;
    if (window_) window_->hide();
}

void QRBLivePlotWindowController::close() {
    if (window_ && window_->isVisible())
        window_->close();  // windowWillClose follows
    else
        windowWillClose();
}

QRBLivePlotControllerPtr QRBLivePlotWindowController::copy() const {
    auto copy = std::make_shared<QRBLivePlotWindowController>();
    copy->savedStringFrame_ = frameString();
    copy->setParentController(parent_);
    return copy;
}

void QRBLivePlotWindowController::setParentController(QRBLivePlotParent* parent) {
    if (parent == parent_) return;
    levelObserver_ = {};
    parent_ = parent;
    adoptParentActions();
    if (!parent) return;
    levelObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        kWindowLevelChanged, parent->windowLevelSender(), [this](const foundation::Notification& notification) {
            auto found = notification.userInfo.find(kLevelKey);
            const bool onTop = found != notification.userInfo.end() && found->second.boolValue().value_or(false);
            applyWindowLevel(onTop);
        });
    applyWindowLevel(parent->keepsWindowsOnTop());
}

void QRBLivePlotWindowController::applyWindowLevel(bool keepOnTop) {
    hidesOnDeactivate_ = !keepOnTop;
    if (!window_) return;
    const bool visible = window_->isVisible();
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, keepOnTop);
    if (visible) window_->show();
}

void QRBLivePlotWindowController::showWindow(bool animate) {
    QRBLivePlotWindow* w = window();
    QWidget* beside = parent_ ? parent_->parentWindow() : nullptr;
    if (placeBesideParent_ && beside) {
        placeBesideParent_ = false;
        const QScreen* screen = beside->screen();
        w->setGeometry(frameBeside(beside->frameGeometry(), screen ? screen->availableGeometry() : QRect(), w->size()));
    }
    if (std::exchange(placeClearOfOthers_, false)) {
        std::vector<QPoint> taken;
        for (QWidget* other : QApplication::topLevelWidgets())
            if (other != w && other->isVisible() && dynamic_cast<QRBLivePlotWindow*>(other))
                taken.push_back(other->frameGeometry().topLeft());
        const QScreen* screen = w->screen();
        w->move(clearOf(taken, w->frameGeometry(), screen ? screen->availableGeometry() : QRect()));
    }
    hiddenByDeactivation_ = false;
    if (animate) w->setWindowOpacity(1.0);
    w->show();
    w->raise();
}

void QRBLivePlotWindowController::windowWillClose() {
    if (closing_) return;
    closing_ = true;
    if (auto frame = frameString()) foundation::UserDefaults::standard().setString(*frame, kFrameAutosaveKey);
    // The controller may be held only by its action: it stays until the close is done.
    auto self = shared_from_this();
    levelObserver_ = {};
    parent_ = nullptr;
    adoptParentActions();
    hiddenByDeactivation_ = false;
    setAction(nullptr);
    if (window_) window_->hide();
    closing_ = false;
}

void QRBLivePlotWindowController::keyDown(int key) {
    if (key == Qt::Key_Space) {
        close();
        return;
    }
    if (!parent_) return;
    if (key == Qt::Key_Up)
        parent_->livePlotControllerWantsAdjacentSelection(*this, 0);
    else if (key == Qt::Key_Down)
        parent_->livePlotControllerWantsAdjacentSelection(*this, 1);
}

void QRBLivePlotWindowController::windowDidBecomeKey() {
    if (parent_) parent_->livePlotControllerDidBecomeKey(*this);
}

std::optional<std::string> QRBLivePlotWindowController::frameString() const {
    if (window_) {
        const QRect g = window_->geometry();
        return foundation::format("%d %d %d %d", g.x(), g.y(), g.width(), g.height());
    }
    return savedStringFrame_;
}

std::optional<QRect> QRBLivePlotWindowController::frameFromString(const std::string& text) {
    // Also the saved form of other desktops: "{{x, y}, {w, h}}" and "x y w h sx sy sw sh".
    std::string numbers;
    for (char c : text) numbers += (c == '{' || c == '}' || c == ',') ? ' ' : c;
    double x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(numbers.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) != 4) return std::nullopt;
    const auto fits = [](double v, double lo, double hi) { return v == v && v >= lo && v <= hi; };
    if (!fits(x, -100000, 100000) || !fits(y, -100000, 100000) || !fits(w, 60, 10000) || !fits(h, 40, 10000))
        return std::nullopt;
    return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
}

void QRBLivePlotWindowController::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    const auto frame = frameString();
    coder.encodeObject(frame ? foundation::Value(*frame) : foundation::Value(), kFrameKey);
    QRBLivePlotController::encodeWithCoder(coder);
}

void QRBLivePlotWindowController::initWithCoder(foundation::KeyedUnarchiver& coder) {
    QRBLivePlotController::initWithCoder(coder);
    savedStringFrame_ = coder.decodeString(kFrameKey);
}

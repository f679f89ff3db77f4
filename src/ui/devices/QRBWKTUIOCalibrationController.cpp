#include "ui/devices/QRBWKTUIOCalibrationController.h"

#include "controllers/QRBWiiRemote.h"
#include "foundation/Exception.h"
#include "ui/devices/QRBWKTUIOCalibrationLayout.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

namespace {

constexpr int kTargetSize = 64;

// Rings of the state's colour around a cross, on white: visible from afar on a projected surface,
// and the centre (where the IR source goes) is plain to see.
QPixmap drawBullsEye(const QColor& colour) {
    const qreal ratio = 2.0;
    QPixmap picture(int(kTargetSize * ratio), int(kTargetSize * ratio));
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(kTargetSize / 2.0, kTargetSize / 2.0);
    const qreal radii[] = {31, 24, 17, 10, 4};
    for (size_t i = 0; i < std::size(radii); ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(i % 2 == 0 ? colour : QColor(Qt::white));
        painter.drawEllipse(centre, radii[i], radii[i]);
    }
    painter.setPen(QPen(QColor(40, 40, 40), 1.0));
    painter.drawLine(QPointF(centre.x(), 0), QPointF(centre.x(), kTargetSize));
    painter.drawLine(QPointF(0, centre.y()), QPointF(kTargetSize, centre.y()));
    return picture;
}

}  // namespace

QPixmap QRBWKTUIOCalibrationController::imageForZoneState(unsigned zoneState) {
    // The name first: an unknown state is refused before anything is drawn.
    QRBCalibrationImageName(zoneState);
    QColor colour(150, 150, 150);  // not calibrated: grey
    if (zoneState == QRBWKTUIOCalibrationZoneStateCalibrating) colour = QColor(230, 130, 20);
    if (zoneState == QRBWKTUIOCalibrationZoneStateCalibrated) colour = QColor(40, 160, 60);
    return drawBullsEye(colour);
}

QRBWKTUIOCalibrationController::QRBWKTUIOCalibrationController(
    const std::vector<std::shared_ptr<QRBWiiRemote>>& devices, QWidget* parent)
    : QWidget(parent, Qt::Window), multi_(QRBWKTUIOMultiDeviceCalibrationHandler::handlerWithDevices(devices)) {
    windowDidLoad();
}

QRBWKTUIOCalibrationController::QRBWKTUIOCalibrationController(const std::shared_ptr<QRBWiiRemote>& device,
                                                               QWidget* parent)
    : QWidget(parent, Qt::Window), single_(QRBWKTUIOCalibrationHandler::handlerWithDevice(device)) {
    windowDidLoad();
}

QRBWKTUIOCalibrationController::~QRBWKTUIOCalibrationController() {
    handlerStateObservations_.clear();
    zoneStateObservation_.invalidate();
    currentZoneObservation_.invalidate();
    stateObservation_.invalidate();
}

void QRBWKTUIOCalibrationController::windowDidLoad() {
    setWindowTitle(kWindowTitle);
    // Above the document windows, as a panel the user works with.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(24, 24, 24, 24);
    // Rows and columns of each location: top left, bottom left, top right, bottom right.
    const int cells[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
    for (int location = 0; location < 4; ++location) {
        auto* image = new QLabel(this);
        image->setFixedSize(kTargetSize, kTargetSize);
        image->setObjectName(QString("target%1").arg(location + 1));
        targetImages_[location] = image;
        grid->addWidget(image, cells[location][0], cells[location][1]);
        image->setPixmap(imageForZoneState(QRBWKTUIOCalibrationZoneStateInitial));
        image->setProperty(kImageNameProperty,
                           QString::fromStdString(QRBCalibrationImageName(QRBWKTUIOCalibrationZoneStateInitial)));
    }
    // The middle: what to do, and the button.
    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    auto* hint = new QLabel(
        "Place and size this window over the area to use, then start.\n"
        "Hold the IR source on each target in turn, and take it away when the target turns green.",
        this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet("color: #555555;");
    middle->addWidget(hint);
    startCalibrationButton_ = new QPushButton(this);
    startCalibrationButton_->setObjectName("startCalibrationButton");
    startCalibrationButton_->setMinimumWidth(160);
    middle->addSpacing(8);
    middle->addWidget(startCalibrationButton_, 0, Qt::AlignCenter);
    // Which remotes dropped out of the calibration (not connected, or gone) while the others go
    // on: without it the user would wait for targets that one of them never turns green.
    noticeField_ = new QLabel(this);
    noticeField_->setObjectName("calibrationNoticeField");
    noticeField_->setAlignment(Qt::AlignCenter);
    noticeField_->setWordWrap(true);
    noticeField_->setStyleSheet("color: #B00020;");
    noticeField_->hide();
    middle->addSpacing(8);
    middle->addWidget(noticeField_);
    middle->addStretch(1);
    grid->addLayout(middle, 1, 1);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);
    connect(startCalibrationButton_, &QPushButton::clicked, this, [this] { startOrAbortCalibration(); });
    resize(800, 500);

    stateObservation_ = handlerObservable().addObserver(
        QRBWKTUIOCalibrationHandler::kStateKey, [this](const foundation::KeyValueChange&) { processStateChange(); },
        foundation::ObservingInitial);
    currentZoneObservation_ = handlerObservable().addObserver(
        QRBWKTUIOCalibrationHandler::kCurrentZoneKey,
        [this](const foundation::KeyValueChange&) { followCurrentZone(); }, foundation::ObservingInitial);
    for (const auto& handler : handlers())
        handlerStateObservations_.push_back(handler->addObserver(
            QRBWKTUIOCalibrationHandler::kStateKey, [this](const foundation::KeyValueChange&) { updateNotice(); }));
    updateZonesPositions();
}

std::vector<QRBWKTUIOCalibrationHandlerPtr> QRBWKTUIOCalibrationController::handlers() const {
    if (single_) return {single_};
    return multi_->handlers();
}

void QRBWKTUIOCalibrationController::updateNotice() {
    const auto text = QRBWKTUIOCalibrationHandler::lossStatusText(handlers());
    noticeField_->setText(text ? QString::fromStdString(*text) : QString());
    noticeField_->setVisible(text.has_value());
}

foundation::Observable& QRBWKTUIOCalibrationController::handlerObservable() const {
    if (single_) return *single_;
    return *multi_;
}

unsigned QRBWKTUIOCalibrationController::handlerState() const { return single_ ? single_->state() : multi_->state(); }

QRBWKTUIOCalibrationZonePtr QRBWKTUIOCalibrationController::currentZone() const {
    return single_ ? single_->currentZone() : multi_->currentZone();
}

QLabel* QRBWKTUIOCalibrationController::imageViewForLocation(uint64_t location) const {
    QLabel* imageView = location < 4 ? targetImages_[location] : nullptr;
    if (imageView == nullptr)
        foundation::raiseAssertion("Invalid parameter not satisfying: imageView != nil", __FILE__, __LINE__);
    return imageView;
}

void QRBWKTUIOCalibrationController::startOrAbortCalibration() {
    switch (handlerState()) {
    case QRBWKTUIOCalibrationHandlerStatePlaceWindow:
        // The targets are where the user sees them now.
        updateZonesPositions();
        single_ ? single_->startCalibration() : multi_->startCalibration();
        // A remote that went away since the window opened ends its share at once, named.
        single_ ? single_->abortIfNotConnected() : multi_->abortIfNotConnected();
        break;
    case QRBWKTUIOCalibrationHandlerStateCalibrating:
        single_ ? single_->abortCalibration() : multi_->abortCalibration();
        break;
    default: break;
    }
}

bool QRBWKTUIOCalibrationController::isRunningFullscreen() const { return windowState() & Qt::WindowFullScreen; }

void QRBWKTUIOCalibrationController::followCurrentZone() {
    zoneStateObservation_.invalidate();
    if (auto zone = currentZone())
        zoneStateObservation_ = zone->addObserver(
            QRBWKTUIOCalibrationZone::kStateKey,
            [this](const foundation::KeyValueChange&) { processCalibrationZoneStateChange(); },
            foundation::ObservingInitial);
}

void QRBWKTUIOCalibrationController::processStateChange() {
    updateStartOrAbortButton();
    const unsigned state = handlerState();
    if (state == QRBWKTUIOCalibrationHandlerStateCalibrating) {
        if (!isRunningFullscreen() && !(windowFlags() & Qt::FramelessWindowHint)) {
            // Changing the flags hides the window; it comes back where it was, without a frame.
            const QRect frame = geometry();
            const bool shown = isVisible();
            setWindowFlag(Qt::FramelessWindowHint, true);
            setGeometry(frame);
            if (shown) show();
        }
    } else if (state == QRBWKTUIOCalibrationHandlerStateAborted || state == QRBWKTUIOCalibrationHandlerStateFinished) {
        closeOrExitFullscreen();
    }
}

void QRBWKTUIOCalibrationController::updateStartOrAbortButton() {
    const unsigned state = handlerState();
    startCalibrationButton_->setText(QString::fromStdString(QRBCalibrationButtonTitle(state)));
    startCalibrationButton_->setEnabled(QRBCalibrationButtonEnabled(state));
}

void QRBWKTUIOCalibrationController::processCalibrationZoneStateChange() {
    auto zone = currentZone();
    if (!zone) return;
    QLabel* imageView = imageViewForLocation(zone->location());
    imageView->setPixmap(imageForZoneState(zone->state()));
    imageView->setProperty(kImageNameProperty, QString::fromStdString(QRBCalibrationImageName(zone->state())));
    if (handlerState() == QRBWKTUIOCalibrationHandlerStateCalibrating &&
        zone->state() == QRBWKTUIOCalibrationZoneStateCalibrated)
        single_ ? single_->continueCalibration() : multi_->continueCalibration();
}

void QRBWKTUIOCalibrationController::updateZonesPositions() {
    if (handlerState() != QRBWKTUIOCalibrationHandlerStatePlaceWindow) return;
    const QScreen* onScreen = screen();
    if (!onScreen) return;
    const QRect frame = onScreen->geometry();
    const QRBScreenFrame screenFrame{double(frame.x()), double(frame.y()), double(frame.width()),
                                     double(frame.height())};
    std::vector<QRBPoint> positions;
    for (uint64_t location = 0; location < 4; ++location) {
        const QLabel* imageView = imageViewForLocation(location);
        const QPointF centre = imageView->mapToGlobal(QPointF(imageView->width() / 2.0, imageView->height() / 2.0));
        const auto position = QRBTargetPositionOnScreen(centre.x(), centre.y(), screenFrame);
        if (!position) return;
        positions.push_back(*position);
    }
    if (positions == targetPositions_) return;
    targetPositions_ = positions;
    single_ ? single_->setPositionsOfTargets(positions) : multi_->setPositionsOfTargets(positions);
}

void QRBWKTUIOCalibrationController::closeOrExitFullscreen() {
    // Already closing (by hand): nothing to leave or close again.
    if (ended_) return;
    if (!isRunningFullscreen()) {
        close();
        return;
    }
    shouldCloseWindowAfterExitingFullscreen_ = true;
    showNormal();
}

void QRBWKTUIOCalibrationController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateZonesPositions();
}

void QRBWKTUIOCalibrationController::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    updateZonesPositions();
}

void QRBWKTUIOCalibrationController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateZonesPositions();
}

void QRBWKTUIOCalibrationController::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !isRunningFullscreen() &&
        shouldCloseWindowAfterExitingFullscreen_) {
        shouldCloseWindowAfterExitingFullscreen_ = false;
        // Leaving full screen shows the window again once the state changed: it closes after that.
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    }
}

void QRBWKTUIOCalibrationController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    windowWillClose();
}

void QRBWKTUIOCalibrationController::windowWillClose() {
    if (ended_) return;
    ended_ = true;
    // Closed by hand half way: the remotes stop calibrating instead of going on without a window.
    if (handlerState() == QRBWKTUIOCalibrationHandlerStateCalibrating)
        single_ ? single_->abortCalibration() : multi_->abortCalibration();
    if (delegate_) delegate_->calibrationControllerDidEnd(*this);
}

// ---- one window at a time

QRBWKTUIOCalibrationLauncher::~QRBWKTUIOCalibrationLauncher() {
    if (QRBWKTUIOCalibrationController* controller = controller_.data()) {
        controller->setDelegate(nullptr);
        controller->close();
        delete controller;
    }
}

QRBWKTUIOCalibrationController* QRBWKTUIOCalibrationLauncher::runTUIOCalibration(
    const std::vector<std::shared_ptr<QRBWiiRemote>>& devices) {
    if (QRBWKTUIOCalibrationController* open = controller_.data()) {
        open->raise();
        open->activateWindow();
        return open;
    }
    if (devices.empty()) return nullptr;
    auto* controller = new QRBWKTUIOCalibrationController(devices);
    controller->setDelegate(this);
    controller_ = controller;
    controller->show();
    controller->raise();
    controller->activateWindow();
    return controller;
}

void QRBWKTUIOCalibrationLauncher::calibrationControllerDidEnd(QRBWKTUIOCalibrationController& controller) {
    if (controller_.data() != &controller) return;
    controller_.clear();
    controller.setDelegate(nullptr);
    // It is still in its own close: it goes once that is over.
    controller.deleteLater();
    if (didEnd_) didEnd_();
}

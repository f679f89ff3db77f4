#include "ui/parameters/QRBDevicesController.h"

#include "document/QRBManager.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "ui/parameters/QRBMIDIDeviceViewController.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBSpaceNavigatorViewController.h"
#include "ui/parameters/QRBTUIODeviceViewController.h"
#include "ui/parameters/QRBWacomViewController.h"
#include "ui/parameters/QRBWiiRemoteController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <map>

// ---- the pictures of the device kinds -----------------------------------------------------------

QIcon QRBDeviceControllerInfo::imageNamed(const std::string& imageName) {
    struct Look {
        QColor colour;
        const char* glyph;
    };
    static const std::map<std::string, Look> looks = {
        {"device-midi", {QColor(196, 84, 60), "MIDI"}},     {"device-spacenavigator", {QColor(70, 110, 180), "3D"}},
        {"device-tuio", {QColor(60, 150, 120), "TUIO"}},    {"device-wacom", {QColor(110, 90, 160), "Pen"}},
        {"device-wiimote", {QColor(120, 120, 130), "Wii"}},
    };
    static std::map<std::string, QIcon> cache;
    if (auto found = cache.find(imageName); found != cache.end()) return found->second;
    const auto look = looks.find(imageName);
    if (look == looks.end()) return {};
    QPixmap picture(64, 64);
    picture.setDevicePixelRatio(2.0);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(0, 0, 0, 32);
    shade.setColorAt(0, look->second.colour.lighter(125));
    shade.setColorAt(1, look->second.colour.darker(110));
    painter.setPen(QPen(look->second.colour.darker(140), 1.0));
    painter.setBrush(shade);
    painter.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 7, 7);
    QFont font("DejaVu Sans");
    font.setBold(true);
    font.setPixelSize(std::string(look->second.glyph).size() > 3 ? 8 : 11);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, look->second.glyph);
    painter.end();
    QIcon icon(picture);
    cache.emplace(imageName, icon);
    return icon;
}

void QRBDeviceControllerInfo::setImageName(const std::string& imageName) { image = imageNamed(imageName); }

// ---- the pane -----------------------------------------------------------------------------------

QRBDevicesController::QRBDevicesController(QRBParametersController& parameters, QWidget* parent)
    : ParametersViewController(parameters, kIdentifier, parent) {
    struct Row {
        const char* name;
        const char* image;
        const char* controller;
    };
    for (const Row& row : {Row{"MIDI", "device-midi", QRBMIDIDeviceViewController::kIdentifier},
                           Row{"SpaceNavigator", "device-spacenavigator", QRBSpaceNavigatorViewController::kIdentifier},
                           Row{"TUIO", "device-tuio", QRBTUIODeviceViewController::kIdentifier},
                           Row{"Wacom Tablet", "device-wacom", QRBWacomViewController::kIdentifier},
                           Row{"Wiimote", "device-wiimote", QRBWiiRemoteController::kIdentifier}}) {
        QRBDeviceControllerInfo info;
        info.name = row.name;
        info.controller = row.controller;
        info.setImageName(row.image);
        deviceTypes_.push_back(std::move(info));
    }

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    deviceTypesView_ = new QListWidget(this);
    deviceTypesView_->setObjectName("deviceTypesView");
    deviceTypesView_->setIconSize(QSize(32, 32));
    deviceTypesView_->setSpacing(2);
    deviceTypesView_->setFixedWidth(170);
    deviceTypesView_->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const QRBDeviceControllerInfo& info : deviceTypes_)
        new QListWidgetItem(info.image, QString::fromStdString(info.name), deviceTypesView_);
    layout->addWidget(deviceTypesView_);
    containerView_ = new QWidget(this);
    containerView_->setObjectName("devicesContainerView");
    auto* container = new QVBoxLayout(containerView_);
    container->setContentsMargins(0, 0, 0, 0);
    placeholder_ = new QLabel(tr("Select a kind of device to edit its settings."), containerView_);
    placeholder_->setObjectName("devicesPlaceholder");
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setEnabled(false);
    container->addWidget(placeholder_);
    layout->addWidget(containerView_, 1);
    awakeFromNib();
}

QRBDevicesController::~QRBDevicesController() {
    awake_ = false;
    delete displayed_.data();
}

void QRBDevicesController::awakeFromNib() {
    // The kind shown last is selected again; none when none is saved or the list has no such kind.
    if (const std::optional<std::string> saved = defaults().stringForKey(kDisplayedIdentifierKey))
        for (size_t row = 0; row < deviceTypes_.size(); ++row)
            if (deviceTypes_[row].controller == *saved) setSelectionIndexes({row});
    connect(deviceTypesView_, &QListWidget::itemSelectionChanged, this, [this] { selectionDidChange(); });
    awake_ = true;
    selectionDidChange();
}

std::set<size_t> QRBDevicesController::selectionIndexes() const {
    std::set<size_t> rows;
    for (QListWidgetItem* item : deviceTypesView_->selectedItems())
        rows.insert(static_cast<size_t>(deviceTypesView_->row(item)));
    return rows;
}

void QRBDevicesController::setSelectionIndexes(const std::set<size_t>& indexes) {
    deviceTypesView_->clearSelection();
    for (size_t row : indexes)
        if (QListWidgetItem* item = deviceTypesView_->item(static_cast<int>(row))) item->setSelected(true);
}

void QRBDevicesController::selectionDidChange() {
    if (!awake_) return;
    const std::set<size_t> rows = selectionIndexes();
    if (rows.empty()) return;
    setDisplayedControllerIdentifier(deviceTypes_[*rows.rbegin()].controller);
}

std::shared_ptr<foundation::UndoManager> QRBDevicesController::undoManager() const {
    auto manager = oscManager();
    return manager ? manager->undoManager() : nullptr;
}

QRBDeviceViewController* QRBDevicesController::newControllerOfClass(const std::string& className) {
    const std::shared_ptr<QRBManager> manager = oscManager();
    QRBParametersController& parameters = parametersController();
    if (className == QRBMIDIDeviceViewController::kIdentifier) return new QRBMIDIDeviceViewController(manager);
    if (className == QRBSpaceNavigatorViewController::kIdentifier) return new QRBSpaceNavigatorViewController(manager);
    if (className == QRBTUIODeviceViewController::kIdentifier) return new QRBTUIODeviceViewController(manager);
    if (className == QRBWacomViewController::kIdentifier) {
        auto* panel = new QRBWacomViewController(manager);
        if (parameters.routingManagers()) panel->setRoutingManagers(parameters.routingManagers());
        return panel;
    }
    if (className == QRBWiiRemoteController::kIdentifier) {
        // The Wii panel needs the document's Wii remotes: a document without them shows nothing.
        if (!manager || !manager->wiiManager()) return nullptr;
        auto* panel = new QRBWiiRemoteController(manager);
        panel->setStatusBarController(parameters.statusBarController());
        return panel;
    }
    return nullptr;
}

void QRBDevicesController::setDisplayedController(QRBDeviceViewController* panel) {
    if (panel == displayed_) return;
    if (QRBDeviceViewController* old = displayed_.data()) {
        old->hide();
        // Later: the old panel may be the one whose action led here.
        old->deleteLater();
    }
    displayed_ = panel;
    placeholder_->setVisible(!panel);
    if (!panel) return;
    panel->setParent(containerView_);
    containerView_->layout()->addWidget(panel);
    panel->setGeometry(containerView_->rect());
    panel->show();
}

std::optional<std::string> QRBDevicesController::displayedControllerIdentifier() const {
    if (!displayed_) return std::nullopt;
    return displayed_->identifier();
}

void QRBDevicesController::setDisplayedControllerIdentifier(const std::optional<std::string>& className) {
    if (!className) return;
    QRBDeviceViewController* panel = newControllerOfClass(*className);
    setDisplayedController(panel);
    if (panel) defaults().setObject(foundation::Value(*className), kDisplayedIdentifierKey);
}

const QRBDeviceControllerInfo* QRBDevicesController::findControllerInfoWithIdentifier(
    const std::string& className) const {
    for (const QRBDeviceControllerInfo& info : deviceTypes_)
        if (info.controller == className) return &info;
    return nullptr;
}

void QRBDevicesController::displayWiimote(const std::shared_ptr<QRBWiiRemote>& remote) {
    auto* panel = dynamic_cast<QRBWiiRemoteController*>(newControllerOfClass(QRBWiiRemoteController::kIdentifier));
    if (!panel) return;
    setDisplayedController(panel);
    panel->selectWiimote(remote);
}

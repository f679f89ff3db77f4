#include "ui/app/QRBPrefsController.h"

#include "core/QRBPreferences.h"
#include "ui/kit/ModalPresenter.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <filesystem>

namespace {
using Kind = QRBPrefsController::Kind;
}

const std::vector<QRBPrefsController::Control>& QRBPrefsController::controls() {
    // The tablet's mouse-lock mode is chosen with its hot key in the devices pane, not here.
    static const std::vector<Control> list = {
        {"DefaultOSCPort", Kind::Integer, "Default OSC port:", 1024, 65535},
        {"DefaultMidiChannel", Kind::Integer, "Default MIDI channel:", 1, 16},
        {"OSCMessageDecimalFormatPrecision", Kind::Integer, "Decimals shown in messages:", 0, 9},
        {"DisplayGMHints", Kind::Boolean, "Show General MIDI controller names"},
        {"UseVorerira", Kind::Boolean, "Enable the sound engine features"},
        {"WiimoteSyncOnLaunch", Kind::Boolean, "Look for Wii remotes at launch"},
        {"RelaunchWiimoteDiscovery", Kind::Boolean, "Keep looking for Wii remotes"},
        {"ShouldAskForWiimoteFixture", Kind::Boolean, "Offer the Wii remote mappings for new remotes"},
        {"SpaceNavigatorConnectAtStartup", Kind::Boolean, "Connect the 3D mouse when routing starts"},
        {"UseWacomTablet", Kind::Boolean, "Use the pen tablet"},
        {"MouseTrackingSpeed", Kind::Real, "Mouse tracking speed:", 0, 20},
        {"DisableKeyRepeat", Kind::Boolean, "No key repeat for held keys"},
        {"HideAfterLaunch", Kind::Boolean, "Start minimised"},
        {"Use Effects", Kind::Boolean, "Animate the status line"},
        {"LogDomains", Kind::LogDomain, "Log MIDI notes"},
    };
    return list;
}

QRBPrefsController::QRBPrefsController()
    : QRBPrefsController(foundation::UserDefaults::standard(), QRBPreferences::sharedPreferences()) {}

QRBPrefsController::QRBPrefsController(foundation::UserDefaults& defaults, QRBPreferences& preferences)
    : QWidget(nullptr, Qt::Window), defaults_(defaults), preferences_(preferences) {
    setWindowTitle(kWindowTitle);
    setObjectName("Preferences");
    build();
    reloadControls();
}

QRBPrefsController::~QRBPrefsController() = default;

void QRBPrefsController::build() {
    auto* outer = new QVBoxLayout(this);
    auto* routing = new QGroupBox("Routing", this);
    auto* devices = new QGroupBox("Devices", this);
    auto* application = new QGroupBox("Application", this);
    auto* routingForm = new QFormLayout(routing);
    auto* devicesForm = new QFormLayout(devices);
    auto* applicationForm = new QFormLayout(application);

    for (const Control& control : controls()) {
        const std::string key = control.key;
        QFormLayout* form = routingForm;
        if (key.rfind("Wiimote", 0) == 0 || key == "RelaunchWiimoteDiscovery" || key == "ShouldAskForWiimoteFixture" ||
            key == "SpaceNavigatorConnectAtStartup" || key == "UseWacomTablet" || key == "MouseTrackingSpeed" ||
            key == "DisableKeyRepeat")
            form = devicesForm;
        else if (key == "HideAfterLaunch" || key == "Use Effects" || key == "LogDomains")
            form = applicationForm;

        QWidget* widget = nullptr;
        switch (control.kind) {
        case Kind::Boolean:
        case Kind::LogDomain: {
            auto* box = new QCheckBox(control.label);
            QObject::connect(box, &QCheckBox::toggled, this, [this, &control, box] { write(control, box); });
            form->addRow(box);
            widget = box;
            break;
        }
        case Kind::Integer: {
            auto* spin = new QSpinBox;
            spin->setRange(static_cast<int>(control.minimum), static_cast<int>(control.maximum));
            // Written when the number is finished, not at each digit typed (9, 90, 900 ...).
            spin->setKeyboardTracking(false);
            QObject::connect(spin, &QSpinBox::valueChanged, this, [this, &control, spin] { write(control, spin); });
            form->addRow(control.label, spin);
            widget = spin;
            break;
        }
        case Kind::Real: {
            auto* spin = new QDoubleSpinBox;
            spin->setRange(control.minimum, control.maximum);
            spin->setSingleStep(0.5);
            spin->setDecimals(1);
            spin->setKeyboardTracking(false);
            QObject::connect(spin, &QDoubleSpinBox::valueChanged, this,
                             [this, &control, spin] { write(control, spin); });
            form->addRow(control.label, spin);
            widget = spin;
            break;
        }
        }
        widget->setObjectName(control.key);
        widgets_.emplace_back(&control, widget);
        if (key == "UseVorerira") {
            // The map file names the sound engine's controllers.
            auto* row = new QHBoxLayout;
            globalMapField_ = new QLineEdit;
            globalMapField_->setReadOnly(true);
            globalMapField_->setPlaceholderText("No map file");
            auto* choose = new QPushButton("Choose…");
            choose->setObjectName("chooseGlobalMap");
            QObject::connect(choose, &QPushButton::clicked, this, [this] { chooseGlobalMap(); });
            row->addWidget(globalMapField_, 1);
            row->addWidget(choose);
            routingForm->addRow("Global map file:", row);
        }
    }
    installKernelExtensionButton_ = new QCheckBox("Virtual joystick service installed");
    installKernelExtensionButton_->setObjectName("installKernelExtensionButton");
    installKernelExtensionButton_->setVisible(false);
    // Only the user's click acts: showing the real state sets the box without acting.
    QObject::connect(installKernelExtensionButton_, &QCheckBox::clicked, this,
                     [this](bool on) { installKernelExtensionAction(on); });
    devicesForm->addRow(installKernelExtensionButton_);
    outer->addWidget(routing);
    outer->addWidget(devices);
    outer->addWidget(application);

    auto* buttons = new QHBoxLayout;
    auto* warnings = new QPushButton("Restore Warnings");
    warnings->setObjectName("resetWarnings");
    auto* defaultsButton = new QPushButton("Restore Defaults");
    defaultsButton->setObjectName("resetPreferences");
    QObject::connect(warnings, &QPushButton::clicked, this, [this] { resetWarnings(); });
    QObject::connect(defaultsButton, &QPushButton::clicked, this, [this] { resetPreferences(); });
    buttons->addWidget(warnings);
    buttons->addStretch(1);
    buttons->addWidget(defaultsButton);
    outer->addLayout(buttons);
}

void QRBPrefsController::setJoystickService(JoystickService service) {
    joystickService_ = std::move(service);
    installKernelExtensionButton_->setVisible(static_cast<bool>(joystickService_.isInstalled));
    setupKernelExtensionButton();
}

void QRBPrefsController::setupKernelExtensionButton() {
    if (!joystickService_.isInstalled) return;
    installKernelExtensionButton_->setChecked(joystickService_.isInstalled());
}

void QRBPrefsController::installKernelExtensionAction(bool on) {
    if (joystickService_.install) joystickService_.install(on);
    setupKernelExtensionButton();
}

void QRBPrefsController::showWindow() {
    reloadControls();
    show();
    raise();
    activateWindow();
}

void QRBPrefsController::reloadControls() {
    reloading_ = true;
    for (const auto& [control, widget] : widgets_) {
        const std::string key = control->key;
        switch (control->kind) {
        case Kind::Boolean: static_cast<QCheckBox*>(widget)->setChecked(defaults_.boolForKey(key)); break;
        case Kind::LogDomain: {
            bool on = false;
            if (auto domains = defaults_.dictionaryForKey(key)) {
                auto found = domains->find(kMIDINotesLogDomain);
                if (found != domains->end()) on = found->second.boolValue().value_or(false);
            }
            static_cast<QCheckBox*>(widget)->setChecked(on);
            break;
        }
        case Kind::Integer:
            static_cast<QSpinBox*>(widget)->setValue(static_cast<int>(defaults_.integerForKey(key)));
            break;
        case Kind::Real: static_cast<QDoubleSpinBox*>(widget)->setValue(defaults_.doubleForKey(key)); break;
        }
    }
    globalMapField_->setText(QString::fromStdString(preferences_.globalMapPath().value_or("")));
    setupKernelExtensionButton();
    reloading_ = false;
}

void QRBPrefsController::write(const Control& control, QWidget* widget) {
    if (reloading_) return;
    const std::string key = control.key;
    switch (control.kind) {
    case Kind::Boolean: {
        defaults_.setBool(static_cast<QCheckBox*>(widget)->isChecked(), key);
        break;
    }
    case Kind::LogDomain: {
        // Other entries of the dictionary stay as they are.
        foundation::Dictionary domains = defaults_.dictionaryForKey(key).value_or(foundation::Dictionary{});
        domains[kMIDINotesLogDomain] = foundation::Value(static_cast<QCheckBox*>(widget)->isChecked());
        defaults_.setObject(foundation::Value(std::move(domains)), key);
        break;
    }
    case Kind::Integer: defaults_.setInteger(static_cast<QSpinBox*>(widget)->value(), key); break;
    case Kind::Real: defaults_.setFloat(static_cast<float>(static_cast<QDoubleSpinBox*>(widget)->value()), key); break;
    }
}

QWidget* QRBPrefsController::controlForKey(const std::string& key) const {
    for (const auto& [control, widget] : widgets_)
        if (key == control->key) return widget;
    return nullptr;
}

void QRBPrefsController::chooseGlobalMap() {
    QFileDialog panel(this, "Choose the Global Map File");
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setNameFilter(QString("Map files (*.%1)").arg(kGlobalMapExtension));
    if (ui::ModalPresenter::current().runModal(panel) != QDialog::Accepted) return;
    const QStringList files = panel.selectedFiles();
    if (files.size() != 1) return;
    // A name typed into the dialog is not held to its filter: only a map file is taken.
    const std::filesystem::path path = files.front().toStdString();
    if (path.extension() != std::string(".") + kGlobalMapExtension) return;
    preferences_.setGlobalMapPath(path.string());
    globalMapField_->setText(files.front());
}

void QRBPrefsController::revertToInitialValues(foundation::UserDefaults& defaults,
                                               const foundation::Dictionary& initialValues) {
    for (const auto& [key, value] : initialValues) {
        if (value.isNull())
            defaults.removeObjectForKey(key);
        else
            defaults.setObject(value, key);
    }
}

void QRBPrefsController::resetPreferences() {
    revertToInitialValues(defaults_, foundation::UserDefaultsController::shared().initialValues());
    reloadControls();
    inform(kFactorySettingsRestored);
}

void QRBPrefsController::resetWarnings() {
    preferences_.resetWarnings();
    inform(kWarningsRestored);
}

void QRBPrefsController::inform(const char* text) {
    QMessageBox alert(QMessageBox::Information, kWindowTitle, text, QMessageBox::Ok, this);
    ui::ModalPresenter::current().runModal(alert);
}

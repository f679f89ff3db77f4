#include "controllers/QRBHIDManager.h"

#include "controllers/QRBHIDEventSource.h"
#include "controllers/devices/DeviceLayers.h"
#include "foundation/Log.h"

#include <mutex>
#include <optional>

namespace {

struct Shared {
    std::mutex mutex;
    // Set once the first use has tried: the manager, or none for good.
    std::optional<std::shared_ptr<QRBHIDManager>> instance;
};

Shared& shared() {
    static Shared s;
    return s;
}

foundation::Value group(const char* title, std::initializer_list<std::pair<int32_t, std::string>> entries) {
    foundation::Array outputs;
    for (const auto& [type, name] : entries)
        outputs.emplace_back(QRBEventSourcePtr(QRBHIDManager::hidEventSourceWithType(type, name)));
    foundation::Dictionary dict;
    dict[title] = foundation::Value(std::move(outputs));
    return foundation::Value(std::move(dict));
}

std::string buttonName(int n, bool analog) { return "Button-" + std::to_string(n) + (analog ? " (Analog)" : ""); }

}  // namespace

std::shared_ptr<QRBHIDManager> QRBHIDManager::sharedInstance() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.instance) {
        auto manager = std::make_shared<QRBHIDManager>(Key{});
        manager->open();
        s.instance = manager->isOpened() ? manager : nullptr;
    }
    return *s.instance;
}

void QRBHIDManager::releaseSharedInstance() {
    std::shared_ptr<QRBHIDManager> manager;
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        if (s.instance) manager = *s.instance;
        s.instance.reset();
    }
    if (manager) manager->close();
}

void QRBHIDManager::terminateSharedInstance() {
    std::shared_ptr<QRBHIDManager> manager;
    {
        Shared& s = shared();
        std::lock_guard lock(s.mutex);
        if (s.instance) manager = *s.instance;
    }
    if (manager) manager->applicationWillTerminate();
}

QRBHIDManager::QRBHIDManager(Key) : driver_(devices::DeviceLayers::current().joysticks) {
    const foundation::Value separator(QRBEventSource::menuSeparatorMarker());
    foundation::Array buttonOutputs, analogOutputs;
    for (int32_t type = 0; type < QRBHIDEventSource::kFirstAnalogButton; ++type)
        buttonOutputs.emplace_back(QRBEventSourcePtr(hidEventSourceWithType(type, buttonName(type + 1, false))));
    for (int32_t type = QRBHIDEventSource::kFirstAnalogButton; type <= QRBHIDEventSource::kLastAnalogButton; ++type)
        analogOutputs.emplace_back(QRBEventSourcePtr(hidEventSourceWithType(type, buttonName(type + 1, true))));
    foundation::Dictionary buttonGroup, analogGroup;
    buttonGroup["Buttons"] = foundation::Value(std::move(buttonOutputs));
    analogGroup["Analog Buttons"] = foundation::Value(std::move(analogOutputs));
    eventSources_ = foundation::Value(foundation::Array{
        group("Axes", {{100, "Joystick-1 X"}, {101, "Joystick-1 Y"}, {102, "Joystick-2 X"}, {103, "Joystick-2 Y"}}),
        separator, foundation::Value(std::move(buttonGroup)), separator, foundation::Value(std::move(analogGroup))});
}

QRBHIDManager::~QRBHIDManager() {
    if (opened_) {
        foundation::log(
            "Warning: deallocating QRBHIDManager with HID driver still opened!  Will attempt to close the driver.");
        close();
    }
}

std::shared_ptr<QRBHIDEventSource> QRBHIDManager::hidEventSourceWithType(int32_t type, const std::string& name) {
    auto source = std::make_shared<QRBHIDEventSource>();
    source->setName(name);
    source->setHidTokenType(type);
    return source;
}

void QRBHIDManager::open() {
    if (opened_) return;
    bool failed = false;
    const devices::JoystickDriver::Lookup lookup = driver_->findJoysticks();
    if (lookup.error != 0) {
        foundation::logf("IOServiceGetMatchingServices returned 0x%08x", static_cast<unsigned>(lookup.error));
        failed = true;
    } else {
        for (const auto& service : lookup.services)
            if (auto element = QRBHIDElement::initWithIOService(service)) hidElements_.push_back(std::move(element));
    }
    if (hidElements_.empty()) {
        // The driver is started once per process; when it comes up, its joysticks are looked
        // for again.
        if (driverStartAttempted_) return;
        driverStartAttempted_ = true;
        const std::string problem = driver_->startDriver(kDriverStartTimeout);
        if (!problem.empty()) {
            foundation::logf("The virtual joysticks are not available: %s", problem.c_str());
            return;
        }
        open();
        return;
    }
    opened_ = !failed;
}

void QRBHIDManager::close() {
    if (!opened_) return;
    hidElements_.clear();
    opened_ = false;
}

std::shared_ptr<QRBHIDElement> QRBHIDManager::elementWithID(uint8_t driverID) {
    if (driverID < hidElements_.size()) return hidElements_[driverID];
    // Every value of a mapping on a channel without a joystick comes here: summarised, not a
    // line each.
    foundation::LogKind kind("QRBHIDManager.elementWithID", driverID);
    foundation::logf("Error: joystick driver id out of bounds: %i", static_cast<int>(driverID));
    return nullptr;
}

void QRBHIDManager::setButton(int32_t index, bool pressed, uint8_t driverID) {
    if (!opened_) return;
    if (auto element = elementWithID(driverID)) element->setButton(index, pressed);
}

void QRBHIDManager::setAnalogButton(int32_t index, double pression, uint8_t driverID) {
    if (!opened_) return;
    if (auto element = elementWithID(driverID)) element->setAnalogButton(index, pression);
}

void QRBHIDManager::setJoystick(int32_t type, double value, uint8_t driverID) {
    if (!opened_) return;
    if (auto element = elementWithID(driverID)) element->setJoystick(type, value);
}

void QRBHIDManager::applicationWillTerminate() {
    if (!opened_) return;
    // Every joystick found, not only the first two: a button left held on another would stay
    // pressed for every program reading it.
    for (size_t id = 0; id < hidElements_.size(); ++id) {
        const auto driverID = static_cast<uint8_t>(id);
        for (int32_t button = 0; button < QRBHIDEventSource::kFirstAnalogButton; ++button)
            setButton(button, false, driverID);
        for (int32_t analog = QRBHIDEventSource::kFirstAnalogButton; analog <= QRBHIDEventSource::kLastAnalogButton;
             ++analog)
            setAnalogButton(analog, 0, driverID);
        for (int32_t axis = QRBHIDEventSource::kFirstAxis; axis <= QRBHIDEventSource::kLastAxis; ++axis)
            setJoystick(axis, 0.5, driverID);
    }
    // The driver may hold some of these back while the joysticks answer earlier commands.
    driver_->flush(kDriverFlushTimeout);
    close();
}

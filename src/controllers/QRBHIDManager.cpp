#include "controllers/QRBHIDManager.h"

#include "controllers/QRBHIDEventSource.h"
#include "controllers/devices/DeviceLayers.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"

#include <mutex>
#include <optional>
#include <thread>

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
        s.instance = manager;
    }
    // One whose opening failed stays none.
    const auto& manager = *s.instance;
    return manager && !manager->failed_ ? manager : nullptr;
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
    if (opened_ || opening_) return;
    opening_ = true;
    lookUp();
}

void QRBHIDManager::lookUp() {
    // The driver is started once per process, and only when nothing holds its place; when it
    // comes up, its joysticks are looked for again.
    const bool mayStart = !driverStartAttempted_;
    if (!driver_->waitsForAnotherProcess()) {
        finishOpening(driver_->discover(mayStart, kDriverStartTimeout));
        return;
    }
    // The service may take its time to answer, or to start: routing goes on meanwhile.
    std::thread([driver = driver_, self = weak_from_this(), mayStart] {
        auto discovery =
            std::make_shared<devices::JoystickDriver::Discovery>(driver->discover(mayStart, kDriverStartTimeout));
        foundation::RunLoop::main().post([self, discovery] {
            if (const auto manager = self.lock()) manager->finishOpening(std::move(*discovery));
        });
    }).detach();
}

void QRBHIDManager::finishOpening(devices::JoystickDriver::Discovery discovery) {
    // Closed meanwhile: what was found is not wanted any more.
    if (!opening_) return;
    if (discovery.startAttempted) driverStartAttempted_ = true;
    bool failed = false;
    std::vector<std::shared_ptr<QRBHIDElement>> found;
    for (size_t i = 0; i < discovery.attempts.size(); ++i) {
        const auto& attempt = discovery.attempts[i];
        failed = attempt.error != 0;
        if (failed)
            foundation::logf("IOServiceGetMatchingServices returned 0x%08x", static_cast<unsigned>(attempt.error));
        for (const auto& joystick : attempt.joysticks)
            if (auto element = QRBHIDElement::initWithIOService(joystick.service, joystick.joystickID))
                found.push_back(std::move(element));
        if (i == 0 && discovery.startAttempted && !discovery.startProblem.empty())
            foundation::logf("The virtual joysticks are not available: %s", discovery.startProblem.c_str());
    }
    if (discovery.silent && found.empty() && !failed) {
        // Late is not missing: what waits keeps waiting, and the driver is asked again.
        if (!silenceSaid_) foundation::log(kSilentDriverLine);
        silenceSaid_ = true;
        foundation::RunLoop::main().performAfter(kLookupRetryInterval, this, [self = weak_from_this()] {
            if (const auto manager = self.lock(); manager && manager->opening_) manager->lookUp();
        });
        return;
    }
    opening_ = false;
    hidElements_ = std::move(found);
    opened_ = !failed && !hidElements_.empty();
    failed_ = !opened_;
    std::vector<Waiting> waiting;
    waiting.swap(waiting_);
    if (!opened_) return;
    for (const Waiting& w : waiting) {
        if (w.type >= QRBHIDEventSource::kFirstAxis)
            setJoystick(w.type, w.value, w.driverID);
        else if (w.type >= QRBHIDEventSource::kFirstAnalogButton)
            setAnalogButton(w.type, w.value, w.driverID);
        else
            setButton(w.type, w.value != 0, w.driverID);
    }
}

void QRBHIDManager::remember(uint8_t driverID, int32_t type, double value) {
    // The later value of a control takes the place of the earlier one, in its place.
    for (Waiting& w : waiting_)
        if (w.driverID == driverID && w.type == type) {
            w.value = value;
            return;
        }
    waiting_.push_back({driverID, type, value});
}

void QRBHIDManager::close() {
    opening_ = false;
    foundation::RunLoop::main().cancelPerforms(this);
    waiting_.clear();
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
    if (opening_) return remember(driverID, index, pressed ? 1 : 0);
    if (!opened_) return;
    if (auto element = elementWithID(driverID)) element->setButton(index, pressed);
}

void QRBHIDManager::setAnalogButton(int32_t index, double pression, uint8_t driverID) {
    if (opening_) return remember(driverID, index, pression);
    if (!opened_) return;
    if (auto element = elementWithID(driverID)) element->setAnalogButton(index, pression);
}

void QRBHIDManager::setJoystick(int32_t type, double value, uint8_t driverID) {
    if (opening_) return remember(driverID, type, value);
    if (!opened_) return;
    if (auto element = elementWithID(driverID)) element->setJoystick(type, value);
}

void QRBHIDManager::applicationWillTerminate() {
    // Still looking: this run has not touched the joysticks, and what waits is not wanted now.
    if (!opened_) return close();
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

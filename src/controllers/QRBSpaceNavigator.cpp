#include "controllers/QRBSpaceNavigator.h"

#include "controllers/devices/DeviceLayers.h"
#include "core/osc/QRBTransport.h"
#include "foundation/Format.h"
#include "foundation/Log.h"

namespace {
constexpr const char* kNoDeviceFound = "No Space Navigator device found";
constexpr const char* kClientName = "Quorbital";
constexpr const char* kSendFailed = "Error occurred while sending the SpaceNavigator bundle.";
}  // namespace

bool QRBSpaceNavigator::driversAvailable() { return devices::DeviceLayers::current().spaceMouse->available(); }

QRBSpaceNavigator* QRBSpaceNavigator::sharedInstance() {
    if (!driversAvailable()) return nullptr;
    static QRBSpaceNavigator shared;
    return &shared;
}

QRBSpaceNavigator::~QRBSpaceNavigator() {
    if (clientID_ != 0) endRegistration();
    setTargetURL(std::nullopt);
}

void QRBSpaceNavigator::setTargetURL(const std::optional<std::string>& url) {
    targetURL_ = url;
    if (address_) lo_address_free(address_);
    address_ = url ? QRBNewLoAddressFromURL(*url) : nullptr;
}

bool QRBSpaceNavigator::isConnectedToURL(const std::string& url) const { return targetURL_ == url && address_; }

void QRBSpaceNavigator::start() {
    if (!targetURL_) return;
    // Another document's registration ends before this one's begins.
    if (clientID_ != 0) endRegistration();
    driver_ = devices::DeviceLayers::current().spaceMouse;
    driver_->setStateHandler([this](const devices::SpaceMouseState& state) { deviceState(state); });
    clientID_ = driver_->registerClient(kClientName);
    if (clientID_ == 0) {
        driver_->removeStateHandler();
        setTargetURL(std::nullopt);
        return;
    }
    if (driver_->deviceID(clientID_) == 0) {
        foundation::log(kNoDeviceFound);
        stop();
    }
}

void QRBSpaceNavigator::stop() {
    if (clientID_ == 0) return;
    endRegistration();
    setTargetURL(std::nullopt);
}

void QRBSpaceNavigator::endRegistration() {
    driver_->unregisterClient(clientID_);
    driver_->removeStateHandler();
    clientID_ = 0;
}

int QRBSpaceNavigator::slotForDevice(uint16_t address) {
    const auto key = static_cast<int16_t>(address);
    for (size_t i = 0; i < deviceSlots_.size(); ++i)
        if (deviceSlots_[i] == key) return static_cast<int>(i + 1);
    for (size_t i = 0; i < deviceSlots_.size(); ++i)
        if (deviceSlots_[i] == 0) {
            deviceSlots_[i] = key;
            return static_cast<int>(i + 1);
        }
    return 0;
}

void QRBSpaceNavigator::deviceState(const devices::SpaceMouseState& state) {
    if (!isConfigured() || clientID_ == 0 || state.client != clientID_) return;
    const int slot = slotForDevice(state.address);
    auto axis = [&](size_t i) { return static_cast<float>(state.axis[i] / 500.0 + 0.5); };
    // The addresses outlive the bundle's send, whether or not liblo copies them.
    std::array<std::string, 4> paths;
    size_t next = 0;
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    if (!bundle) return;
    auto add = [&](const char* format, std::initializer_list<float> values) {
        lo_message message = lo_message_new();
        if (!message) return;
        for (float v : values) lo_message_add_float(message, v);
        paths[next] = foundation::format(format, slot);
        if (lo_bundle_add_message(bundle, paths[next++].c_str(), message) != 0) lo_message_free(message);
    };
    add("/sp/%i/trans/xyz", {axis(0), axis(1), axis(2)});
    add("/sp/%i/rot/xyz", {axis(3), axis(4), axis(5)});
    add("/sp/%i/button/1", {(state.buttons & 1u) ? 1.0f : 0.0f});
    add("/sp/%i/button/2", {(state.buttons & 2u) ? 1.0f : 0.0f});
    sendBundle(bundle);
    lo_bundle_free_recursive(bundle);
}

void QRBSpaceNavigator::sendBundle(lo_bundle bundle) {
    if (!address_) return;
    if (lo_send_bundle(address_, bundle) == -1) foundation::log(kSendFailed);
}

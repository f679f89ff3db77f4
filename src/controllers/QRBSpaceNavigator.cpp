#include "controllers/QRBSpaceNavigator.h"

#include "controllers/devices/DeviceLayers.h"
#include "core/osc/QRBTransport.h"
#include "foundation/Log.h"

#include <cstdio>

namespace {
constexpr const char* kNoDeviceFound = "No Space Navigator device found";
constexpr const char* kSendFailed = "Error occurred while sending the SpaceNavigator bundle.";
constexpr const char* kClientName = "Quorbital";

// -250 → 0, 0 → 0.5, 250 → 1, unclamped beyond: computed in double, sent as float.
float scaledAxis(int16_t value) { return static_cast<float>(static_cast<double>(value) / 500.0 + 0.5); }

// Slots are process-wide: a device keeps its addresses when documents change.
QRBSpaceMouseSlots& processSlots() {
    static QRBSpaceMouseSlots slots;
    return slots;
}
}  // namespace

int QRBSpaceMouseSlots::slotForAddress(uint16_t address) {
    for (size_t i = 0; i < addresses_.size(); ++i)
        if (addresses_[i] == address) return static_cast<int>(i + 1);
    for (size_t i = 0; i < addresses_.size(); ++i) {
        if (addresses_[i] == 0) {
            addresses_[i] = address;
            return static_cast<int>(i + 1);
        }
    }
    return 0;
}

bool QRBSpaceNavigator::driversAvailable() { return devices::DeviceLayers::current().spaceMouse->available(); }

QRBSpaceNavigator* QRBSpaceNavigator::sharedInstance() {
    // Said once, and again only after the daemon was there in between or its state changed: a
    // document asks at every start of routing. A daemon that has not answered yet is not called
    // absent.
    static const char* told = nullptr;
    if (!driversAvailable()) {
        const char* text =
            devices::DeviceLayers::current().spaceMouse->stillAsking() ? kDriversNotAnsweringYet : kDriversNotAvailable;
        if (told != text) foundation::log(text);
        told = text;
        return nullptr;
    }
    told = nullptr;
    static QRBSpaceNavigator shared;
    return &shared;
}

QRBSpaceNavigator::~QRBSpaceNavigator() { setTargetURL(std::nullopt); }

void QRBSpaceNavigator::setTargetURL(const std::optional<std::string>& url) {
    targetURL_ = url;
    if (address_) lo_address_free(address_);
    address_ = url ? QRBNewLoAddressFromURL(*url) : nullptr;
}

bool QRBSpaceNavigator::isConnectedToURL(const std::string& url) const { return targetURL_ == url && address_; }

void QRBSpaceNavigator::start() {
    if (!targetURL_) return;
    driver_ = devices::DeviceLayers::current().spaceMouse;
    driver_->setStateHandler([this](const devices::SpaceMouseState& state) { handleState(state); });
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

void QRBSpaceNavigator::connectTo(const std::string& url) {
    stop();
    setTargetURL(url);
    start();
}

void QRBSpaceNavigator::stop() {
    if (clientID_ == 0) return;
    driver_->unregisterClient(clientID_);
    driver_->removeStateHandler();
    clientID_ = 0;
    setTargetURL(std::nullopt);
}

void QRBSpaceNavigator::handleState(const devices::SpaceMouseState& state) {
    if (!isConfigured() || clientID_ == 0 || state.client != clientID_) return;
    const int slot = processSlots().slotForAddress(state.address);
    char trans[32], rot[32], button1[32], button2[32];
    std::snprintf(trans, sizeof trans, "/sp/%i/trans/xyz", slot);
    std::snprintf(rot, sizeof rot, "/sp/%i/rot/xyz", slot);
    std::snprintf(button1, sizeof button1, "/sp/%i/button/1", slot);
    std::snprintf(button2, sizeof button2, "/sp/%i/button/2", slot);

    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message message = lo_message_new();
    for (int axis = 0; axis < 3; ++axis) lo_message_add_float(message, scaledAxis(state.axis[axis]));
    lo_bundle_add_message(bundle, trans, message);
    message = lo_message_new();
    for (int axis = 3; axis < 6; ++axis) lo_message_add_float(message, scaledAxis(state.axis[axis]));
    lo_bundle_add_message(bundle, rot, message);
    message = lo_message_new();
    lo_message_add_float(message, (state.buttons & 1u) ? 1.0f : 0.0f);
    lo_bundle_add_message(bundle, button1, message);
    message = lo_message_new();
    lo_message_add_float(message, (state.buttons & 2u) ? 1.0f : 0.0f);
    lo_bundle_add_message(bundle, button2, message);
    sendBundle(bundle);
    lo_bundle_free_recursive(bundle);
}

void QRBSpaceNavigator::sendBundle(lo_bundle bundle) {
    if (!address_) return;
    if (lo_send_bundle(address_, bundle) == -1) foundation::log(kSendFailed);
}

#include "controllers/QRBHIDEventSource.h"

#include "controllers/QRBHIDManager.h"
#include "core/mapping/QRBAction.h"
#include "core/mapping/QRBTrigger.h"
#include "core/osc/QRBArg.h"

#include <typeinfo>

QRB_DEFINE_EVENT_SOURCE_CLASS(QRBHIDEventSource)

namespace {

constexpr const char* kHIDTypeKey = "QRBHIDType";

bool isButton(int32_t type) { return type >= 0 && type < QRBHIDEventSource::kFirstAnalogButton; }
bool isAnalogButton(int32_t type) {
    return type >= QRBHIDEventSource::kFirstAnalogButton && type <= QRBHIDEventSource::kLastAnalogButton;
}
bool isAxis(int32_t type) { return type >= QRBHIDEventSource::kFirstAxis && type <= QRBHIDEventSource::kLastAxis; }

}  // namespace

foundation::Value QRBHIDEventSource::classProposedEventSourcesCollection(const QRBAction*) {
    const auto manager = QRBHIDManager::sharedInstance();
    return manager ? manager->eventSources() : foundation::Value();
}

void QRBHIDEventSource::attach(QRBAction& action) {
    QRBEventSource::attach(action);
    const auto& trigger = action.trigger();
    if (!trigger) return;
    if (isButton(hidTokenType_))
        trigger->setMode(QRBTrigger::kEither);
    else if (isAnalogButton(hidTokenType_) || isAxis(hidTokenType_))
        trigger->setMode(QRBTrigger::kAlways);
}

QRBAcceptResult QRBHIDEventSource::acceptAction(QRBAction& action) {
    const auto manager = QRBHIDManager::sharedInstance();
    if (!manager) return QRBAcceptResult::Done;
    // The channel is kept within 1 to 4; a value outside the 8 bits cannot reach a joystick.
    const auto driverID = static_cast<uint8_t>(action.channel() - 1);
    const double value = action.argValue() ? action.argValue()->doubleValue() : 0.0;
    if (isButton(hidTokenType_))
        manager->setButton(hidTokenType_, QRBTrigger::isArgValueAboveThreshold(action), driverID);
    else if (isAnalogButton(hidTokenType_))
        manager->setAnalogButton(hidTokenType_, value, driverID);
    else if (isAxis(hidTokenType_))
        manager->setJoystick(hidTokenType_, value, driverID);
    return QRBAcceptResult::Done;
}

bool QRBHIDEventSource::isEqualToEventSource(const QRBEventSource& other) const {
    if (&other == this) return true;
    if (typeid(other) != typeid(*this)) return false;
    return static_cast<const QRBHIDEventSource&>(other).hidTokenType_ == hidTokenType_;
}

void QRBHIDEventSource::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    QRBEventSource::encodeWithCoder(coder);
    coder.encodeInt32(hidTokenType_, kHIDTypeKey);
}

void QRBHIDEventSource::initWithCoder(foundation::KeyedUnarchiver& coder) {
    QRBEventSource::initWithCoder(coder);
    // An unknown type from a damaged document is kept and drives nothing.
    hidTokenType_ = coder.decodeInt32(kHIDTypeKey);
}

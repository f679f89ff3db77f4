#include "platform/LogindSleepNotifier.h"

#include "controllers/QRBWiiRemoteManager.h"
#include "foundation/NotificationCenter.h"
#include "platform/SystemBus.h"

#include <dbus/dbus.h>

namespace platform {

namespace {

constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kPrepareForSleep = "PrepareForSleep";

class BusSleepNotifier final : public LogindSleepNotifier {
public:
    BusSleepNotifier() : bus_(SystemBus::shared()) {
        subscription_ = bus_->subscribe(
            "type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForSleep'", kManagerInterface,
            kPrepareForSleep, "Sleep and wake", [](DBusMessage* message, SystemBus::Calls& calls) {
                dbus_bool_t sleeping = false;
                if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID)) return;
                calls.toMain([sleeping] {
                    foundation::NotificationCenter::defaultCenter().post(
                        sleeping ? QRBWiiRemoteManager::kWillSleepNotification
                                 : QRBWiiRemoteManager::kDidWakeNotification);
                });
            });
    }
    ~BusSleepNotifier() override { bus_->unsubscribe(subscription_); }

private:
    std::shared_ptr<SystemBus> bus_;
    uint64_t subscription_ = 0;
};

}  // namespace

std::unique_ptr<LogindSleepNotifier> LogindSleepNotifier::start() { return std::make_unique<BusSleepNotifier>(); }

}  // namespace platform

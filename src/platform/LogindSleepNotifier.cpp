#include "platform/LogindSleepNotifier.h"

#include "controllers/QRBWiiRemoteManager.h"
#include "foundation/NotificationCenter.h"
#include "platform/SystemBus.h"

#include <dbus/dbus.h>

#include <atomic>
#include <memory>

namespace platform {

namespace {

// What logind said last, which the bus thread overwrites. Only the latest state matters (a remote
// is let go before a sleep and looked for after a wake), so a burst of signals, whoever floods the
// bus with them, is at most one delivery waiting on the main loop at a time, of the state the
// burst ended in, however long the burst.
struct Latest {
    std::atomic<bool> sleeping{false};
    // A delivery is posted and has not taken `sleeping` yet: the bus thread posts no other.
    std::atomic<bool> posted{false};
};

class BusSleepNotifier final : public LogindSleepNotifier {
public:
    BusSleepNotifier() : bus_(SystemBus::shared()) {
        auto latest = std::make_shared<Latest>();
        subscription_ = bus_->subscribe(
            {"org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", {}}, "Sleep and wake",
            [latest](DBusMessage* message, SystemBus::Calls& calls) {
                dbus_bool_t sleeping = false;
                if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID)) return;
                latest->sleeping = sleeping != 0;
                if (latest->posted.exchange(true)) return;
                calls.toMain([latest] {
                    // Cleared before the state is read: a state written after the read posts anew.
                    latest->posted = false;
                    foundation::NotificationCenter::defaultCenter().post(
                        latest->sleeping ? QRBWiiRemoteManager::kWillSleepNotification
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

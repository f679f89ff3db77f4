#include "platform/wii/LinuxWiiRemoteBackend.h"

#include "foundation/Log.h"
#include "foundation/PartyQueue.h"
#include "foundation/RunLoop.h"
#include "platform/SystemBus.h"
#include "platform/wii/WiiEventConversion.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <libudev.h>
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <xwiimote.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

using devices::WiiEvent;

constexpr const char* kWiimoteDriver = "wiimote";
constexpr const char* kBluez = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
// Remotes and balance boards name themselves so when found.
constexpr const char* kRemoteNamePrefix = "Nintendo RVL-";
// A pairing that finds nothing ends by itself, as a user would expect of the red button.
constexpr double kDiscoveryDuration = 20.0;
// Each call to BlueZ, on the bus thread: a BlueZ that does not answer by then is taken for one that
// is not working.
constexpr int kDBusTimeoutMs = 1000;
// What a discovery that failed to start reports: an input/output error.
constexpr int kDiscoveryFailed = EIO;

// Runs `fn` from the main run loop unless the object owning `alive` has gone by then: what BlueZ
// answered and signalled waits in one queue, taken a share a turn.
void later(const std::shared_ptr<bool>& alive, std::function<void()> fn) {
    // Never destroyed: the bus thread may hand over answers until the process ends.
    static auto* queue = new foundation::PartyCalls(foundation::RunLoop::main(), "BlueZ");
    queue->push([weak = std::weak_ptr<bool>(alive), fn = std::move(fn)] {
        if (auto a = weak.lock(); a && *a) fn();
    });
}

// ---- pairing through BlueZ ------------------------------------------------------------------------

class DBusMessageRef {
public:
    explicit DBusMessageRef(DBusMessage* message = nullptr) : message_(message) {}
    ~DBusMessageRef() {
        if (message_) dbus_message_unref(message_);
    }
    DBusMessageRef(const DBusMessageRef&) = delete;
    DBusMessageRef& operator=(const DBusMessageRef&) = delete;
    DBusMessage* get() const { return message_; }
    explicit operator bool() const { return message_ != nullptr; }

private:
    DBusMessage* message_;
};

// The value of a variant iterator as a string or boolean, when it is one.
bool variantBool(DBusMessageIter* variant, bool* value) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(variant, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) return false;
    dbus_bool_t b = false;
    dbus_message_iter_get_basic(&inner, &b);
    *value = b;
    return true;
}

bool variantString(DBusMessageIter* variant, std::string* value) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(variant, &inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING) return false;
    const char* s = nullptr;
    dbus_message_iter_get_basic(&inner, &s);
    *value = s ? s : "";
    return true;
}

// Walks an a{sa{sv}} of interfaces and their properties; `visit` gets each interface's name and
// an iterator over its a{sv}.
void forEachInterface(DBusMessageIter* interfaces,
                      const std::function<void(const std::string&, DBusMessageIter*)>& visit) {
    if (dbus_message_iter_get_arg_type(interfaces) != DBUS_TYPE_ARRAY) return;
    DBusMessageIter entry;
    dbus_message_iter_recurse(interfaces, &entry);
    while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter pair;
        dbus_message_iter_recurse(&entry, &pair);
        if (dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_STRING) {
            const char* name = nullptr;
            dbus_message_iter_get_basic(&pair, &name);
            if (dbus_message_iter_next(&pair)) visit(name ? name : "", &pair);
        }
        dbus_message_iter_next(&entry);
    }
}

// Finds one property of an a{sv}.
bool findProperty(DBusMessageIter* properties, const char* wanted, DBusMessageIter* variant) {
    if (dbus_message_iter_get_arg_type(properties) != DBUS_TYPE_ARRAY) return false;
    DBusMessageIter entry;
    dbus_message_iter_recurse(properties, &entry);
    while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter pair;
        dbus_message_iter_recurse(&entry, &pair);
        const char* name = nullptr;
        if (dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_STRING) {
            dbus_message_iter_get_basic(&pair, &name);
            if (name && std::strcmp(name, wanted) == 0 && dbus_message_iter_next(&pair) &&
                dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_VARIANT) {
                *variant = pair;
                return true;
            }
        }
        dbus_message_iter_next(&entry);
    }
    return false;
}

// What the bus thread keeps of one discovery, touched by its jobs only, one after the other.
struct BusSide {
    std::string adapter;
    // StartDiscovery was answered and no StopDiscovery sent since.
    bool discovering = false;
};

// Runs `fn` on the main run loop, from the bus thread, unless the object owning `alive` has gone
// by then.
void onMain(SystemBus::Calls& calls, const std::weak_ptr<bool>& alive, std::function<void()> fn) {
    calls.toMain([alive, fn = std::move(fn)] {
        if (auto a = alive.lock(); a && *a) fn();
    });
}

// Sends a call to BlueZ and waits for its answer at most kDBusTimeoutMs, on the bus thread. A
// failure is logged, unless `missing` is given and the failure is BlueZ not being on the bus or
// not answering in time (which set `*missing` or `*silent`).
DBusMessage* callBluez(SystemBus::Calls& calls, DBusMessage* call, bool* missing = nullptr, bool* silent = nullptr) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = calls.call(call, kDBusTimeoutMs, &error);
    if (!reply && missing &&
        (dbus_error_has_name(&error, DBUS_ERROR_SERVICE_UNKNOWN) ||
         dbus_error_has_name(&error, DBUS_ERROR_NAME_HAS_NO_OWNER))) {
        *missing = true;
    } else if (!reply && silent &&
               (dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) || dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT) ||
                dbus_error_has_name(&error, DBUS_ERROR_TIMED_OUT))) {
        *silent = true;
    } else if (!reply && calls.connection()) {
        calls.log(std::string("Wiimote pairing: ") +
                  (dbus_message_get_member(call) ? dbus_message_get_member(call) : "") + ": " +
                  (error.message ? error.message : "no reply"));
    }
    dbus_error_free(&error);
    return reply;
}

bool callAdapter(SystemBus::Calls& calls, const std::string& adapter, const char* method) {
    if (adapter.empty()) return false;
    DBusMessageRef call(dbus_message_new_method_call(kBluez, adapter.c_str(), kAdapterInterface, method));
    if (!call) return false;
    DBusMessageRef reply(callBluez(calls, call.get()));
    return static_cast<bool>(reply);
}

// Why a discovery has no adapter, as far as it knows.
enum class NoAdapter {
    Asking,        // BlueZ has not answered yet
    NoBus,         // there is no system bus
    BluezMissing,  // nobody owns BlueZ's name
    BluezSilent,   // BlueZ did not answer in time
    NoneFound,     // BlueZ answered, and has no adapter
};

// The first adapter BlueZ knows, as its managed objects tell it; or why there is none.
struct AdapterAnswer {
    std::string path;
    bool powered = false;
    NoAdapter why = NoAdapter::NoneFound;
};

AdapterAnswer findAdapter(SystemBus::Calls& calls) {
    AdapterAnswer answer;
    if (!calls.connection()) {
        answer.why = NoAdapter::NoBus;
        return answer;
    }
    DBusMessageRef call(
        dbus_message_new_method_call(kBluez, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"));
    if (!call) return answer;
    bool missing = false, silent = false;
    DBusMessageRef reply(callBluez(calls, call.get(), &missing, &silent));
    if (missing) answer.why = NoAdapter::BluezMissing;
    if (silent) answer.why = NoAdapter::BluezSilent;
    DBusMessageIter objects;
    if (!reply || !dbus_message_iter_init(reply.get(), &objects) ||
        dbus_message_iter_get_arg_type(&objects) != DBUS_TYPE_ARRAY)
        return answer;
    DBusMessageIter entry;
    dbus_message_iter_recurse(&objects, &entry);
    while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter pair;
        dbus_message_iter_recurse(&entry, &pair);
        const char* path = nullptr;
        if (dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_OBJECT_PATH) {
            dbus_message_iter_get_basic(&pair, &path);
            bool adapter = false, powered = false;
            if (dbus_message_iter_next(&pair))
                forEachInterface(&pair, [&](const std::string& name, DBusMessageIter* properties) {
                    if (name != kAdapterInterface) return;
                    adapter = true;
                    DBusMessageIter variant;
                    if (findProperty(properties, "Powered", &variant)) variantBool(&variant, &powered);
                });
            if (adapter && path) {
                answer.path = path;
                answer.powered = powered;
                return answer;
            }
        }
        dbus_message_iter_next(&entry);
    }
    return answer;
}

// A pairing reset: the remotes this adapter paired before and that are not connected now are
// forgotten, so that the discovery finds them again and pairs them anew instead of trying a
// pairing the remote no longer holds.
void forgetPairedRemotes(SystemBus::Calls& calls, const std::string& adapter) {
    DBusMessageRef call(
        dbus_message_new_method_call(kBluez, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"));
    if (!call || adapter.empty()) return;
    DBusMessageRef reply(callBluez(calls, call.get()));
    DBusMessageIter objects;
    if (!reply || !dbus_message_iter_init(reply.get(), &objects) ||
        dbus_message_iter_get_arg_type(&objects) != DBUS_TYPE_ARRAY)
        return;
    std::vector<std::string> forget;
    DBusMessageIter entry;
    dbus_message_iter_recurse(&objects, &entry);
    while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter pair;
        dbus_message_iter_recurse(&entry, &pair);
        const char* path = nullptr;
        if (dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_OBJECT_PATH) {
            dbus_message_iter_get_basic(&pair, &path);
            bool remote = false, paired = false, connected = false;
            std::string owner;
            if (path && dbus_message_iter_next(&pair))
                forEachInterface(&pair, [&](const std::string& name, DBusMessageIter* properties) {
                    if (name != kDeviceInterface) return;
                    DBusMessageIter variant;
                    std::string deviceName;
                    if (findProperty(properties, "Name", &variant) && variantString(&variant, &deviceName))
                        remote = deviceName.rfind(kRemoteNamePrefix, 0) == 0;
                    if (findProperty(properties, "Paired", &variant)) variantBool(&variant, &paired);
                    if (findProperty(properties, "Connected", &variant)) variantBool(&variant, &connected);
                    DBusMessageIter adapterVariant;
                    if (findProperty(properties, "Adapter", &adapterVariant)) {
                        DBusMessageIter inner;
                        dbus_message_iter_recurse(&adapterVariant, &inner);
                        const char* object = nullptr;
                        if (dbus_message_iter_get_arg_type(&inner) == DBUS_TYPE_OBJECT_PATH)
                            dbus_message_iter_get_basic(&inner, &object);
                        owner = object ? object : "";
                    }
                });
            if (remote && paired && !connected && owner == adapter) forget.emplace_back(path);
        }
        dbus_message_iter_next(&entry);
    }
    for (const std::string& device : forget) {
        DBusMessageRef remove(dbus_message_new_method_call(kBluez, adapter.c_str(), kAdapterInterface, "RemoveDevice"));
        if (!remove) continue;
        const char* object = device.c_str();
        dbus_message_append_args(remove.get(), DBUS_TYPE_OBJECT_PATH, &object, DBUS_TYPE_INVALID);
        DBusMessageRef removed(callBluez(calls, remove.get()));
        calls.log("Wiimote pairing reset: " + device + (removed ? " forgotten" : " kept"));
    }
}

// An adapter in an a{sa{sv}} of interfaces: whether there is one, and whether it is on.
bool adapterIn(DBusMessageIter* interfaces, bool* powered) {
    bool adapter = false;
    forEachInterface(interfaces, [&](const std::string& name, DBusMessageIter* properties) {
        if (name != kAdapterInterface) return;
        adapter = true;
        DBusMessageIter variant;
        if (findProperty(properties, "Powered", &variant)) variantBool(&variant, powered);
    });
    return adapter;
}

// Whether an `as` of interface names holds the adapter's.
bool namesAdapter(DBusMessageIter* names) {
    if (dbus_message_iter_get_arg_type(names) != DBUS_TYPE_ARRAY) return false;
    DBusMessageIter name;
    dbus_message_iter_recurse(names, &name);
    for (; dbus_message_iter_get_arg_type(&name) == DBUS_TYPE_STRING; dbus_message_iter_next(&name)) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&name, &text);
        if (text && std::strcmp(text, kAdapterInterface) == 0) return true;
    }
    return false;
}

// What the pairing says there is instead of an adapter; none where BlueZ has none.
std::optional<std::string> noAdapterText(NoAdapter why) {
    switch (why) {
    case NoAdapter::Asking: return "The Bluetooth service (BlueZ) has not answered yet.";
    case NoAdapter::NoBus: return "There is no system bus to reach the Bluetooth service (BlueZ) on.";
    case NoAdapter::BluezMissing: return "The Bluetooth service (BlueZ) is not running.";
    case NoAdapter::BluezSilent: return "The Bluetooth service (BlueZ) does not answer.";
    case NoAdapter::NoneFound: break;
    }
    return std::nullopt;
}

// Pairing through BlueZ. Every call to BlueZ is a job of the bus thread, with its time-out there:
// a discovery is made, asked and let go at once, also while BlueZ or the bus daemon does not
// answer. The discovery follows BlueZ on the bus thread: who owns its name (a BlueZ that starts
// later, or restarts, is asked for its adapter when it comes; one that goes takes its adapter
// with it), the adapters it adds and removes (one plugged in later is taken) and whether the
// adapter is on. A BlueZ that does not answer is asked again every kAskAgainSeconds. Until an
// adapter is known a pairing cannot start, and the pairing says why there is none.
class BluezDiscovery final : public devices::WiiDiscovery {
public:
    static constexpr double kAskAgainSeconds = 2.0;

    explicit BluezDiscovery(Callbacks callbacks) : bus_(SystemBus::shared()), callbacks_(std::move(callbacks)) {
        std::weak_ptr<bool> alive = alive_;
        std::shared_ptr<BusSide> side = side_;
        // Remotes found while pairing are asked to connect; the kernel's driver takes them from
        // there. An adapter that comes while there is none is taken.
        interfacesAdded_ =
            bus_->subscribe({kBluez, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded", {}}, "Wiimote pairing",
                            [this, alive, side](DBusMessage* message, SystemBus::Calls& calls) {
                                std::string path = addedRemote(message);
                                if (!path.empty()) {
                                    onMain(calls, alive, [this, path] { remoteFound(path); });
                                    return;
                                }
                                DBusMessageIter it;
                                const char* object = nullptr;
                                if (!side->adapter.empty() || !dbus_message_iter_init(message, &it) ||
                                    dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_OBJECT_PATH)
                                    return;
                                dbus_message_iter_get_basic(&it, &object);
                                AdapterAnswer answer;
                                if (!object || !dbus_message_iter_next(&it) || !adapterIn(&it, &answer.powered)) return;
                                answer.path = object;
                                side->adapter = answer.path;
                                onMain(calls, alive, [this, answer] { adapterAnswered(answer); });
                            });
        // The adapter went (unplugged): another one BlueZ has is taken, if any.
        interfacesRemoved_ = bus_->subscribe(
            {kBluez, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", {}}, "Wiimote pairing",
            [this, alive, side](DBusMessage* message, SystemBus::Calls& calls) {
                DBusMessageIter it;
                const char* object = nullptr;
                if (side->adapter.empty() || !dbus_message_iter_init(message, &it) ||
                    dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_OBJECT_PATH)
                    return;
                dbus_message_iter_get_basic(&it, &object);
                if (!object || side->adapter != object || !dbus_message_iter_next(&it) || !namesAdapter(&it)) return;
                side->discovering = false;
                ask(this, calls, side, alive);
            });
        // The adapter turned on or off.
        adapterChanged_ = bus_->subscribe(
            {kBluez, "org.freedesktop.DBus.Properties", "PropertiesChanged", "arg0='org.bluez.Adapter1'"},
            "Wiimote pairing", [this, alive](DBusMessage* message, SystemBus::Calls& calls) {
                DBusMessageIter it, variant;
                bool powered = false;
                const char* path = dbus_message_get_path(message);
                if (!path || !dbus_message_iter_init(message, &it) || !dbus_message_iter_next(&it) ||
                    !findProperty(&it, "Powered", &variant) || !variantBool(&variant, &powered))
                    return;
                onMain(calls, alive, [this, adapter = std::string(path), powered] {
                    if (adapter == adapter_) powered_ = powered;
                });
            });
        // BlueZ came, went or was replaced (also: the bus came back, or went): its adapter is asked
        // for anew. A BlueZ that has just started may add its adapters after this answer; they
        // come as InterfacesAdded.
        owner_ = bus_->followOwner(kBluez, "Wiimote pairing",
                                   [this, alive, side](const std::string& owner, SystemBus::Calls& calls) {
                                       side->discovering = false;
                                       if (!owner.empty()) {
                                           ask(this, calls, side, alive);
                                           return;
                                       }
                                       side->adapter.clear();
                                       AdapterAnswer answer;
                                       answer.why = calls.connection() ? NoAdapter::BluezMissing : NoAdapter::NoBus;
                                       onMain(calls, alive, [this, answer] { adapterAnswered(answer); });
                                   });
        // Where there is no bus, no owner is told: said here.
        bus_->perform([this, alive](SystemBus::Calls& calls) {
            if (calls.connection()) return;
            AdapterAnswer answer;
            answer.why = NoAdapter::NoBus;
            onMain(calls, alive, [this, answer] { adapterAnswered(answer); });
        });
    }

    ~BluezDiscovery() override {
        *alive_ = false;
        if (timer_) timer_->invalidate();
        if (askAgain_) askAgain_->invalidate();
        for (uint64_t id : {interfacesAdded_, interfacesRemoved_, adapterChanged_, owner_}) bus_->unsubscribe(id);
        // A pairing under way (or still starting) ends with the document.
        if (attempts_ > 0) bus_->perform(stopJob());
    }

    bool hasAdapter() const override { return !adapter_.empty(); }
    bool canStart() const override { return !adapter_.empty() && powered_; }
    std::optional<std::string> noAdapterReason() const override {
        return adapter_.empty() ? noAdapterText(why_) : std::nullopt;
    }

    void start(bool resetPairing) override {
        if (running_) return;
        running_ = true;
        resetting_ = resetPairing;
        const uint64_t attempt = ++attempts_;
        std::weak_ptr<bool> alive = alive_;
        bus_->perform([this, alive, side = side_, resetPairing, attempt](SystemBus::Calls& calls) {
            if (resetPairing) forgetPairedRemotes(calls, side->adapter);
            const bool started = callAdapter(calls, side->adapter, "StartDiscovery");
            side->discovering = side->discovering || started;
            onMain(calls, alive, [this, attempt, started] { startAnswered(attempt, started); });
        });
    }

    void stop() override {
        if (!running_) return;
        running_ = false;
        if (timer_) timer_->invalidate();
        timer_.reset();
        bus_->perform(stopJob());
        later(alive_, [this] {
            if (callbacks_.stopped) callbacks_.stopped(0);
            if (callbacks_.runningChanged) callbacks_.runningChanged(false);
        });
    }

    bool isRunning() const override { return running_; }
    bool pairingReset() const override { return running_ && resetting_; }

private:
    // On the bus thread: BlueZ's first adapter, for the main thread (`self` is reached there
    // only, while `alive` holds).
    static void ask(BluezDiscovery* self, SystemBus::Calls& calls, const std::shared_ptr<BusSide>& side,
                    const std::weak_ptr<bool>& alive) {
        AdapterAnswer answer = findAdapter(calls);
        side->adapter = answer.path;
        onMain(calls, alive, [self, answer] { self->adapterAnswered(answer); });
    }

    SystemBus::Job stopJob() const {
        return [side = side_](SystemBus::Calls& calls) {
            if (!side->discovering) return;
            side->discovering = false;
            callAdapter(calls, side->adapter, "StopDiscovery");
        };
    }

    void adapterAnswered(const AdapterAnswer& answer) {
        const std::string had = adapter_;
        adapter_ = answer.path;
        powered_ = answer.powered;
        why_ = answer.why;
        // A pairing on an adapter that went (or a BlueZ that went) has ended with it.
        if (running_ && adapter_ != had) {
            running_ = false;
            if (timer_) timer_->invalidate();
            timer_.reset();
            if (callbacks_.stopped) callbacks_.stopped(kDiscoveryFailed);
            if (callbacks_.runningChanged) callbacks_.runningChanged(false);
        }
        if (askAgain_) askAgain_->invalidate();
        askAgain_.reset();
        if (adapter_.empty() && why_ == NoAdapter::BluezSilent) {
            std::weak_ptr<bool> alive = alive_;
            askAgain_ = foundation::RunLoop::main().scheduleTimer(
                kAskAgainSeconds, false, foundation::RunLoopMode::Common, [this, alive](foundation::Timer&) {
                    bus_->perform([this, alive, side = side_](SystemBus::Calls& calls) {
                        // Unless BlueZ answered meanwhile.
                        if (side->adapter.empty()) ask(this, calls, side, alive);
                    });
                });
        }
        // Each change said once. A machine without Bluetooth is no fault: said as what it means
        // for the remotes. Without a system bus at all the bus has said so. An adapter is said only
        // where its absence was.
        constexpr const char* kCanPair = "Wii remotes can be paired: BlueZ has an adapter.";
        std::string line;
        if (!adapter_.empty())
            line = kCanPair;
        else if (why_ == NoAdapter::BluezMissing)
            line = "Wii remotes cannot be paired: the Bluetooth service (BlueZ) is not running.";
        else if (why_ == NoAdapter::BluezSilent)
            line = "Wii remotes cannot be paired: the Bluetooth service (BlueZ) does not answer.";
        else if (why_ == NoAdapter::NoneFound)
            line = "Wii remotes cannot be paired: no Bluetooth adapter was found.";
        if (line.empty() || line == saidLine_) return;
        if (line != kCanPair || !saidLine_.empty()) foundation::log(line);
        saidLine_ = line;
    }

    void startAnswered(uint64_t attempt, bool started) {
        // A pairing stopped (or started again) before BlueZ answered has been told already.
        if (attempt != attempts_ || !running_) return;
        if (!started) {
            running_ = false;
            if (callbacks_.stopped) callbacks_.stopped(kDiscoveryFailed);
            return;
        }
        if (callbacks_.runningChanged) callbacks_.runningChanged(true);
        timer_ = foundation::RunLoop::main().scheduleTimer(kDiscoveryDuration, false, foundation::RunLoopMode::Common,
                                                           [this](foundation::Timer&) { stop(); });
    }

    // The object path of a remote in an InterfacesAdded signal; empty for anything else.
    static std::string addedRemote(DBusMessage* message) {
        DBusMessageIter it;
        if (!dbus_message_iter_init(message, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_OBJECT_PATH)
            return {};
        const char* path = nullptr;
        dbus_message_iter_get_basic(&it, &path);
        if (!path || !dbus_message_iter_next(&it)) return {};
        bool remote = false;
        forEachInterface(&it, [&](const std::string& name, DBusMessageIter* properties) {
            DBusMessageIter variant;
            std::string deviceName;
            if (name == kDeviceInterface && findProperty(properties, "Name", &variant) &&
                variantString(&variant, &deviceName))
                remote = deviceName.rfind(kRemoteNamePrefix, 0) == 0;
        });
        return remote ? path : std::string();
    }

    void remoteFound(const std::string& path) {
        if (!running_) return;
        // A pairing reset pairs the remote anew; otherwise it is only connected.
        bus_->perform([path, pair = resetting_](SystemBus::Calls& calls) {
            DBusMessageRef call(
                dbus_message_new_method_call(kBluez, path.c_str(), kDeviceInterface, pair ? "Pair" : "Connect"));
            if (call) calls.send(call.get());
        });
    }

    std::shared_ptr<SystemBus> bus_;
    Callbacks callbacks_;
    std::shared_ptr<BusSide> side_ = std::make_shared<BusSide>();
    // As BlueZ last told it; empty until it answered, and then why_ says why.
    std::string adapter_;
    NoAdapter why_ = NoAdapter::Asking;
    // What the log said of the adapter last.
    std::string saidLine_;
    bool powered_ = false;
    bool running_ = false;
    bool resetting_ = false;
    // Pairings started: an answer to an earlier one is not taken for the current one's.
    uint64_t attempts_ = 0;
    uint64_t interfacesAdded_ = 0;
    uint64_t interfacesRemoved_ = 0;
    uint64_t adapterChanged_ = 0;
    uint64_t owner_ = 0;
    std::shared_ptr<foundation::Timer> timer_;
    std::shared_ptr<foundation::Timer> askAgain_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- remotes coming and going (udev) ------------------------------------------------------------

class LinuxWiiHIDDevice final : public devices::WiiHIDDevice {
public:
    LinuxWiiHIDDevice(std::string syspath, std::string address)
        : syspath_(std::move(syspath)), address_(std::move(address)) {}
    std::string serialNumber() const override { return address_; }
    // The driver keeps the Bluetooth link; the connection closing its interfaces lets the remote go.
    void close() override {}
    const std::string& syspath() const { return syspath_; }

private:
    std::string syspath_;
    std::string address_;
};

bool isWiimote(udev_device* device) {
    const char* driver = udev_device_get_driver(device);
    return driver && std::strcmp(driver, kWiimoteDriver) == 0;
}

std::string addressOf(udev_device* device) {
    const char* unique = udev_device_get_property_value(device, "HID_UNIQ");
    return unique ? unique : "";
}

class UdevHIDManager final : public devices::WiiHIDManager {
public:
    explicit UdevHIDManager(Callbacks callbacks) : callbacks_(std::move(callbacks)), udev_(udev_new()) {}
    ~UdevHIDManager() override {
        *alive_ = false;
        close();
        if (udev_) udev_unref(udev_);
    }

    void open() override {
        if (opened_ || !udev_) return;
        opened_ = true;
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ && udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hid", nullptr) >= 0 &&
            udev_monitor_enable_receiving(monitor_) >= 0) {
            const int fd = udev_monitor_get_fd(monitor_);
            watch_ = foundation::RunLoop::main().watchFd(fd, foundation::FdEvent::Readable,
                                                         [this](uint32_t events) { receive(events); });
        } else {
            foundation::log("Wiimotes: no device events from udev; only remotes present now are found");
        }
        // The remotes already bound to the driver are found as the manager opens.
        udev_enumerate* enumerate = udev_enumerate_new(udev_);
        if (!enumerate) return;
        udev_enumerate_add_match_subsystem(enumerate, "hid");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            if (!device) continue;
            if (isWiimote(device)) add(udev_device_get_syspath(device), addressOf(device));
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
    }

    void close() override {
        opened_ = false;
        watch_.cancel();
        if (monitor_) udev_monitor_unref(monitor_);
        monitor_ = nullptr;
        devices_.clear();
    }

private:
    void receive(uint32_t events) {
        if (events & (foundation::FdEvent::Error | foundation::FdEvent::HangUp)) {
            watch_.cancel();
            return;
        }
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            const char* action = udev_device_get_action(device);
            const std::string syspath = udev_device_get_syspath(device);
            if (action && (std::strcmp(action, "remove") == 0 || std::strcmp(action, "unbind") == 0))
                remove(syspath);
            else if (isWiimote(device))
                add(syspath, addressOf(device));
            udev_device_unref(device);
        }
    }

    void add(const std::string& syspath, const std::string& address) {
        if (devices_.count(syspath)) return;
        auto device = std::make_shared<LinuxWiiHIDDevice>(syspath, address);
        devices_[syspath] = device;
        later(alive_, [this, device] {
            if (opened_ && callbacks_.found) callbacks_.found(device);
        });
    }

    void remove(const std::string& syspath) {
        auto it = devices_.find(syspath);
        if (it == devices_.end()) return;
        auto device = it->second;
        devices_.erase(it);
        later(alive_, [this, device] {
            if (opened_ && callbacks_.lost) callbacks_.lost(device);
        });
    }

    Callbacks callbacks_;
    udev* udev_;
    udev_monitor* monitor_ = nullptr;
    bool opened_ = false;
    foundation::FdWatch watch_;
    std::map<std::string, std::shared_ptr<LinuxWiiHIDDevice>> devices_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- one remote (libxwiimote and the extensions' evdev nodes) ------------------------------------

// An extension's evdev node: its keys as buttons, its sticks and analog buttons as values.
struct ExtensionNode {
    int source = -1;
    int fd = -1;
    libevdev* device = nullptr;
    foundation::FdWatch watch;
    std::vector<WiiEvent> pending;
    bool sticksMoved = false;

    ~ExtensionNode() {
        watch.cancel();
        if (device) libevdev_free(device);
        if (fd >= 0) ::close(fd);
    }
    double axis(unsigned code) const {
        return wii::normalised(libevdev_get_event_value(device, EV_ABS, code), libevdev_get_abs_minimum(device, code),
                               libevdev_get_abs_maximum(device, code));
    }
};

class XWiimoteConnection final : public devices::WiiRemoteConnection {
public:
    XWiimoteConnection(std::shared_ptr<LinuxWiiHIDDevice> device, int logLevel, uint32_t allowedExtensionTypes)
        : device_(std::move(device)), logLevel_(logLevel), allowedExtensionTypes_(allowedExtensionTypes) {}
    ~XWiimoteConnection() override {
        *alive_ = false;
        release();
    }

    int connect(Callbacks callbacks) override {
        callbacks_ = std::move(callbacks);
        int result = xwii_iface_new(&iface_, device_->syspath().c_str());
        if (result < 0) return -result;
        result = xwii_iface_open(iface_, XWII_IFACE_CORE | XWII_IFACE_WRITABLE);
        if (result < 0) {
            release();
            return -result;
        }
        // Extensions plugged in and out are reported as watch events.
        xwii_iface_watch(iface_, true);
        watch_ = foundation::RunLoop::main().watchFd(xwii_iface_get_fd(iface_), foundation::FdEvent::Readable,
                                                     [this](uint32_t) { readRemote(); });
        openExtensionNodes();
        later(alive_, [this] {
            connected_ = true;
            if (logLevel_ > 0) foundation::logf("Wiimote %s: connected", address().c_str());
            if (callbacks_.connected) callbacks_.connected();
        });
        return 0;
    }

    bool isConnected() const override { return connected_; }
    std::string address() const override { return device_->serialNumber(); }
    devices::WiiHIDDevicePtr device() const override { return device_; }

    void refreshStatus() override {
        uint8_t capacity = 0;
        if (!iface_ || xwii_iface_get_battery(iface_, &capacity) < 0) return;
        // The driver gives percent; the slot reads a balance board's status on a scale of its own.
        later(alive_, [this, capacity, extension = extensionType()] {
            deliver({wii::batteryStatusEvent(capacity, extension)});
        });
    }

    // The kernel's driver sets the camera's sensitivity itself.
    void setIRSensitivity(int64_t) override {}
    void setAcceptsAccelerometerEvents(bool on) override { setInterface(XWII_IFACE_ACCEL, on); }
    void setAcceptsIRCameraEvents(bool on) override { setInterface(XWII_IFACE_IR, on); }
    void setAcceptsMotionPlusEvents(bool on) override { setInterface(XWII_IFACE_MOTION_PLUS, on); }

    std::optional<int64_t> extensionType() const override {
        if (!iface_) return std::nullopt;
        char* name = nullptr;
        if (xwii_iface_get_extension(iface_, &name) < 0 || !name) return std::nullopt;
        auto type = wii::extensionType(name);
        std::free(name);
        return type;
    }
    // The driver has no MotionPlus modes or filters; the values are kept for what asks.
    void setMotionPlusMode(int64_t mode) override { motionPlusMode_ = mode; }
    void setMotionPlusFilterSensitivity(double sensitivity) override { motionPlusFilter_ = sensitivity; }
    // The rates at rest become the new zero.
    void resetMotionPlusTracking() override {
        if (iface_) xwii_iface_set_mp_normalization(iface_, lastRates_[0], lastRates_[1], lastRates_[2], 0);
    }

    void setLeds(uint8_t mask) override {
        if (!iface_) return;
        for (unsigned led = 1; led <= 4; ++led) xwii_iface_set_led(iface_, XWII_LED(led), (mask >> (led - 1)) & 1);
    }
    void setRumbleEnabled(bool on) override {
        if (iface_) xwii_iface_rumble(iface_, on);
    }

private:
    void release() {
        watch_.cancel();
        nodes_.clear();
        if (iface_) xwii_iface_unref(iface_);
        iface_ = nullptr;
    }

    void setInterface(unsigned interface, bool on) {
        if (!iface_) return;
        if (on)
            xwii_iface_open(iface_, interface);
        else
            xwii_iface_close(iface_, interface);
    }

    // One report: the events between the two brackets.
    void deliver(const std::vector<WiiEvent>& events) {
        auto alive = alive_;
        if (callbacks_.willInterpretReport) callbacks_.willInterpretReport();
        for (const auto& event : events) {
            if (!*alive) return;
            if (callbacks_.event) callbacks_.event(event);
        }
        if (*alive && callbacks_.didInterpretReport) callbacks_.didInterpretReport();
    }

    void gone() {
        if (!connected_) return;
        connected_ = false;
        release();
        later(alive_, [this] {
            if (callbacks_.disconnected) callbacks_.disconnected();
        });
    }

    // Events the driver stamped with one time belong to one report.
    void readRemote() {
        std::vector<WiiEvent> report;
        timeval stamp{};
        auto flush = [&] {
            if (report.empty()) return;
            std::vector<WiiEvent> events = std::move(report);
            report.clear();
            later(alive_, [this, events] { deliver(events); });
        };
        xwii_event raw{};
        for (;;) {
            const int result = xwii_iface_dispatch(iface_, &raw, sizeof raw);
            if (result == -EAGAIN) break;
            if (result < 0) {
                flush();
                gone();
                return;
            }
            if (raw.time.tv_sec != stamp.tv_sec || raw.time.tv_usec != stamp.tv_usec) {
                flush();
                stamp = raw.time;
            }
            convert(raw, report);
        }
        flush();
    }

    void convert(const xwii_event& raw, std::vector<WiiEvent>& report) {
        WiiEvent event;
        switch (raw.type) {
        case XWII_EVENT_KEY:
        case XWII_EVENT_PRO_CONTROLLER_KEY: {
            if (raw.v.key.state > 1) return;  // the driver's key repeat
            const bool pro = raw.type == XWII_EVENT_PRO_CONTROLLER_KEY;
            event.button = pro ? wii::proControllerButton(raw.v.key.code) : wii::remoteButton(raw.v.key.code);
            if (!event.button) return;
            event.type = wii::Button;
            event.source = pro ? wii::Classic : wii::Remote;
            event.buttonIsUp = raw.v.key.state == 0;
            break;
        }
        case XWII_EVENT_ACCEL:
            event.type = wii::Accelerometer;
            event.x = wii::accelerometerValue(raw.v.abs[0].x);
            event.y = wii::accelerometerValue(raw.v.abs[0].y);
            event.z = wii::accelerometerValue(raw.v.abs[0].z);
            break;
        case XWII_EVENT_IR: {
            wii::IRSource sources[4];
            for (int i = 0; i < 4; ++i)
                sources[i] = {xwii_event_ir_is_valid(&raw.v.abs[i]), raw.v.abs[i].x, raw.v.abs[i].y};
            event = wii::irEvent(sources);
            event.generation = static_cast<int32_t>(++irFrames_);
            break;
        }
        case XWII_EVENT_BALANCE_BOARD:
            event.type = wii::Weight;
            event.source = wii::BalanceBoard;
            // The driver counts in tens of grams; the weights are kilograms.
            for (int i = 0; i < 4; ++i) event.weights[static_cast<size_t>(i)] = raw.v.abs[i].x / 100.0;
            break;
        case XWII_EVENT_MOTION_PLUS:
            event.type = wii::MotionPlusRates;
            event.source = wii::MotionPlus;
            lastRates_[0] = raw.v.abs[0].x;
            lastRates_[1] = raw.v.abs[0].y;
            lastRates_[2] = raw.v.abs[0].z;
            event.deltaX = raw.v.abs[0].x;
            event.deltaY = raw.v.abs[0].y;
            event.deltaZ = raw.v.abs[0].z;
            // About 8192 units of the driver are a full turn per second and a half.
            event.x = raw.v.abs[0].x / 8192.0;
            event.y = raw.v.abs[0].y / 8192.0;
            event.z = raw.v.abs[0].z / 8192.0;
            break;
        case XWII_EVENT_PRO_CONTROLLER_MOVE:
            for (int stick = 0; stick < 2; ++stick) {
                WiiEvent move;
                move.type = wii::Stick;
                move.source = wii::Classic;
                move.subtype = stick + 1;
                move.x = wii::normalised(raw.v.abs[stick].x, -2048, 2048);
                move.y = wii::normalised(raw.v.abs[stick].y, -2048, 2048);
                report.push_back(move);
            }
            return;
        case XWII_EVENT_WATCH:
            // An extension came or went: its nodes change, and the slot looks at the extension.
            openExtensionNodes();
            event.type = wii::Status;
            event.subtype = wii::kExtensionChangedStatus;
            event.source = wii::Remote;
            break;
        default: return;
        }
        report.push_back(event);
    }

    // The evdev nodes the driver made for the extension now attached, among the inputs below the
    // remote's hid device.
    void openExtensionNodes() {
        nodes_.clear();
        udev* u = udev_new();
        if (!u) return;
        udev_device* hid = udev_device_new_from_syspath(u, device_->syspath().c_str());
        udev_enumerate* enumerate = hid ? udev_enumerate_new(u) : nullptr;
        if (enumerate) {
            udev_enumerate_add_match_subsystem(enumerate, "input");
            udev_enumerate_add_match_parent(enumerate, hid);
            udev_enumerate_scan_devices(enumerate);
            udev_list_entry* entry = nullptr;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
                udev_device* input = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
                if (!input) continue;
                const char* node = udev_device_get_devnode(input);
                udev_device* parent = udev_device_get_parent_with_subsystem_devtype(input, "input", nullptr);
                const char* name = parent ? udev_device_get_sysattr_value(parent, "name") : nullptr;
                const int source = name ? wii::extensionSourceForNodeName(name) : -1;
                const char* sysname = udev_device_get_sysname(input);
                // An extension of a type not allowed is not read: its events never arrive.
                const bool allowed = source >= 0 && (source == 0 || (allowedExtensionTypes_ & uint32_t(source)));
                if (node && sysname && allowed && std::strncmp(sysname, "event", 5) == 0) {
                    if (logLevel_ > 0) foundation::logf("Wiimote %s: extension input %s", address().c_str(), node);
                    openNode(node, source);
                }
                udev_device_unref(input);
            }
            udev_enumerate_unref(enumerate);
        }
        if (hid) udev_device_unref(hid);
        udev_unref(u);
    }

    void openNode(const char* path, int source) {
        auto node = std::make_unique<ExtensionNode>();
        node->source = source;
        node->fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (node->fd < 0 || libevdev_new_from_fd(node->fd, &node->device) < 0) {
            foundation::logf("Wiimote extension %s: %s", path, std::strerror(errno));
            return;
        }
        ExtensionNode* raw = node.get();
        node->watch = foundation::RunLoop::main().watchFd(node->fd, foundation::FdEvent::Readable,
                                                          [this, raw](uint32_t events) { readNode(*raw, events); });
        nodes_.push_back(std::move(node));
    }

    void readNode(ExtensionNode& node, uint32_t events) {
        if (events & (foundation::FdEvent::Error | foundation::FdEvent::HangUp)) {
            node.watch.cancel();
            return;
        }
        input_event ev{};
        unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            const int result = libevdev_next_event(node.device, flag, &ev);
            if (result == -EAGAIN) {
                if (flag == LIBEVDEV_READ_FLAG_SYNC) {
                    flag = LIBEVDEV_READ_FLAG_NORMAL;
                    continue;
                }
                break;
            }
            if (result < 0) {
                node.watch.cancel();
                return;
            }
            // Events dropped by the kernel: catch up with the device's state, then go on.
            if (result == LIBEVDEV_READ_STATUS_SYNC) flag = LIBEVDEV_READ_FLAG_SYNC;
            if (ev.type == EV_KEY && ev.value <= 1) {
                WiiEvent event;
                event.type = wii::Button;
                event.source = node.source;
                event.button = wii::extensionButton(node.source, ev.code);
                event.buttonIsUp = ev.value == 0;
                if (event.button) node.pending.push_back(event);
            } else if (ev.type == EV_ABS) {
                node.sticksMoved = true;
            } else if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
                if (node.sticksMoved) addSticks(node);
                node.sticksMoved = false;
                if (!node.pending.empty()) {
                    std::vector<WiiEvent> report = std::move(node.pending);
                    node.pending.clear();
                    later(alive_, [this, report] { deliver(report); });
                }
            }
        }
    }

    void addSticks(ExtensionNode& node) {
        auto stick = [&](int subtype, unsigned xCode, unsigned yCode) {
            WiiEvent event;
            event.type = wii::Stick;
            event.source = node.source;
            event.subtype = subtype;
            event.x = node.axis(xCode);
            event.y = node.axis(yCode);
            node.pending.push_back(event);
        };
        auto analog = [&](int subtype, unsigned code) {
            WiiEvent event;
            event.type = wii::AnalogButton;
            event.source = node.source;
            event.subtype = subtype;
            event.x = node.axis(code);
            node.pending.push_back(event);
        };
        switch (node.source) {
        case wii::Nunchuk: stick(0, ABS_HAT0X, ABS_HAT0Y); break;
        case wii::Classic:
            stick(1, ABS_HAT1X, ABS_HAT1Y);
            stick(2, ABS_HAT2X, ABS_HAT2Y);
            analog(1, ABS_HAT3X);
            analog(2, ABS_HAT3Y);
            break;
        case wii::Guitar: stick(0, ABS_X, ABS_Y); break;
        default: break;
        }
    }

    std::shared_ptr<LinuxWiiHIDDevice> device_;
    int logLevel_ = 0;
    uint32_t allowedExtensionTypes_ = devices::WiiRemoteBackend::kAllExtensionTypes;
    Callbacks callbacks_;
    xwii_iface* iface_ = nullptr;
    bool connected_ = false;
    foundation::FdWatch watch_;
    std::vector<std::unique_ptr<ExtensionNode>> nodes_;
    int64_t motionPlusMode_ = 0;
    double motionPlusFilter_ = 0;
    int32_t lastRates_[3] = {0, 0, 0};
    // Camera frames delivered, for the frame number of IR events (wraps).
    uint32_t irFrames_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<devices::WiiDiscovery> LinuxWiiRemoteBackend::makeDiscovery(
    devices::WiiDiscovery::Callbacks callbacks) {
    return std::make_unique<BluezDiscovery>(std::move(callbacks));
}

std::unique_ptr<devices::WiiHIDManager> LinuxWiiRemoteBackend::makeHIDManager(
    devices::WiiHIDManager::Callbacks callbacks) {
    return std::make_unique<UdevHIDManager>(std::move(callbacks));
}

std::unique_ptr<devices::WiiRemoteConnection> LinuxWiiRemoteBackend::makeConnection(
    const devices::WiiHIDDevicePtr& device) {
    auto linuxDevice = std::dynamic_pointer_cast<LinuxWiiHIDDevice>(device);
    if (!linuxDevice) return nullptr;
    return std::make_unique<XWiimoteConnection>(std::move(linuxDevice), logLevel_, allowedExtensionTypes_);
}

}  // namespace platform

// The system bus's parties, on a bus daemon of the test's own: a document's Wii remote pairing
// (BlueZ) and the sleep notices (logind) never make the main thread wait, while the daemon is
// stopped or BlueZ never answers; and once they answer, pairing and the notices go as before.
// The notices are believed only from the connection that owns logind's name, and a burst of them
// is one delivery on the main loop.

#include "PrivateSystemBus.h"

#include "controllers/QRBWiiRemoteManager.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/QRBPreferences.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "platform/LogindSleepNotifier.h"
#include "platform/SystemBus.h"
#include "platform/wii/LinuxWiiRemoteBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::BusStandIn;
using testsupport::PrivateSystemBus;

constexpr const char* kAdapter = "/org/bluez/hci0";
constexpr const char* kPairedRemote = "/org/bluez/hci0/dev_00_1F_32_00_00_01";
constexpr const char* kNewRemote = "/org/bluez/hci0/dev_00_1F_32_00_00_02";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr double kWait = 10.0;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string joined(const std::vector<std::string>& calls) {
    std::string text;
    for (const auto& call : calls) text += (text.empty() ? "" : ", ") + call;
    return text;
}

// ---- building BlueZ's answers

void appendVariant(DBusMessageIter* into, int type, const void* value) {
    const char signature[2] = {static_cast<char>(type), 0};
    DBusMessageIter variant;
    dbus_message_iter_open_container(into, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(into, &variant);
}

// One entry of an a{sv}.
void appendProperty(DBusMessageIter* dict, const char* name, int type, const void* value) {
    DBusMessageIter entry;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
    appendVariant(&entry, type, value);
    dbus_message_iter_close_container(dict, &entry);
}

// An a{sa{sv}} with one interface, whose properties `fill` appends.
void appendInterfaces(DBusMessageIter* into, const char* interface, const std::function<void(DBusMessageIter*)>& fill) {
    DBusMessageIter interfaces, entry, properties;
    dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "{sa{sv}}", &interfaces);
    dbus_message_iter_open_container(&interfaces, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &interface);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "{sv}", &properties);
    fill(&properties);
    dbus_message_iter_close_container(&entry, &properties);
    dbus_message_iter_close_container(&interfaces, &entry);
    dbus_message_iter_close_container(into, &interfaces);
}

void appendRemote(DBusMessageIter* into, bool paired) {
    appendInterfaces(into, "org.bluez.Device1", [paired](DBusMessageIter* properties) {
        const char* name = "Nintendo RVL-CNT-01";
        const dbus_bool_t isPaired = paired, connected = false;
        const char* adapter = kAdapter;
        appendProperty(properties, "Name", DBUS_TYPE_STRING, &name);
        appendProperty(properties, "Paired", DBUS_TYPE_BOOLEAN, &isPaired);
        appendProperty(properties, "Connected", DBUS_TYPE_BOOLEAN, &connected);
        appendProperty(properties, "Adapter", DBUS_TYPE_OBJECT_PATH, &adapter);
    });
}

// An adapter that is on, and a remote it paired before that is not connected.
DBusMessage* managedObjects(DBusMessage* call) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter it, objects;
    dbus_message_iter_init_append(reply, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{oa{sa{sv}}}", &objects);
    for (const char* path : {kAdapter, kPairedRemote}) {
        DBusMessageIter entry;
        dbus_message_iter_open_container(&objects, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_OBJECT_PATH, &path);
        if (path == kAdapter)
            appendInterfaces(&entry, "org.bluez.Adapter1", [](DBusMessageIter* properties) {
                const dbus_bool_t powered = true;
                appendProperty(properties, "Powered", DBUS_TYPE_BOOLEAN, &powered);
            });
        else
            appendRemote(&entry, true);
        dbus_message_iter_close_container(&objects, &entry);
    }
    dbus_message_iter_close_container(&it, &objects);
    return reply;
}

// A connection of the test's own, driven from the test's thread: it owns names and sends logind's
// signal, to every connection that asked for it or addressed to one. A send returns once the
// daemon has passed the signal on (a call made after it has been answered).
class Peer {
public:
    explicit Peer(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ && !dbus_bus_register(connection_, &error)) close();
        dbus_error_free(&error);
    }
    ~Peer() { close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ready() const { return connection_ != nullptr; }
    bool own(const char* name) {
        return dbus_bus_request_name(connection_, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) ==
               DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }
    bool release(const char* name) {
        return dbus_bus_release_name(connection_, name, nullptr) == DBUS_RELEASE_NAME_REPLY_RELEASED;
    }
    void prepareForSleep(bool sleeping, const std::string& destination = {}) {
        send(sleeping, destination);
        passedOn();
    }
    // `count` signals with nothing between them, sleep and wake in turn from a sleep.
    void burst(int count) {
        for (int i = 0; i < count; ++i) send(i % 2 == 0, {});
        passedOn();
    }

private:
    void send(bool sleeping, const std::string& destination) {
        DBusMessage* signal =
            dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        const dbus_bool_t value = sleeping;
        dbus_message_append_args(signal, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
        if (!destination.empty()) dbus_message_set_destination(signal, destination.c_str());
        dbus_connection_send(connection_, signal, nullptr);
        dbus_message_unref(signal);
    }
    // The daemon handles a connection's messages in order: once it answers this, it has sent on
    // every signal before.
    void passedOn() { dbus_bus_name_has_owner(connection_, DBUS_SERVICE_DBUS, nullptr); }
    void close() {
        if (!connection_) return;
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
        connection_ = nullptr;
    }

    DBusConnection* connection_ = nullptr;
};

// The sleep and wake notices the main loop got, in order: true for sleep.
struct SleepNotices {
    std::vector<bool> said;
    foundation::ObserverToken willSleep = foundation::NotificationCenter::defaultCenter().addObserver(
        QRBWiiRemoteManager::kWillSleepNotification, nullptr,
        [this](const foundation::Notification&) { said.push_back(true); });
    foundation::ObserverToken didWake = foundation::NotificationCenter::defaultCenter().addObserver(
        QRBWiiRemoteManager::kDidWakeNotification, nullptr,
        [this](const foundation::Notification&) { said.push_back(false); });
};

class SystemBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = bus.start(); !why.empty()) GTEST_SKIP() << why;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
        QRBPreferences::sharedPreferences().setWiiAddressMappings(std::nullopt);
        devices::DeviceLayers layers;
        layers.wiiRemotes = std::make_shared<platform::LinuxWiiRemoteBackend>();
        devices::DeviceLayers::install(layers);
    }
    void TearDown() override {
        devices::DeviceLayers::reset();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        // What the parties posted before they went runs here, not in the next test.
        foundation::RunLoop::main().runUntil(foundation::RunLoop::main().now() + 0.05);
    }
    // Runs the main loop until `predicate` holds, looking again every few milliseconds: what the
    // stand-ins receive on their threads does not wake the loop.
    static bool runUntil(const std::function<bool()>& predicate) {
        auto& loop = foundation::RunLoop::main();
        const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
        while (!predicate()) {
            if (Clock::now() > deadline) return false;
            loop.runUntil(loop.now() + 0.02);
        }
        return true;
    }

    // Waits on the test's thread, without running the main loop.
    static bool waitFor(const std::function<bool()>& predicate) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(kWait);
        while (!predicate()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The bus thread has handled every message the daemon sent it before now, and what it posted
    // for them has run on the main loop. The main loop does not run until the bus thread is
    // through with them, so that the main loop's share of a burst is all there at once.
    static bool settle() {
        auto bus = platform::SystemBus::shared();
        auto stage = std::make_shared<std::atomic<int>>(0);
        // The daemon's answer comes after every message it sent before; waiting for it, the
        // connection takes them in, and the bus thread reads them after this job.
        bus->perform([stage](platform::SystemBus::Calls& calls) {
            DBusMessage* call =
                dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId");
            if (DBusMessage* reply = calls.call(call, platform::SystemBus::kDaemonTimeoutMs, nullptr))
                dbus_message_unref(reply);
            dbus_message_unref(call);
            *stage = 1;
        });
        if (!waitFor([&] { return *stage == 1; })) return false;
        bus->perform([stage](platform::SystemBus::Calls& calls) {
            *stage = 2;
            calls.toMain([stage] { *stage = 3; });
        });
        return waitFor([&] { return *stage == 2; }) && runUntil([&] { return *stage == 3; });
    }
    // The unique name of the bus thread's connection, which the daemon's answers are addressed to.
    static std::string busName() {
        auto name = std::make_shared<std::string>();
        auto known = std::make_shared<std::atomic<bool>>(false);
        platform::SystemBus::shared()->perform([name, known](platform::SystemBus::Calls& calls) {
            DBusMessage* call =
                dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetId");
            if (DBusMessage* reply = calls.call(call, platform::SystemBus::kDaemonTimeoutMs, nullptr)) {
                if (const char* unique = dbus_message_get_destination(reply)) *name = unique;
                dbus_message_unref(reply);
            }
            dbus_message_unref(call);
            *known = true;
        });
        return waitFor([&] { return known->load(); }) ? *name : std::string();
    }
    // Logind's owner says the machine goes to sleep until the notifier hears it, which asks for
    // the signal on its own time; then nothing of it is left to come.
    static bool heard(Peer& owner, SleepNotices& notices) {
        const bool ok = runUntil([&] {
            if (notices.said.empty()) owner.prepareForSleep(true);
            return !notices.said.empty();
        });
        const bool settled = ok && settle();
        notices.said.clear();
        return settled;
    }

    foundation::LogCapture log;
    PrivateSystemBus bus;
};

// What the routing thread does with the bus in a run: starts following sleep, opens documents
// (each with its Wii remotes), asks for a pairing, closes them, and quits; none of it may wait for
// a party that does not answer.
TEST_F(SystemBusTest, NothingWaitsForABusDaemonOrABluezThatDoesNotAnswer) {
    struct Case {
        const char* party;
        std::function<std::unique_ptr<BusStandIn>(PrivateSystemBus&)> silence;
    };
    const Case cases[] = {
        {"the bus daemon stopped",
         [](PrivateSystemBus& daemon) {
             daemon.stop();
             return nullptr;
         }},
        {"BlueZ never answering",
         [](PrivateSystemBus& daemon) {
             return std::make_unique<BusStandIn>(daemon.address(), "org.bluez", BusStandIn::Answer());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.party);
        std::unique_ptr<BusStandIn> standIn = c.silence(bus);
        if (standIn) {
            ASSERT_TRUE(standIn->ready());
        }

        const auto start = Clock::now();
        auto notifier = platform::LogindSleepNotifier::start();
        for (int document = 0; document < 2; ++document) {
            QRBWiiRemoteManager manager;
            // Nothing has answered: there is no adapter to pair with, and the pairing says why.
            EXPECT_FALSE(manager.startDiscovery(true));
            EXPECT_EQ(manager.statusText(), "Bluetooth error: The Bluetooth service (BlueZ) has not answered yet.");
            manager.close();
        }
        EXPECT_LT(secondsSince(start), 1.0) << "the main thread waited for " << c.party;

        // Quitting waits a bounded time for the bus thread, which is still in a call.
        const auto quit = Clock::now();
        notifier.reset();
        EXPECT_LT(secondsSince(quit), 3.0) << "quitting waited for " << c.party;
        bus.resume();
    }
}

// The library waits for a stopped daemon's side of the authentication without an end: the bus
// thread gives it up after its time-out, and is free again when the program quits.
TEST_F(SystemBusTest, ABusDaemonThatNeverAuthenticatesIsGivenUp) {
    bus.stop();
    auto notifier = platform::LogindSleepNotifier::start();
    auto& loop = foundation::RunLoop::main();
    loop.runUntil(loop.now() + platform::SystemBus::kDaemonTimeoutMs / 1000.0 + 1.5);
    const auto quit = Clock::now();
    notifier.reset();
    EXPECT_LT(secondsSince(quit), 1.0) << "the bus thread was still connecting";
    bus.resume();
}

TEST_F(SystemBusTest, APairingResetForgetsPairsAndStopsThroughBluez) {
    std::atomic<bool> powered{true};
    BusStandIn bluez(bus.address(), "org.bluez", [&powered](DBusMessage* call) -> DBusMessage* {
        if (dbus_message_is_method_call(call, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"))
            return managedObjects(call);
        DBusMessage* reply = dbus_message_new_method_return(call);
        if (dbus_message_is_method_call(call, "org.freedesktop.DBus.Properties", "Get")) {
            // Only the adapter's Powered is asked for.
            DBusMessageIter it;
            dbus_message_iter_init_append(reply, &it);
            const dbus_bool_t on = powered;
            appendVariant(&it, DBUS_TYPE_BOOLEAN, &on);
        }
        return reply;
    });
    ASSERT_TRUE(bluez.ready());
    QRBWiiRemoteManager manager;
    ASSERT_TRUE(runUntil([&] { return manager.canStartDiscovery(); })) << "the adapter is on";

    ASSERT_TRUE(manager.startDiscovery(true, true));
    ASSERT_TRUE(runUntil([&] {
        return manager.statusText() ==
               std::optional<std::string>("Pairing Reset: press the red button inside your Wiimote.");
    })) << joined(bluez.calls());
    EXPECT_TRUE(bluez.received(std::string("RemoveDevice ") + kAdapter)) << "the paired remote is forgotten";
    EXPECT_TRUE(bluez.received(std::string("StartDiscovery ") + kAdapter));

    // A remote found while pairing anew is paired.
    DBusMessage* added = dbus_message_new_signal("/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded");
    DBusMessageIter it;
    dbus_message_iter_init_append(added, &it);
    const char* path = kNewRemote;
    dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &path);
    appendRemote(&it, false);
    bluez.emit(added);
    EXPECT_TRUE(runUntil([&] { return bluez.received(std::string("Pair ") + kNewRemote); })) << joined(bluez.calls());

    // The adapter turned off.
    powered = false;
    DBusMessage* changed = dbus_message_new_signal(kAdapter, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    dbus_message_iter_init_append(changed, &it);
    const char* interface = "org.bluez.Adapter1";
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &interface);
    DBusMessageIter properties, invalidated;
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &properties);
    const dbus_bool_t off = false;
    appendProperty(&properties, "Powered", DBUS_TYPE_BOOLEAN, &off);
    dbus_message_iter_close_container(&it, &properties);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &invalidated);
    dbus_message_iter_close_container(&it, &invalidated);
    bluez.emit(changed);
    EXPECT_TRUE(runUntil([&] { return !manager.discovery()->canStart(); }));

    manager.stopDiscovery();
    EXPECT_TRUE(runUntil([&] { return bluez.received(std::string("StopDiscovery ") + kAdapter); }));
    EXPECT_TRUE(runUntil([&] { return !manager.statusText(); }));
    manager.close();
}

// Pairing follows BlueZ: one that starts after the document opened, restarts, goes, hangs, or
// adds and removes its adapter later. The document takes the adapter when it comes, and says
// what is true while there is none.
TEST_F(SystemBusTest, PairingTakesTheAdapterWhenItComesAndSaysWhyThereIsNone) {
    std::atomic<bool> withAdapter{true};
    auto answering = [&withAdapter](DBusMessage* call) -> DBusMessage* {
        if (!dbus_message_is_method_call(call, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"))
            return dbus_message_new_method_return(call);
        if (withAdapter) return managedObjects(call);
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter it, objects;
        dbus_message_iter_init_append(reply, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{oa{sa{sv}}}", &objects);
        dbus_message_iter_close_container(&it, &objects);
        return reply;
    };
    std::unique_ptr<BusStandIn> bluez;
    auto adapterSignal = [&](const char* member) {
        DBusMessage* signal = dbus_message_new_signal("/", "org.freedesktop.DBus.ObjectManager", member);
        DBusMessageIter it;
        dbus_message_iter_init_append(signal, &it);
        const char* path = kAdapter;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_OBJECT_PATH, &path);
        if (std::string(member) == "InterfacesAdded") {
            appendInterfaces(&it, "org.bluez.Adapter1", [](DBusMessageIter* properties) {
                const dbus_bool_t powered = true;
                appendProperty(properties, "Powered", DBUS_TYPE_BOOLEAN, &powered);
            });
        } else {
            DBusMessageIter names;
            const char* name = "org.bluez.Adapter1";
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &names);
            dbus_message_iter_append_basic(&names, DBUS_TYPE_STRING, &name);
            dbus_message_iter_close_container(&it, &names);
        }
        bluez->emit(signal);
    };
    constexpr const char* kCanPair = "";
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* says;  // why the pairing cannot start; kCanPair where it can
    };
    const Step steps[] = {
        {"no BlueZ when the document opens", [] {}, "The Bluetooth service (BlueZ) is not running."},
        {"BlueZ starts later", [&] { bluez = std::make_unique<BusStandIn>(bus.address(), "org.bluez", answering); },
         kCanPair},
        {"BlueZ stops", [&] { bluez.reset(); }, "The Bluetooth service (BlueZ) is not running."},
        {"BlueZ starts again, without an adapter",
         [&] {
             withAdapter = false;
             bluez = std::make_unique<BusStandIn>(bus.address(), "org.bluez", answering);
         },
         QRBWiiRemoteManager::kNoAdapterText},
        {"an adapter is plugged in",
         [&] {
             withAdapter = true;
             adapterSignal("InterfacesAdded");
         },
         kCanPair},
        {"the adapter is unplugged",
         [&] {
             withAdapter = false;
             adapterSignal("InterfacesRemoved");
         },
         QRBWiiRemoteManager::kNoAdapterText},
        {"BlueZ hangs",
         [&] {
             bluez.reset();
             bluez = std::make_unique<BusStandIn>(bus.address(), "org.bluez", BusStandIn::Answer());
         },
         "The Bluetooth service (BlueZ) does not answer."},
    };
    QRBWiiRemoteManager manager;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        if (bluez) {
            ASSERT_TRUE(bluez->ready());
        }
        const std::string says = step.says;
        EXPECT_TRUE(runUntil([&] {
            return says.empty() ? manager.canStartDiscovery()
                                : !manager.canStartDiscovery() && manager.discoveryStartErrorString() == says;
        })) << (manager.canStartDiscovery() ? std::string("can pair") : manager.discoveryStartErrorString());
    }
    // What the pairing says is what a person reads on the pane.
    EXPECT_FALSE(manager.startDiscovery(true));
    EXPECT_EQ(manager.statusText(), "Bluetooth error: The Bluetooth service (BlueZ) does not answer.");
    manager.close();
}

TEST_F(SystemBusTest, LogindsSleepAndWakeBecomeTheDesktopsNotices) {
    BusStandIn logind(bus.address(), "org.freedesktop.login1", BusStandIn::Answer());
    ASSERT_TRUE(logind.ready());
    int sleeps = 0, wakes = 0;
    auto& center = foundation::NotificationCenter::defaultCenter();
    auto willSleep = center.addObserver(QRBWiiRemoteManager::kWillSleepNotification, nullptr,
                                        [&](const foundation::Notification&) { ++sleeps; });
    auto didWake = center.addObserver(QRBWiiRemoteManager::kDidWakeNotification, nullptr,
                                      [&](const foundation::Notification&) { ++wakes; });
    auto notifier = platform::LogindSleepNotifier::start();
    ASSERT_NE(notifier, nullptr);
    auto prepare = [&](bool sleeping) {
        DBusMessage* signal =
            dbus_message_new_signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        const dbus_bool_t value = sleeping;
        dbus_message_append_args(signal, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
        logind.emit(signal);
    };
    // The notifier asks for the signal on its own time: said again until it is heard.
    EXPECT_TRUE(runUntil([&] {
        if (sleeps == 0) prepare(true);
        return sleeps > 0;
    }));
    EXPECT_EQ(wakes, 0);
    prepare(false);
    EXPECT_TRUE(runUntil([&] { return wakes == 1; }));
}

// Any connection on the system bus may send logind's signal, to every connection that asked for
// it or addressed to ours: it is believed only from the connection that owns logind's name at the
// time, and the name may change hands.
TEST_F(SystemBusTest, SleepAndWakeAreBelievedOnlyFromTheOwnerOfLogindsName) {
    Peer first(bus.address()), second(bus.address()), stranger(bus.address());
    ASSERT_TRUE(first.ready() && second.ready() && stranger.ready());
    ASSERT_TRUE(first.own(kLogind));
    SleepNotices notices;
    auto notifier = platform::LogindSleepNotifier::start();
    ASSERT_TRUE(heard(first, notices));
    const std::string ours = busName();
    ASSERT_FALSE(ours.empty());

    struct Case {
        const char* sender;
        Peer* peer;
        bool believed;
    };
    auto check = [&](const char* when, std::vector<Case> cases) {
        for (const Case& c : cases)
            for (bool addressed : {false, true}) {
                SCOPED_TRACE(std::string(when) + ": " + c.sender + (addressed ? ", addressed to us" : ", to all"));
                c.peer->prepareForSleep(true, addressed ? ours : std::string());
                ASSERT_TRUE(settle());
                EXPECT_EQ(notices.said, c.believed ? std::vector<bool>{true} : std::vector<bool>{});
                notices.said.clear();
            }
    };
    check("first owns the name", {{"first", &first, true}, {"second", &second, false}, {"stranger", &stranger, false}});
    ASSERT_TRUE(first.release(kLogind));
    check("nobody owns the name", {{"first", &first, false}, {"stranger", &stranger, false}});
    ASSERT_TRUE(second.own(kLogind));
    check("second owns the name",
          {{"first", &first, false}, {"second", &second, true}, {"stranger", &stranger, false}});
}

// A bus daemon that starts after the program, or ends and starts again, is taken when it comes:
// the sleep notices are asked for again, a PrepareForSleep from logind's owner on the new bus is
// heard, and the log says once that the bus went and once that it answers.
TEST_F(SystemBusTest, ABusThatComesLateOrComesBackIsTaken) {
    for (const bool late : {true, false}) {
        SCOPED_TRACE(late ? "the bus starts later" : "the bus restarts");
        const size_t before = log.lines().size();
        SleepNotices notices;
        std::unique_ptr<platform::LogindSleepNotifier> notifier;
        if (late) {
            bus.end();
            notifier = platform::LogindSleepNotifier::start();
        } else {
            Peer logind(bus.address());
            ASSERT_TRUE(logind.ready() && logind.own(kLogind));
            notifier = platform::LogindSleepNotifier::start();
            ASSERT_TRUE(heard(logind, notices));
            bus.end();
        }
        // Long enough for the bus thread to find the bus missing (or gone).
        foundation::RunLoop::main().runUntil(foundation::RunLoop::main().now() + 0.5);
        ASSERT_EQ(bus.start(), "");
        Peer logind(bus.address());
        ASSERT_TRUE(logind.ready() && logind.own(kLogind));
        EXPECT_TRUE(heard(logind, notices)) << "not heard on the bus that came";
        size_t went = 0, back = 0;
        for (size_t i = before; i < log.lines().size(); ++i) {
            went += log.lines()[i].find(platform::kSystemBusLostText) != std::string::npos;
            back += log.lines()[i].find(platform::kSystemBusBackText) != std::string::npos;
        }
        EXPECT_EQ(went, late ? 0u : 1u);
        EXPECT_EQ(back, 1u);
        notifier.reset();
    }
}

// A burst of logind's signals, as fast as the bus carries them, while the main loop is busy: the
// main loop gets one delivery, of the state the burst ended in, not one for each signal.
TEST_F(SystemBusTest, ABurstOfSleepAndWakeReachesTheMainLoopAsItsLastStateOnly) {
    Peer logind(bus.address());
    ASSERT_TRUE(logind.ready());
    ASSERT_TRUE(logind.own(kLogind));
    SleepNotices notices;
    auto notifier = platform::LogindSleepNotifier::start();
    ASSERT_TRUE(heard(logind, notices));

    constexpr int kBurst = 5000;
    logind.burst(kBurst);
    ASSERT_TRUE(settle());
    EXPECT_EQ(notices.said, std::vector<bool>{false}) << notices.said.size() << " notices";
}

}  // namespace

#include "platform/AvahiBonjourBackend.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/PartyQueue.h"
#include "foundation/RunLoop.h"
#include "platform/AvahiPollThread.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

using foundation::Dictionary;
using foundation::RunLoop;
using foundation::ServiceIdentity;
using foundation::TXTRecord;

namespace platform {

namespace {

// Avahi reports domains without the final dot; the rest of the system, like Bonjour, with it.
std::string normalisedDomain(const char* domain) {
    std::string d = domain && *domain ? domain : "local";
    return d.back() == '.' ? d : d + ".";
}

// What Avahi takes as a domain: none for the default domains, no final dot.
std::string avahiDomain(const std::string& domain) {
    if (domain.empty()) return domain;
    return domain.back() == '.' ? domain.substr(0, domain.size() - 1) : domain;
}

const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

Dictionary errorFor(int avahiError) {
    int64_t code;
    switch (avahiError) {
    case AVAHI_ERR_COLLISION: code = foundation::NetServicesCollisionError; break;
    case AVAHI_ERR_TIMEOUT: code = foundation::NetServicesTimeoutError; break;
    case AVAHI_ERR_NOT_FOUND: code = foundation::NetServicesNotFoundError; break;
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_ARGUMENT: code = foundation::NetServicesBadArgumentError; break;
    default: code = foundation::NetServicesUnknownError; break;
    }
    return foundation::netServicesErrorDictionary(code, avahi_strerror(avahiError));
}

AvahiStringList* stringListFromTXT(const TXTRecord& record) {
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : record)
        list = avahi_string_list_add_pair_arbitrary(list, key.c_str(), value.data(), value.size());
    return list;
}

TXTRecord TXTFromStringList(AvahiStringList* list) {
    TXTRecord record;
    for (AvahiStringList* item = list; item; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) continue;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(value);
        record[key] = foundation::Data(bytes, bytes + (value ? size : 0));
        avahi_free(key);
        avahi_free(value);
    }
    return record;
}

// A D-Bus address's value with its %XX escapes undone.
std::string unescapedAddressValue(const std::string& value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            text += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            text += value[i];
        }
    }
    return text;
}

// Whether the system bus is known to be absent: every address D-Bus would try is a socket path
// with no socket there. Looked at in the file system, without connecting, so that it never waits.
bool systemBusIsAbsent() {
    const char* variable = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string addresses = variable && *variable ? variable : "unix:path=/var/run/dbus/system_bus_socket";
    size_t start = 0;
    while (start < addresses.size()) {
        size_t end = addresses.find(';', start);
        if (end == std::string::npos) end = addresses.size();
        const std::string address = addresses.substr(start, end - start);
        start = end + 1;
        if (address.empty()) continue;
        // Another transport, or an abstract socket: not known without connecting.
        if (address.rfind("unix:", 0) != 0) return false;
        std::string path;
        for (size_t at = 5; at < address.size();) {
            size_t next = address.find(',', at);
            if (next == std::string::npos) next = address.size();
            const std::string pair = address.substr(at, next - at);
            if (pair.rfind("path=", 0) == 0) path = unescapedAddressValue(pair.substr(5));
            at = next + 1;
        }
        struct stat info;
        if (path.empty() || (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The Avahi thread's side: the client and the operations' Avahi objects, touched only on that
// thread (AvahiPollThread), and what the main thread may read of the daemon's state.

namespace {

struct Work;

struct Engine : std::enable_shared_from_this<Engine> {
    enum class Reach { Unknown, Reachable, Unreachable };

    // Between attempts at a client while none can be made (no system bus, a bus that refuses
    // us): the bus, and the daemon with it, may come at any time.
    static constexpr int kRetrySeconds = 2;

    // Set before the thread is handed anything.
    const AvahiPoll* poll = nullptr;
    std::function<void(std::function<void()>)> performHere;

    // On the thread.
    AvahiClient* client = nullptr;
    AvahiTimeout* retry = nullptr;  // the next attempt at a client, while none could be made
    // What the log said last of the daemon, so that each change is said once.
    enum class Said { Nothing, Unreachable, Absent, Lost, Running } said = Said::Nothing;
    bool ending = false;
    std::map<Work*, std::shared_ptr<Work>> operations;
    std::vector<AvahiClient*> lostClients;  // freed on a later turn, outside their callbacks

    // Read by the main thread.
    std::mutex reachMutex;
    Reach reach = Reach::Unknown;
    std::string unreachableReason;  // Avahi's text for the last failed connection
    std::atomic<bool> connectionAsked{false};
    // The client reached the daemon (it runs, registers or has a collision).
    std::atomic<bool> daemonAnswered{false};
    // What the Avahi thread learned, for the main thread: a share a turn.
    foundation::PartyCalls toMainQueue{RunLoop::main(), "The Avahi daemon"};

    // Hands `fn` to the main run loop, unless the backend is being ended.
    void toMain(std::function<void()> fn) {
        if (!ending) toMainQueue.push(std::move(fn));
    }
    void log(std::string line) {
        toMain([line = std::move(line)] { foundation::log(line); });
    }
    void setReach(Reach r, std::string reason = {}) {
        std::lock_guard lock(reachMutex);
        reach = r;
        if (r == Reach::Unreachable) unreachableReason = std::move(reason);
    }
    // Says `line` unless the last thing said of the daemon was `what` already.
    void say(Said what, const std::string& line) {
        if (said == what) return;
        said = what;
        log(line);
    }

    bool ensureClient();
    void retryLater();
    static void retryCallback(AvahiTimeout*, void* userdata);
    void clientChanged(AvahiClient* c, AvahiClientState state);
    void daemonRuns();
    void clientLost(AvahiClient* c);
    void startWaitingOperations();
    void begin(const std::shared_ptr<Work>& work);
    void end(Work* work);
    void shutdown();
};

void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
    static_cast<Engine*>(userdata)->clientChanged(client, state);
}

// One publication, search or resolution on the thread. It waits for the client to run before it
// starts. Its owner's callbacks stay on the main thread, held by the owner's handle: what the work
// tells them is posted there, and dropped once the handle is gone.
struct Work {
    Engine* engine;  // lives while the thread runs work
    bool started = false;

    explicit Work(Engine* e) : engine(e) {}
    virtual ~Work() = default;

    // Called once the client runs (again).
    virtual void start(AvahiClient* client) = 0;
    // The client is gone, and with it the Avahi objects of the work.
    virtual void detach() = 0;
    // The work cannot go on; its owner hears it from the run loop.
    virtual void fail(const Dictionary& error) = 0;
    // The client withdraws its records (host name collision, re-registration).
    virtual void suspend() {}
    // The owner ended it: its Avahi objects go.
    virtual void release() = 0;
    // It fails when the client is lost, instead of waiting for the next one.
    virtual bool endsWithClient() const { return false; }

    // Posts `fn` with the owner's callbacks, if the owner is still there when it runs.
    template <class Callbacks, class F> void later(const std::weak_ptr<Callbacks>& owner, F fn) {
        engine->toMain([owner, fn = std::move(fn)] {
            if (auto callbacks = owner.lock()) fn(*callbacks);
        });
    }
};

// A client that waits for the daemon (AVAHI_CLIENT_NO_FAIL): made whenever the system bus takes
// it, whether the daemon runs or not; it reports the daemon's arrival itself. Only a bus that
// cannot be reached fails it, and then another is tried kRetrySeconds later.
bool Engine::ensureClient() {
    if (client) return true;
    if (ending) return false;
    int error = 0;
    AvahiClient* made = avahi_client_new(poll, AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    if (!made) {
        setReach(Reach::Unreachable, avahi_strerror(error));
        say(Said::Unreachable,
            foundation::format("Bonjour: the Avahi daemon cannot be reached (%s); services are published and found "
                               "once it answers.",
                               avahi_strerror(error)));
        retryLater();
        return false;
    }
    client = made;
    setReach(Reach::Reachable);
    if (avahi_client_get_state(client) == AVAHI_CLIENT_CONNECTING) {
        daemonAnswered = false;
        // After a line of its loss or of an unreachable bus, which say the same, nothing more.
        if (said == Said::Nothing)
            say(Said::Absent,
                "Bonjour: the Avahi daemon does not answer (it is not running, or held); services are published "
                "and found once it answers.");
    } else {
        daemonAnswered = true;
        if (avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING) daemonRuns();
    }
    return true;
}

void Engine::retryLater() {
    if (ending) return;
    struct timeval when;
    avahi_elapse_time(&when, kRetrySeconds * 1000, 0);
    if (retry)
        poll->timeout_update(retry, &when);
    else
        retry = poll->timeout_new(poll, &when, retryCallback, this);
}

void Engine::retryCallback(AvahiTimeout* timeout, void* userdata) {
    auto* engine = static_cast<Engine*>(userdata);
    engine->poll->timeout_update(timeout, nullptr);
    engine->ensureClient();
}

void Engine::daemonRuns() {
    // Said only where something was said of its absence.
    if (said != Said::Nothing && said != Said::Running)
        say(Said::Running, "Bonjour: the Avahi daemon answers; services are published and found.");
    else
        said = Said::Running;
    startWaitingOperations();
}

void Engine::startWaitingOperations() {
    std::vector<std::shared_ptr<Work>> waiting;
    for (const auto& [raw, work] : operations) waiting.push_back(work);
    for (const auto& work : waiting) {
        if (!operations.count(work.get()) || work->started) continue;
        work->started = true;
        work->start(client);
    }
}

void Engine::clientChanged(AvahiClient* c, AvahiClientState state) {
    // While avahi_client_new runs, `client` is not set yet; ensureClient sorts out the start itself.
    if (c != client) return;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        daemonAnswered = true;
        daemonRuns();
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING: {
        daemonAnswered = true;
        std::vector<std::shared_ptr<Work>> all;
        for (const auto& [raw, work] : operations) all.push_back(work);
        for (const auto& work : all)
            if (operations.count(work.get())) work->suspend();
        break;
    }
    case AVAHI_CLIENT_FAILURE: clientLost(c); break;
    case AVAHI_CLIENT_CONNECTING: break;
    }
}

// The daemon went away (it stopped or restarted, or the bus did), or the client failed otherwise.
// The publications and searches wait for the next client, which takes them up once the daemon
// runs again; what a search found stays found until the daemon, back, says it is gone. A
// resolution, a question of the moment, fails.
void Engine::clientLost(AvahiClient* c) {
    const int error = avahi_client_errno(c);
    say(Said::Lost, foundation::format("Bonjour: the connection to the Avahi daemon ended (%s); services are "
                                       "published and found again once it is back.",
                                       avahi_strerror(error)));
    client = nullptr;
    daemonAnswered = false;
    setReach(Reach::Unknown);
    lostClients.push_back(c);
    std::vector<std::shared_ptr<Work>> all;
    for (const auto& [raw, work] : operations) all.push_back(work);
    for (const auto& work : all) {
        if (!operations.count(work.get())) continue;
        work->detach();
        work->started = false;
        if (work->endsWithClient()) {
            operations.erase(work.get());
            work->fail(errorFor(error));
        }
    }
    performHere([self = shared_from_this(), c, error] {
        // Unless the end of the backend freed it meanwhile.
        if (std::erase(self->lostClients, c)) avahi_client_free(c);
        if (self->ending || self->client) return;
        // A daemon that went away is waited for by a new client at once; a client that failed
        // otherwise is made again a moment later.
        if (error == AVAHI_ERR_DISCONNECTED)
            self->ensureClient();
        else
            self->retryLater();
    });
}

// Starts at once when the client runs; otherwise waits until it does (the daemon or the bus may
// come later, and is looked for meanwhile).
void Engine::begin(const std::shared_ptr<Work>& work) {
    operations[work.get()] = work;
    if (!ensureClient()) return;
    // Connecting may have started it already.
    if (!work->started && avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING) {
        work->started = true;
        work->start(client);
    }
}

void Engine::end(Work* work) {
    auto it = operations.find(work);
    if (it == operations.end()) return;
    std::shared_ptr<Work> keep = it->second;
    operations.erase(it);
    keep->release();
}

void Engine::shutdown() {
    ending = true;
    std::map<Work*, std::shared_ptr<Work>> all;
    all.swap(operations);
    for (auto& [raw, work] : all) work->release();
    if (retry) poll->timeout_free(std::exchange(retry, nullptr));
    // Cleared first, so that a state change reported while it is freed is not taken for a loss.
    AvahiClient* current = std::exchange(client, nullptr);
    if (current) avahi_client_free(current);
    for (AvahiClient* lost : std::exchange(lostClients, {})) avahi_client_free(lost);
}

// ---------------------------------------------------------------------------------------------
// The works

using PublishCallbacks = foundation::BonjourBackend::PublishCallbacks;
using BrowseCallbacks = foundation::BonjourBackend::BrowseCallbacks;
using ResolveCallbacks = foundation::BonjourBackend::ResolveCallbacks;

struct PublishWork final : Work {
    ServiceIdentity identity;
    int port;
    TXTRecord txt;
    std::weak_ptr<PublishCallbacks> owner;
    AvahiEntryGroup* group = nullptr;
    bool added = false;

    PublishWork(Engine* e, ServiceIdentity id, int p, TXTRecord t, std::weak_ptr<PublishCallbacks> o)
        : Work(e), identity(std::move(id)), port(p), txt(std::move(t)), owner(std::move(o)) {}

    static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<PublishWork*>(userdata);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->later(self->owner, [name = self->identity.name](PublishCallbacks& callbacks) {
                if (callbacks.published) callbacks.published(name);
            });
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Someone else has the name: take the next one, as Bonjour renames on its own.
            self->rename();
            avahi_entry_group_reset(g);
            self->add(g);
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail(errorFor(avahi_client_errno(avahi_entry_group_get_client(g))));
            break;
        default: break;
        }
    }

    void rename() {
        char* next = avahi_alternative_service_name(identity.name.c_str());
        if (next) identity.name = next;
        avahi_free(next);
    }

    void add(AvahiEntryGroup* g) {
        std::string domain = avahiDomain(identity.domain);
        AvahiStringList* list = stringListFromTXT(txt);
        int result = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            result = avahi_entry_group_add_service_strlst(g, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                          identity.name.c_str(), identity.type.c_str(), orNull(domain),
                                                          nullptr, uint16_t(port), list);
            if (result != AVAHI_ERR_COLLISION) break;
            rename();
        }
        avahi_string_list_free(list);
        if (result >= 0) result = avahi_entry_group_commit(g);
        if (result < 0) {
            fail(errorFor(result));
            return;
        }
        added = true;
    }

    void start(AvahiClient* client) override {
        if (!group) group = avahi_entry_group_new(client, groupCallback, this);
        if (!group) {
            fail(errorFor(avahi_client_errno(client)));
            return;
        }
        add(group);
    }

    void suspend() override {
        if (group) avahi_entry_group_reset(group);
        added = false;
        started = false;
    }

    void detach() override {
        group = nullptr;
        added = false;
    }

    void release() override {
        if (group) avahi_entry_group_free(group);
        detach();
    }

    void fail(const Dictionary& error) override {
        later(owner, [error](PublishCallbacks& callbacks) {
            if (callbacks.failed) callbacks.failed(error);
        });
    }

    // The record goes out with the publication, or replaces the one it stands with.
    void setTXTRecord(const TXTRecord& record) {
        txt = record;
        if (!group || !added) return;
        AvahiStringList* list = stringListFromTXT(record);
        std::string domain = avahiDomain(identity.domain);
        int result = avahi_entry_group_update_service_txt_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                 AvahiPublishFlags(0), identity.name.c_str(),
                                                                 identity.type.c_str(), orNull(domain), list);
        avahi_string_list_free(list);
        if (result < 0)
            engine->log(foundation::format("Bonjour: the daemon refused the TXT record of %s (%s).",
                                           foundation::logQuoted(identity.name).c_str(), avahi_strerror(result)));
    }
};

struct BrowseWork final : Work {
    std::string type;
    std::string domain;
    std::weak_ptr<BrowseCallbacks> owner;
    AvahiServiceBrowser* browser = nullptr;
    // Avahi reports a service once per interface and address family; the owner hears of it
    // when its first instance appears and when its last goes.
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, std::set<std::pair<int, int>>> instances;
    // What the owner was told of before the daemon went away. The daemon's absence says nothing
    // of the services themselves (a target keeps routing to one), so they stay found until the
    // daemon, back, has reported what it finds now: those it does not are lost then.
    std::map<Key, ServiceIdentity> unconfirmed;

    BrowseWork(Engine* e, std::string t, std::string d, std::weak_ptr<BrowseCallbacks> o)
        : Work(e), type(std::move(t)), domain(std::move(d)), owner(std::move(o)) {}

    static void browseCallback(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                               AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<BrowseWork*>(userdata);
        switch (event) {
        case AVAHI_BROWSER_NEW:
        case AVAHI_BROWSER_REMOVE: {
            ServiceIdentity identity{name ? name : "", type ? type : "", normalisedDomain(domain)};
            auto key = std::make_tuple(identity.name, identity.type, identity.domain);
            auto& seen = self->instances[key];
            bool wasKnown = !seen.empty();
            if (event == AVAHI_BROWSER_NEW)
                seen.insert({interface, protocol});
            else
                seen.erase({interface, protocol});
            bool isKnown = !seen.empty();
            if (!isKnown) self->instances.erase(key);
            if (wasKnown == isKnown) break;
            // Found again after the daemon came back: the owner knows it already.
            if (isKnown && self->unconfirmed.erase(key)) break;
            self->later(self->owner, [identity, isKnown](BrowseCallbacks& callbacks) {
                auto& callback = isKnown ? callbacks.found : callbacks.lost;
                if (callback) callback(identity);
            });
            break;
        }
        case AVAHI_BROWSER_ALL_FOR_NOW:
            for (const auto& entry : std::exchange(self->unconfirmed, {}))
                self->later(self->owner, [identity = entry.second](BrowseCallbacks& callbacks) {
                    if (callbacks.lost) callbacks.lost(identity);
                });
            break;
        case AVAHI_BROWSER_FAILURE:
            self->fail(errorFor(avahi_client_errno(avahi_service_browser_get_client(b))));
            break;
        default: break;
        }
    }

    void start(AvahiClient* client) override {
        browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                            orNull(avahiDomain(domain)), AvahiLookupFlags(0), browseCallback, this);
        if (!browser) fail(errorFor(avahi_client_errno(client)));
    }

    void detach() override {
        browser = nullptr;
        for (const auto& [key, seen] : instances)
            unconfirmed.emplace(key, ServiceIdentity{std::get<0>(key), std::get<1>(key), std::get<2>(key)});
        instances.clear();
    }

    void release() override {
        if (browser) avahi_service_browser_free(browser);
        detach();
    }

    void fail(const Dictionary& error) override {
        later(owner, [error](BrowseCallbacks& callbacks) {
            if (callbacks.failed) callbacks.failed(error);
        });
    }
};

struct ResolveWork final : Work {
    ServiceIdentity identity;
    std::weak_ptr<ResolveCallbacks> owner;
    AvahiServiceResolver* resolver = nullptr;

    ResolveWork(Engine* e, ServiceIdentity id, std::weak_ptr<ResolveCallbacks> o)
        : Work(e), identity(std::move(id)), owner(std::move(o)) {}

    static void resolveCallback(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                                const char*, const char*, const char*, const char* hostName,
                                const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<ResolveWork*>(userdata);
        if (event != AVAHI_RESOLVER_FOUND) {
            self->fail(errorFor(avahi_client_errno(avahi_service_resolver_get_client(r))));
            return;
        }
        foundation::ResolvedService resolved;
        resolved.hostName = hostName ? hostName : "";
        if (address) {
            char text[AVAHI_ADDRESS_STR_MAX];
            if (avahi_address_snprint(text, sizeof text, address)) resolved.addresses.push_back(text);
        }
        resolved.port = port;
        resolved.txtRecord = TXTFromStringList(txt);
        self->later(self->owner, [resolved](ResolveCallbacks& callbacks) {
            if (callbacks.resolved) callbacks.resolved(resolved);
        });
    }

    void start(AvahiClient* client) override {
        std::string domain = avahiDomain(identity.domain);
        resolver = avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, identity.name.c_str(),
                                              identity.type.c_str(), orNull(domain), AVAHI_PROTO_UNSPEC,
                                              AvahiLookupFlags(0), resolveCallback, this);
        if (!resolver) fail(errorFor(avahi_client_errno(client)));
    }

    void detach() override { resolver = nullptr; }
    bool endsWithClient() const override { return true; }

    void release() override {
        if (resolver) avahi_service_resolver_free(resolver);
        detach();
    }

    void fail(const Dictionary& error) override {
        later(owner, [error](ResolveCallbacks& callbacks) {
            if (callbacks.failed) callbacks.failed(error);
        });
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The main thread's side

// The engine and the thread it runs on. Operations under way keep it, and with it the thread.
struct AvahiBonjourBackend::Impl {
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    // Destroyed first: the thread's last work is the engine's end.
    AvahiPollThread thread{[engine = engine] { engine->shutdown(); }};

    Impl() {
        engine->poll = thread.poll();
        engine->performHere = thread.performer();
    }

    // One attempt at a time, asked from the main thread.
    void askForConnection() {
        if (engine->connectionAsked.exchange(true)) return;
        thread.perform([engine = engine] {
            engine->connectionAsked = false;
            engine->ensureClient();
        });
    }

    template <class W> void begin(const std::shared_ptr<W>& work) {
        thread.perform([engine = engine, work] { engine->begin(work); });
    }
    void end(const std::shared_ptr<Work>& work) {
        thread.perform([engine = engine, work] { engine->end(work.get()); });
    }
};

namespace {

// What the caller holds: destroying it ends the work on the thread, and silences its callbacks at
// once (they are the handle's own).
template <class Base, class W, class Callbacks> struct Handle : Base {
    std::shared_ptr<AvahiBonjourBackend::Impl> impl;
    std::shared_ptr<Callbacks> callbacks;
    std::shared_ptr<W> work;

    Handle(std::shared_ptr<AvahiBonjourBackend::Impl> i, Callbacks c) : impl(std::move(i)) {
        callbacks = std::make_shared<Callbacks>(std::move(c));
    }
    ~Handle() override { impl->end(work); }
};

struct PublishHandle final : Handle<foundation::BonjourBackend::Publication, PublishWork, PublishCallbacks> {
    using Handle::Handle;

    bool setTXTRecord(const TXTRecord& record) override {
        impl->thread.perform([work = work, record] { work->setTXTRecord(record); });
        return true;
    }
};

using BrowseHandle = Handle<foundation::BonjourBackend::Operation, BrowseWork, BrowseCallbacks>;
using ResolveHandle = Handle<foundation::BonjourBackend::Operation, ResolveWork, ResolveCallbacks>;

}  // namespace

AvahiBonjourBackend::AvahiBonjourBackend() : impl_(std::make_shared<Impl>()) {}

AvahiBonjourBackend::~AvahiBonjourBackend() = default;

bool AvahiBonjourBackend::connect(double timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    impl_->thread.perform([engine = impl_->engine] { engine->ensureClient(); });
    // The client waits for the daemon on its own: its answer is looked at until then.
    while (!impl_->engine->daemonAnswered) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<std::string> AvahiBonjourBackend::unreachableReason() {
    Engine& engine = *impl_->engine;
    {
        std::lock_guard lock(engine.reachMutex);
        if (engine.reach == Engine::Reach::Reachable) return std::nullopt;
        if (engine.reach == Engine::Reach::Unreachable)
            return "The Avahi daemon cannot be reached (" + engine.unreachableReason + ")";
    }
    // Not known yet: the thread asks the daemon, and what can be told without waiting is told.
    impl_->askForConnection();
    if (systemBusIsAbsent()) return std::string("The Avahi daemon cannot be reached (no system bus)");
    return std::nullopt;
}

std::unique_ptr<foundation::BonjourBackend::Publication> AvahiBonjourBackend::publish(const ServiceIdentity& service,
                                                                                      int port,
                                                                                      const TXTRecord& txtRecord,
                                                                                      PublishCallbacks callbacks) {
    auto handle = std::make_unique<PublishHandle>(impl_, std::move(callbacks));
    handle->work = std::make_shared<PublishWork>(impl_->engine.get(), service, port, txtRecord, handle->callbacks);
    impl_->begin(handle->work);
    return handle;
}

std::unique_ptr<foundation::BonjourBackend::Operation> AvahiBonjourBackend::browse(const std::string& type,
                                                                                   const std::string& domain,
                                                                                   BrowseCallbacks callbacks) {
    auto handle = std::make_unique<BrowseHandle>(impl_, std::move(callbacks));
    handle->work = std::make_shared<BrowseWork>(impl_->engine.get(), type, domain, handle->callbacks);
    impl_->begin(handle->work);
    return handle;
}

std::unique_ptr<foundation::BonjourBackend::Operation> AvahiBonjourBackend::resolve(const ServiceIdentity& service,
                                                                                    ResolveCallbacks callbacks) {
    auto handle = std::make_unique<ResolveHandle>(impl_, std::move(callbacks));
    handle->work = std::make_shared<ResolveWork>(impl_->engine.get(), service, handle->callbacks);
    impl_->begin(handle->work);
    return handle;
}

}  // namespace platform

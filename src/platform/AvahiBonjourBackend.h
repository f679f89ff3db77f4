#pragma once
// Bonjour through the Avahi daemon (avahi-client over the D-Bus system bus), on a thread of its
// own (AvahiPollThread): every avahi-client call may wait for the daemon over D-Bus, up to 25 s
// when the daemon is stopped or hung, so none is made on the caller's thread. The calls below
// hand their work to that thread and return at once; its callbacks and every delegate call they
// lead to are posted to the main run loop.
//
// The connection to the daemon is made on first use and again after it was lost. When the daemon
// cannot be reached, the operations fail (publications with netServiceDidNotPublish, searches
// with netServiceBrowserDidNotSearch) and the log says why, once until the daemon is back; the
// rest of the program runs on. While the daemon does not answer, operations wait on the thread
// for it (or for D-Bus to give up on it), as they would have waited in the caller.
//
// The engine registers this backend as the default one (foundation::BonjourBackend::shared()).

#include "foundation/NetService.h"

#include <memory>

namespace platform {

class AvahiBonjourBackend final : public foundation::BonjourBackend {
public:
    AvahiBonjourBackend();
    // Ends the thread's work and waits for it a bounded time (AvahiPollThread::kEndDeadline) once
    // the last operation of the backend has ended too.
    ~AvahiBonjourBackend() override;
    AvahiBonjourBackend(const AvahiBonjourBackend&) = delete;
    AvahiBonjourBackend& operator=(const AvahiBonjourBackend&) = delete;

    // Connects when not connected and waits at most `timeout` seconds for the answer: YES when
    // the daemon answered. For tests and tools that wait for a daemon to start; the program's
    // own calls never wait.
    bool connect(double timeout);

    // The replacement of the TXT record is handed to the thread; a record the daemon refuses
    // there is told in the log.
    std::unique_ptr<Publication> publish(const foundation::ServiceIdentity& service, int port,
                                         const foundation::TXTRecord& txtRecord, PublishCallbacks callbacks) override;
    std::unique_ptr<Operation> browse(const std::string& type, const std::string& domain,
                                      BrowseCallbacks callbacks) override;
    std::unique_ptr<Operation> resolve(const foundation::ServiceIdentity& service, ResolveCallbacks callbacks) override;
    // The daemon's absence, once a connection was tried and failed (the log said so). When none
    // was tried yet (or the last one was lost), one is asked of the thread, and the absence is
    // told only when the system bus's socket is not there at all.
    std::optional<std::string> unreachableReason() override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform

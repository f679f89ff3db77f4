#pragma once
// Bonjour through the Avahi daemon (avahi-client over the D-Bus system bus), on a thread of its
// own (AvahiPollThread): every avahi-client call may wait for the daemon over D-Bus, up to 25 s
// when the daemon is stopped or hung, so none is made on the caller's thread. The calls below
// hand their work to that thread and return at once; its callbacks and every delegate call they
// lead to are posted to the main run loop.
//
// The connection to the daemon is made on first use and kept across the daemon's absence: a daemon
// that starts after the program, or stops and comes back (an update restarts it), is taken when
// it comes, and the publications and searches asked for are made (again) then; where the system
// bus itself cannot be reached, it is tried again every 2 s. The log says once that the daemon
// cannot be reached, does not answer or went away, and once that it answers again; the rest of
// the program runs on. A search keeps what it found while the daemon is away, until the daemon,
// back, no longer finds it; a resolution under way when it goes fails. While the daemon does not
// answer (held still), operations wait on the thread for it, or for D-Bus to give up on it, as
// they would have waited in the caller.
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

    // Connects when not connected and waits at most `timeout` seconds for the daemon to answer:
    // YES when it did. For tests and tools that wait for a daemon to start; the program's own
    // calls never wait.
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

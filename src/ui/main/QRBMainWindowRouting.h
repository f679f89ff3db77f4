#pragma once
// The routing state of a document's main window and its port field: running (0), paused (1, the
// state a window starts in) or stopped by an error (-1), the status line that says which, and the
// starts and stops of the document's routing that the toggle, the port field and the boot make.
//
// Plain logic over two small interfaces, so that the whole table of states and events is tested
// without a window. Main thread only.

#include "ui/main/QRBStatusBarController.h"

#include <functional>
#include <optional>
#include <string>

// What the routing state acts on: the document's routing and its manager's port.
class QRBRoutingHost {
public:
    virtual ~QRBRoutingHost() = default;
    // 0 started, -1 failed.
    virtual long startRouting() = 0;
    // 1.
    virtual long stopRouting() = 0;
    virtual long serverPort() const = 0;
    // Moves both servers (used at their next start).
    virtual void setServerPort(long port) = 0;
    virtual std::optional<std::string> lastOSCError() const = 0;
};

class QRBMainWindowRouting {
public:
    static constexpr long kRunning = 0;
    static constexpr long kPaused = 1;
    static constexpr long kStopped = -1;
    static constexpr const char* kPausedText = "Routing Paused";
    static constexpr const char* kRunningText = "Running\u2026";
    static constexpr const char* kStoppedFormat = "Routing Stopped (%s)";
    // The port field: whole numbers from 1024 to 65535.
    static constexpr long kLowestPort = 1024;
    static constexpr long kHighestPort = 65535;
    static constexpr const char* kPortRecoverySuggestion = "Please enter a value between 1024 and 65535";
    static constexpr const char* kUnspecifiedValue = "Unspecified Value";

    QRBMainWindowRouting(QRBRoutingHost& host, QRBStatusBarController& status) : host_(host), status_(status) {}

    long routingState() const { return state_; }
    // Nothing when unchanged. Otherwise stores the state, sets the running indicator and shows
    // "Routing Paused", "Running…" or, in red until replaced, "Routing Stopped (<last error>)";
    // then tells the window (toolbar, menus).
    void setRoutingState(long state);
    // Paused or stopped: start; running: stop.
    void toggleRouting();
    // The manager's port once more (nothing restarts while paused), then start.
    void bootRouting();

    long oscServerPort() const { return host_.serverPort(); }
    // A running document stops, moves and starts again; a stopped one tries to start on the new
    // port; a paused one keeps the new port and stays paused.
    void setOscServerPort(long port);
    // The port a typed text names, or why it names none (the failure reason; the alert gives the
    // recovery suggestion as its informative text, so the reason does not repeat it).
    struct PortValidation {
        std::optional<long> port;
        std::string error;
    };
    static PortValidation validateOscServerPort(const std::string& text);

    // Called after every change of state.
    void setStateChangedHandler(std::function<void(long state)> handler) { changed_ = std::move(handler); }

private:
    QRBRoutingHost& host_;
    QRBStatusBarController& status_;
    long state_ = kPaused;
    std::function<void(long)> changed_;
};

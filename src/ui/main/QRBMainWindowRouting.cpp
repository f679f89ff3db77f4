#include "ui/main/QRBMainWindowRouting.h"

#include "foundation/Format.h"

#include <cerrno>
#include <cstdlib>

void QRBMainWindowRouting::setRoutingState(long state) {
    if (state == state_) return;
    state_ = state;
    status_.setStatusIndicator(state == kRunning);
    if (state == kPaused) {
        status_.displayInfo(std::string(kPausedText));
    } else if (state == kRunning) {
        status_.displayInfo(std::string(kRunningText));
    } else {
        const std::string error = host_.lastOSCError().value_or(std::string());
        // No time-out: the alert stays until another message replaces it.
        status_.displayAlert(foundation::format(kStoppedFormat, error.c_str()), -1);
    }
    if (changed_) changed_(state_);
}

void QRBMainWindowRouting::toggleRouting() {
    if (state_ != kRunning)
        setRoutingState(host_.startRouting());
    else
        setRoutingState(host_.stopRouting());
}

void QRBMainWindowRouting::bootRouting() {
    setOscServerPort(host_.serverPort());
    setRoutingState(host_.startRouting());
}

void QRBMainWindowRouting::setOscServerPort(long port) {
    const long old = state_;
    if (old == kRunning) host_.stopRouting();
    host_.setServerPort(port);
    if (old == kRunning || old == kStopped) setRoutingState(host_.startRouting());
}

QRBMainWindowRouting::PortValidation QRBMainWindowRouting::validateOscServerPort(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {std::nullopt, kUnspecifiedValue};
    const size_t end = text.find_last_not_of(" \t");
    const std::string trimmed = text.substr(begin, end - begin + 1);
    errno = 0;
    char* stop = nullptr;
    const long long value = std::strtoll(trimmed.c_str(), &stop, 10);
    const bool whole =
        stop && *stop == '\0' && errno == 0 && trimmed.find_first_not_of("+-0123456789") == std::string::npos;
    if (!whole || value < kLowestPort || value > kHighestPort)
        return {std::nullopt, foundation::format("\"%s\" is not a valid port.", trimmed.c_str())};
    return {static_cast<long>(value), {}};
}

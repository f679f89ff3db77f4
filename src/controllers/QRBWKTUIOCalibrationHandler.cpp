#include "controllers/QRBWKTUIOCalibrationHandler.h"

#include "controllers/QRBWiiRemote.h"
#include "controllers/QRBWiiRemoteManager.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Log.h"

#include <algorithm>
#include <utility>

namespace {
bool hasVisiblePoint(const devices::WiiEvent& event) {
    const size_t count = std::min<size_t>(event.points.size(), 4);
    for (size_t i = 0; i < count; ++i)
        if (event.points[i].visible) return true;
    return false;
}
}  // namespace

QRBWKTUIOCalibrationHandler::QRBWKTUIOCalibrationHandler(const std::shared_ptr<QRBWiiRemote>& device)
    : QRBWKEventHandler(*device),
      remote_(device),
      calibrationData_(QRBWKTUIOCalibrationData::initWithCountOfZones(kZoneCount)) {}

std::string QRBWKTUIOCalibrationHandler::displayNameForState(unsigned state) {
    switch (state) {
    case QRBWKTUIOCalibrationHandlerStateCalibrating: return "Calibrating";
    case QRBWKTUIOCalibrationHandlerStateAborted: return "Aborted";
    case QRBWKTUIOCalibrationHandlerStateFinished: return "Success";
    default: return "Placing Window";
    }
}

void QRBWKTUIOCalibrationHandler::setState(unsigned state) {
    if (state == state_) return;
    willChangeValueForKey(kStateKey);
    state_ = state;
    didChangeValueForKey(kStateKey);
    auto remote = remote_.lock();
    if (!remote) return;
    auto& dispatcher = *remote->eventDispatcher();
    const auto self = shared_from_this();
    auto holder = dispatcher.handlerForKey(kHandlerKey);
    const bool registered = holder == self;
    if (state == QRBWKTUIOCalibrationHandlerStateCalibrating) {
        if (holder && !registered) {
            // A calibration left running (its window closed without ending it) would keep the
            // key for good: it gives way to the new one.
            if (auto stale = std::dynamic_pointer_cast<QRBWKTUIOCalibrationHandler>(holder)) stale->abortCalibration();
            if (dispatcher.handlerForKey(kHandlerKey)) remote->unregisterEventHandlerForKey(kHandlerKey);
        }
        if (!registered) remote->registerEventHandler(self, kHandlerKey);
        connectionObservation_ = remote->addObserver(
            QRBWiiRemote::kConnectedKey, [this](const foundation::KeyValueChange&) { remoteConnectionChanged(); });
    } else if (state == QRBWKTUIOCalibrationHandlerStateAborted || state == QRBWKTUIOCalibrationHandlerStateFinished) {
        connectionObservation_.invalidate();
        if (registered) remote->unregisterEventHandlerForKey(kHandlerKey);
        if (state == QRBWKTUIOCalibrationHandlerStateFinished) remote->setTUIOCalibrationData(calibrationData_);
    }
}

void QRBWKTUIOCalibrationHandler::remoteConnectionChanged() {
    auto remote = remote_.lock();
    if (state_ != QRBWKTUIOCalibrationHandlerStateCalibrating || (remote && remote->connected())) return;
    foundation::logf("Wiimote %lld disconnected during its TUIO calibration; the previous calibration is kept.",
                     static_cast<long long>(remote ? remote->slot() : 0));
    endAsLost();
}

void QRBWKTUIOCalibrationHandler::abortIfNotConnected() {
    if (state_ != QRBWKTUIOCalibrationHandlerStateCalibrating) return;
    auto remote = remote_.lock();
    if (remote && remote->connected()) return;
    foundation::logf("Wiimote %lld is not connected: its TUIO calibration is aborted.",
                     static_cast<long long>(remote ? remote->slot() : 0));
    endAsLost();
}

void QRBWKTUIOCalibrationHandler::endAsLost() {
    // Ending takes this handler off the remote, which may hold the last reference to it.
    const auto self = shared_from_this();
    lost_ = true;
    // The user watches the targets, not the log: the remote is named where the document shows
    // its status, before the state changes (as a refusal is).
    reportEnds({self});
    abortCalibration();
}

void QRBWKTUIOCalibrationHandler::setCurrentZone(const QRBWKTUIOCalibrationZonePtr& zone) {
    if (zone == currentZone_.lock()) return;
    willChangeValueForKey(kCurrentZoneKey);
    zoneObservation_.invalidate();
    currentZone_ = zone;
    if (zone)
        zoneObservation_ = zone->addObserver(
            QRBWKTUIOCalibrationZone::kStateKey,
            [this](const foundation::KeyValueChange&) { processCurrentZoneStateChange(); },
            foundation::ObservingInitial);
    didChangeValueForKey(kCurrentZoneKey);
}

void QRBWKTUIOCalibrationHandler::startCalibration() {
    FND_PARAMETER_ASSERT(state_ == QRBWKTUIOCalibrationHandlerStatePlaceWindow);
    setState(QRBWKTUIOCalibrationHandlerStateCalibrating);
    if (auto zone = nextZoneForCalibration()) startCalibratingZone(zone);
}

void QRBWKTUIOCalibrationHandler::continueCalibration() {
    noActivePointCount_ = 0;
    auto current = currentZone();
    if (!current || current->state() != QRBWKTUIOCalibrationZoneStateCalibrated) return;
    FND_PARAMETER_ASSERT(pendingZone_.lock() == nullptr);
    auto next = nextZoneForCalibration();
    pendingZone_ = next;
    if (next) return;
    setCurrentZone(nullptr);
    if (calibrationData_->hasUsableTransform()) {
        setState(QRBWKTUIOCalibrationHandlerStateFinished);
        return;
    }
    // Stored, such a transform would turn every cursor into infinities or NaN, and a NaN never
    // leaves the smoothing filters again.
    foundation::log(
        "TUIO calibration refused: the four acquired points give no usable perspective; the "
        "previous calibration is kept.");
    refused_ = true;
    // Told before the state changes: a summary of several remotes that ends with this one then
    // names all the refused ones, after this.
    reportEnds({shared_from_this()});
    setState(QRBWKTUIOCalibrationHandlerStateAborted);
}

namespace {
// The slots of the handlers that `ended` picks, named as a status bar reads them ("1", "1 and 3",
// "1, 2 and 3"), and whether there is one; none when no handler is picked.
std::optional<std::pair<std::string, bool>> slotNames(const std::vector<QRBWKTUIOCalibrationHandlerPtr>& handlers,
                                                      bool (QRBWKTUIOCalibrationHandler::*ended)() const) {
    std::vector<int64_t> slots;
    for (const auto& handler : handlers)
        if (handler && ((*handler).*ended)())
            if (auto remote = handler->remote()) slots.push_back(remote->slot());
    if (slots.empty()) return std::nullopt;
    std::sort(slots.begin(), slots.end());
    std::string names = std::to_string(slots.front());
    for (size_t i = 1; i < slots.size(); ++i)
        names += (i + 1 == slots.size() ? " and " : ", ") + std::to_string(slots[i]);
    return std::make_pair(names, slots.size() == 1);
}
}  // namespace

std::optional<std::string> QRBWKTUIOCalibrationHandler::refusalStatusText(
    const std::vector<QRBWKTUIOCalibrationHandlerPtr>& handlers) {
    const auto names = slotNames(handlers, &QRBWKTUIOCalibrationHandler::wasRefused);
    if (!names) return std::nullopt;
    const bool one = names->second;
    // Short enough to be read whole in a document window's status bar.
    return foundation::format(
        "TUIO calibration of Wiimote%s %s refused, previous %s kept: targets seen on one spot or three in a line.",
        one ? "" : "s", names->first.c_str(), one ? "one" : "ones");
}

std::optional<std::string> QRBWKTUIOCalibrationHandler::lossStatusText(
    const std::vector<QRBWKTUIOCalibrationHandlerPtr>& handlers) {
    const auto names = slotNames(handlers, &QRBWKTUIOCalibrationHandler::wasLost);
    if (!names) return std::nullopt;
    const bool one = names->second;
    return foundation::format("TUIO calibration of Wiimote%s %s aborted, previous %s kept: not connected.",
                              one ? "" : "s", names->first.c_str(), one ? "one" : "ones");
}

std::optional<std::string> QRBWKTUIOCalibrationHandler::endStatusText(
    const std::vector<QRBWKTUIOCalibrationHandlerPtr>& handlers) {
    const auto refused = refusalStatusText(handlers);
    const auto lost = lossStatusText(handlers);
    if (refused && lost) return *lost + " " + *refused;
    return lost ? lost : refused;
}

void QRBWKTUIOCalibrationHandler::reportEnds(const std::vector<QRBWKTUIOCalibrationHandlerPtr>& handlers) {
    const auto text = endStatusText(handlers);
    if (!text) return;
    for (const auto& handler : handlers)
        if (handler && (handler->wasRefused() || handler->wasLost()))
            if (auto remote = handler->remote(); remote && remote->manager()) {
                remote->manager()->setStatusText(text, QRBWiiRemoteManager::kStatusAlert, -1.0);
                return;
            }
}

void QRBWKTUIOCalibrationHandler::abortCalibration() {
    setCurrentZone(nullptr);
    setState(QRBWKTUIOCalibrationHandlerStateAborted);
}

void QRBWKTUIOCalibrationHandler::setPositionsOfTargets(const std::vector<QRBPoint>& positions) {
    const auto& zones = calibrationData_->zones();
    for (size_t i = 0; i < zones.size() && i < positions.size(); ++i) zones[i]->setPositionOfTarget(positions[i]);
}

QRBWKTUIOCalibrationZonePtr QRBWKTUIOCalibrationHandler::zoneAtLocation(uint64_t location) const {
    for (const auto& zone : calibrationData_->zones())
        if (zone->location() == location) return zone;
    return nullptr;
}

QRBWKTUIOCalibrationZonePtr QRBWKTUIOCalibrationHandler::nextZoneForCalibration() const {
    auto current = currentZone();
    if (!current) return zoneAtLocation(0);
    if (current->location() >= kZoneCount - 1) return nullptr;
    return zoneAtLocation(current->location() + 1);
}

void QRBWKTUIOCalibrationHandler::startCalibratingZone(const QRBWKTUIOCalibrationZonePtr& zone) {
    FND_PARAMETER_ASSERT(zone != nullptr);
    zone->setState(QRBWKTUIOCalibrationZoneStateCalibrating);
    setCurrentZone(zone);
}

void QRBWKTUIOCalibrationHandler::handleEvent(const devices::WiiEvent& event) {
    if (state_ != QRBWKTUIOCalibrationHandlerStateCalibrating) return;
    // Held: observers of the zone may end the calibration while it samples.
    auto self = shared_from_this();
    if (!hasVisiblePoint(event)) {
        if (auto pending = pendingZone_.lock()) {
            if (++noActivePointCount_ == kEmptyEventsBetweenZones) {
                auto current = currentZone();
                FND_PARAMETER_ASSERT(current && current->state() == QRBWKTUIOCalibrationZoneStateCalibrated);
                pendingZone_.reset();
                startCalibratingZone(pending);
            }
        }
    }
    auto current = currentZone();
    if (current && current->state() == QRBWKTUIOCalibrationZoneStateCalibrating) current->handleEvent(event);
}

#include "controllers/QRBWKTUIOMultiDeviceCalibrationHandler.h"

#include <algorithm>

namespace {

std::function<void()>& systemBeep() {
    static std::function<void()> beep;
    return beep;
}

bool isFinal(unsigned state) {
    return state == QRBWKTUIOCalibrationHandlerStateAborted || state == QRBWKTUIOCalibrationHandlerStateFinished;
}

}  // namespace

void QRBWKTUIOMultiDeviceCalibrationHandler::setSystemBeep(std::function<void()> beep) {
    systemBeep() = std::move(beep);
}

std::unique_ptr<QRBWKTUIOMultiDeviceCalibrationHandler> QRBWKTUIOMultiDeviceCalibrationHandler::handlerWithDevices(
    const std::vector<std::shared_ptr<QRBWiiRemote>>& devices) {
    auto summary = std::make_unique<QRBWKTUIOMultiDeviceCalibrationHandler>();
    for (const auto& device : devices) summary->addHandler(QRBWKTUIOCalibrationHandler::handlerWithDevice(device));
    summary->processStateChange();
    summary->processCurrentZone();
    return summary;
}

std::vector<QRBWKTUIOCalibrationHandlerPtr> QRBWKTUIOMultiDeviceCalibrationHandler::handlers() const {
    std::vector<QRBWKTUIOCalibrationHandlerPtr> list;
    for (const auto& entry : entries_) list.push_back(entry->handler);
    return list;
}

void QRBWKTUIOMultiDeviceCalibrationHandler::addHandler(const QRBWKTUIOCalibrationHandlerPtr& handler) {
    if (!handler) return;
    auto entry = std::make_unique<Entry>();
    Entry& e = *entry;
    e.handler = handler;
    e.state = handler->addObserver(QRBWKTUIOCalibrationHandler::kStateKey,
                                   [this](const foundation::KeyValueChange&) { processStateChange(); });
    e.currentZone = handler->addObserver(QRBWKTUIOCalibrationHandler::kCurrentZoneKey,
                                         [this, &e](const foundation::KeyValueChange&) {
                                             observeZoneOf(e);
                                             processCurrentZone();
                                         });
    entries_.push_back(std::move(entry));
    observeZoneOf(e);
}

void QRBWKTUIOMultiDeviceCalibrationHandler::removeHandler(const QRBWKTUIOCalibrationHandlerPtr& handler) {
    std::erase_if(entries_, [&](const std::unique_ptr<Entry>& entry) { return entry->handler == handler; });
}

void QRBWKTUIOMultiDeviceCalibrationHandler::observeZoneOf(Entry& entry) {
    entry.zoneState.invalidate();
    if (auto zone = entry.handler->currentZone())
        entry.zoneState = zone->addObserver(QRBWKTUIOCalibrationZone::kStateKey,
                                            [this](const foundation::KeyValueChange&) { processCurrentZone(); });
}

// Forwarded over a copy: a handler that ends may make observers change the list.
void QRBWKTUIOMultiDeviceCalibrationHandler::startCalibration() {
    for (const auto& handler : handlers()) handler->startCalibration();
}
void QRBWKTUIOMultiDeviceCalibrationHandler::abortIfNotConnected() {
    for (const auto& handler : handlers()) handler->abortIfNotConnected();
}
void QRBWKTUIOMultiDeviceCalibrationHandler::continueCalibration() {
    // The user looks at the targets, not at the screen's middle: the bell says to move on.
    if (const auto& beep = systemBeep()) beep();
    for (const auto& handler : handlers()) handler->continueCalibration();
}
void QRBWKTUIOMultiDeviceCalibrationHandler::abortCalibration() {
    for (const auto& handler : handlers()) handler->abortCalibration();
}
void QRBWKTUIOMultiDeviceCalibrationHandler::setPositionsOfTargets(const std::vector<QRBPoint>& positions) {
    for (const auto& handler : handlers()) handler->setPositionsOfTargets(positions);
}

void QRBWKTUIOMultiDeviceCalibrationHandler::processStateChange() {
    if (entries_.empty()) return;
    const unsigned first = entries_.front()->handler->state();
    const bool same = std::all_of(entries_.begin(), entries_.end(),
                                  [&](const auto& entry) { return entry->handler->state() == first; });
    const bool allEnded = std::all_of(entries_.begin(), entries_.end(),
                                      [](const auto& entry) { return isFinal(entry->handler->state()); });
    // Ended one way or the other, every remote is done: some finished and some were aborted is
    // an end as well (a finished one has its calibration already), not a wait for ever.
    if (same)
        setState(first);
    else if (allEnded)
        setState(QRBWKTUIOCalibrationHandlerStateFinished);
    else
        return;
    if (allEnded) QRBWKTUIOCalibrationHandler::reportEnds(handlers());
}

void QRBWKTUIOMultiDeviceCalibrationHandler::processCurrentZone() {
    if (entries_.empty()) return;
    std::vector<uint64_t> locations;
    std::vector<unsigned> states;
    for (const auto& entry : entries_) {
        // A remote that has ended (or is ending, its last zone let go) has no zone left to agree
        // on: counted as the first zone, it would send the window back to the top left.
        auto zone = entry->handler->currentZone();
        const unsigned state = entry->handler->state();
        if (isFinal(state) || (!zone && state != QRBWKTUIOCalibrationHandlerStatePlaceWindow)) continue;
        // Before the start, a handler without a zone counts as the first zone, not started.
        locations.push_back(zone ? zone->location() : 0);
        states.push_back(zone ? zone->state() : QRBWKTUIOCalibrationZoneStateInitial);
    }
    // All ended: the window keeps showing the last target as it was.
    if (locations.empty()) return;
    const uint64_t location = locations.front();
    if (std::any_of(locations.begin(), locations.end(), [&](uint64_t l) { return l != location; })) return;
    auto zone = currentZone_;
    if (!zone || zone->location() != location) {
        zone = QRBWKTUIOCalibrationZone::initWithLocation(location);
        zone->setState(QRBWKTUIOCalibrationZoneStateCalibrating);
    }
    const unsigned state = states.front();
    if (std::all_of(states.begin(), states.end(), [&](unsigned s) { return s == state; })) zone->setState(state);
    setCurrentZone(zone);
}

void QRBWKTUIOMultiDeviceCalibrationHandler::setState(unsigned state) {
    if (state == state_) return;
    willChangeValueForKey(kStateKey);
    state_ = state;
    didChangeValueForKey(kStateKey);
}

void QRBWKTUIOMultiDeviceCalibrationHandler::setCurrentZone(const QRBWKTUIOCalibrationZonePtr& zone) {
    if (zone == currentZone_) return;
    willChangeValueForKey(kCurrentZoneKey);
    currentZone_ = zone;
    didChangeValueForKey(kCurrentZoneKey);
}

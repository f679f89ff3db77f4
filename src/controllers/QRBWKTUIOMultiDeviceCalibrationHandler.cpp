#include "controllers/QRBWKTUIOMultiDeviceCalibrationHandler.h"

#include <algorithm>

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
void QRBWKTUIOMultiDeviceCalibrationHandler::continueCalibration() {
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
    for (const auto& entry : entries_)
        if (entry->handler->state() != first) return;
    setState(first);
}

void QRBWKTUIOMultiDeviceCalibrationHandler::processCurrentZone() {
    if (entries_.empty()) return;
    std::vector<uint64_t> locations;
    std::vector<unsigned> states;
    for (const auto& entry : entries_) {
        // A handler without a zone counts as the first zone, not started.
        auto zone = entry->handler->currentZone();
        locations.push_back(zone ? zone->location() : 0);
        states.push_back(zone ? zone->state() : QRBWKTUIOCalibrationZoneStateInitial);
    }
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

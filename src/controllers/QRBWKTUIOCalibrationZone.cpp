#include "controllers/QRBWKTUIOCalibrationZone.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"

#include <charconv>
#include <cmath>

namespace {
constexpr const char* kStateArchiveKey = "state";
constexpr const char* kLocationKey = "location";
constexpr const char* kPositionOfTargetKey = "positionOfTarget";
constexpr const char* kAcquiredPointKey = "acquiredPoint";
constexpr const char* kAcquiredPointSizeKey = "acquiredPointSize";

// The camera reports at most four points.
constexpr size_t kMaxPoints = 4;

std::string numberText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

const char* skipSpaces(const char* at, const char* end) {
    while (at < end && (*at == ' ' || *at == '\t' || *at == '\n')) ++at;
    return at;
}

QRBPoint decodePoint(foundation::KeyedUnarchiver& coder, const char* key) {
    const auto text = coder.decodeString(key);
    if (!text) {
        if (coder.containsValueForKey(key))
            throw foundation::ArchiveError(foundation::format("%s is not a string", key));
        return {};
    }
    const auto point = QRBPointFromString(*text);
    if (!point || !std::isfinite(point->x) || !std::isfinite(point->y))
        throw foundation::ArchiveError(foundation::format("%s is not a point: \"%s\"", key, text->c_str()));
    return *point;
}
}  // namespace

std::string QRBStringFromPoint(QRBPoint point) { return "{" + numberText(point.x) + ", " + numberText(point.y) + "}"; }

std::optional<QRBPoint> QRBPointFromString(const std::string& text) {
    const char* at = text.data();
    const char* end = at + text.size();
    QRBPoint point;
    at = skipSpaces(at, end);
    if (at == end || *at++ != '{') return std::nullopt;
    for (double* coordinate : {&point.x, &point.y}) {
        at = skipSpaces(at, end);
        const auto result = std::from_chars(at, end, *coordinate);
        if (result.ec != std::errc()) return std::nullopt;
        at = skipSpaces(result.ptr, end);
        const char expected = coordinate == &point.x ? ',' : '}';
        if (at == end || *at++ != expected) return std::nullopt;
    }
    if (skipSpaces(at, end) != end) return std::nullopt;
    return point;
}

QRBWKTUIOCalibrationZonePtr QRBWKTUIOCalibrationZone::initWithLocation(uint64_t location) {
    auto zone = std::make_shared<QRBWKTUIOCalibrationZone>();
    zone->location_ = location;
    zone->temporaryPoints_.reserve(kSampleCount);
    return zone;
}

void QRBWKTUIOCalibrationZone::setState(unsigned state) {
    if (state == state_) return;
    if (state_ == QRBWKTUIOCalibrationZoneStateInitial && state == QRBWKTUIOCalibrationZoneStateCalibrating)
        temporaryPoints_.clear();
    willChangeValueForKey(kStateKey);
    state_ = state;
    didChangeValueForKey(kStateKey);
}

void QRBWKTUIOCalibrationZone::setPositionOfTarget(QRBPoint position) {
    if (position == positionOfTarget_) return;
    FND_PARAMETER_ASSERT(state_ == QRBWKTUIOCalibrationZoneStateInitial);
    positionOfTarget_ = position;
}

void QRBWKTUIOCalibrationZone::handleEvent(const devices::WiiEvent& event) {
    if (state_ != QRBWKTUIOCalibrationZoneStateCalibrating) return;
    const size_t count = std::min(event.points.size(), kMaxPoints);
    for (size_t i = 0; i < count; ++i) {
        const auto& point = event.points[i];
        if (!point.visible) continue;
        // A point the camera could not place would make the mean, and so the calibration, void.
        if (!std::isfinite(point.x) || !std::isfinite(point.y)) return;
        temporaryPoints_.push_back(point);
        break;
    }
    if (temporaryPoints_.size() != kSampleCount) return;
    double x = 0, y = 0, size = 0;
    for (const auto& sample : temporaryPoints_) {
        x += sample.x;
        y += sample.y;
        size += sample.size;
    }
    const double n = static_cast<double>(kSampleCount);
    acquiredPoint_ = {x / n, y / n};
    acquiredPointSize_ = static_cast<uint64_t>(size / n);
    setState(QRBWKTUIOCalibrationZoneStateCalibrated);
}

std::string QRBWKTUIOCalibrationZone::displayName() const {
    switch (location_) {
    case 1: return "Bottom Left";
    case 2: return "Top Right";
    case 3: return "Bottom Right";
    default: return "Top Left";
    }
}

std::string QRBWKTUIOCalibrationZone::displayNameForState(unsigned state) {
    switch (state) {
    case QRBWKTUIOCalibrationZoneStateCalibrating: return "Calibrating";
    case QRBWKTUIOCalibrationZoneStateCalibrated: return "Calibrated";
    default: return "Initial";
    }
}

std::string QRBWKTUIOCalibrationZone::description() const {
    return foundation::format("<%s: %p>[state=%s, location=%s]", archivedClassName().c_str(),
                              static_cast<const void*>(this), displayNameForState(state_).c_str(),
                              displayName().c_str());
}

void QRBWKTUIOCalibrationZone::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    coder.encodeInteger(state_, kStateArchiveKey);
    coder.encodeInteger(static_cast<int64_t>(location_), kLocationKey);
    coder.encodeString(QRBStringFromPoint(positionOfTarget_), kPositionOfTargetKey);
    coder.encodeString(QRBStringFromPoint(acquiredPoint_), kAcquiredPointKey);
    coder.encodeInteger(static_cast<int64_t>(acquiredPointSize_), kAcquiredPointSizeKey);
}

void QRBWKTUIOCalibrationZone::initWithCoder(foundation::KeyedUnarchiver& coder) {
    const int64_t state = coder.decodeInteger(kStateArchiveKey);
    if (state < QRBWKTUIOCalibrationZoneStateInitial || state > QRBWKTUIOCalibrationZoneStateCalibrated)
        throw foundation::ArchiveError(
            foundation::format("calibration zone state %lld is unknown", static_cast<long long>(state)));
    state_ = static_cast<unsigned>(state);
    const int64_t location = coder.decodeInteger(kLocationKey);
    if (location < 0)
        throw foundation::ArchiveError(
            foundation::format("calibration zone location %lld is negative", static_cast<long long>(location)));
    location_ = static_cast<uint64_t>(location);
    positionOfTarget_ = decodePoint(coder, kPositionOfTargetKey);
    acquiredPoint_ = decodePoint(coder, kAcquiredPointKey);
    acquiredPointSize_ = static_cast<uint64_t>(std::max<int64_t>(0, coder.decodeInteger(kAcquiredPointSizeKey)));
}

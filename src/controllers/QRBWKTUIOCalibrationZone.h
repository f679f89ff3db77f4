#pragma once
// One of the four targets of an IR camera calibration: where the target sits on the screen (in
// screen units, 0 to 1) and where the camera saw the IR source held on it, averaged over 20
// samples. Single samples jitter by several camera pixels; the mean of 20 is steady enough to
// build the perspective from.
//
// "state" is announced only when it really changes.
//
// Main thread only.

#include "controllers/QRBPerspectiveTransform.h"
#include "controllers/devices/WiiRemoteBackend.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Object.h"
#include "foundation/Observation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum QRBWKTUIOCalibrationZoneState : unsigned {
    QRBWKTUIOCalibrationZoneStateInitial = 0,
    QRBWKTUIOCalibrationZoneStateCalibrating = 1,
    QRBWKTUIOCalibrationZoneStateCalibrated = 2,
};

class QRBWKTUIOCalibrationZone : public foundation::Object, public foundation::Observable {
    FND_ARCHIVED_CLASS("QRBWKTUIOCalibrationZone", foundation::Object)

public:
    // Locations: 0 top left, 1 bottom left, 2 top right, 3 bottom right.
    static constexpr uint64_t kLocationCount = 4;
    // Samples averaged into the acquired point.
    static constexpr size_t kSampleCount = 20;
    static constexpr const char* kStateKey = "state";

    QRBWKTUIOCalibrationZone() = default;
    static std::shared_ptr<QRBWKTUIOCalibrationZone> initWithLocation(uint64_t location);

    uint64_t location() const { return location_; }
    unsigned state() const { return state_; }
    // Announced when it changes; entering the calibrating state starts a new set of samples.
    void setState(unsigned state);
    const QRBPoint& positionOfTarget() const { return positionOfTarget_; }
    // The target follows the window only until calibration starts: changing it afterwards would
    // pair the samples with a place the user did not point at (a programming error).
    void setPositionOfTarget(QRBPoint position);
    const QRBPoint& acquiredPoint() const { return acquiredPoint_; }
    uint64_t acquiredPointSize() const { return acquiredPointSize_; }
    const std::vector<devices::WiiEvent::IRPoint>& temporaryPoints() const { return temporaryPoints_; }

    // While calibrating: samples the event's first visible point (the lowest index), and with the
    // 20th sample becomes calibrated. An event without a visible point adds nothing.
    void handleEvent(const devices::WiiEvent& event);

    // "Top Left", "Bottom Left", "Top Right", "Bottom Right" (any other location: "Top Left").
    std::string displayName() const;
    static std::string displayNameForState(unsigned state);
    std::string description() const;

    void encodeWithCoder(foundation::KeyedArchiver& coder) const override;
    void initWithCoder(foundation::KeyedUnarchiver& coder) override;

private:
    uint64_t location_ = 0;
    unsigned state_ = QRBWKTUIOCalibrationZoneStateInitial;
    uint64_t acquiredPointSize_ = 0;
    std::vector<devices::WiiEvent::IRPoint> temporaryPoints_;
    QRBPoint acquiredPoint_;
    QRBPoint positionOfTarget_;
};

using QRBWKTUIOCalibrationZonePtr = std::shared_ptr<QRBWKTUIOCalibrationZone>;

// A point as text, "{x, y}", with each coordinate in the shortest form that reads back as the
// same double, so a saved calibration reopens exactly as it was measured.
std::string QRBStringFromPoint(QRBPoint point);
// The point of such a text (spaces around the numbers allowed); none for anything else.
std::optional<QRBPoint> QRBPointFromString(const std::string& text);

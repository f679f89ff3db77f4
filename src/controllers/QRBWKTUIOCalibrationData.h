#pragma once
// One calibration of a Wii remote's IR camera: the four zones (camera position and screen
// position of each target) and the projective transform built from them, which takes a camera
// point to screen units. A slot keeps one and archives it with the document; the transform is not
// archived but rebuilt from the zones on first use.
//
// The null calibration is a slot's default: it has no zones and leaves points as they are.
//
// Main thread only.

#include "controllers/QRBPerspectiveTransform.h"
#include "controllers/QRBWKTUIOCalibrationZone.h"
#include "foundation/Date.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/Object.h"

#include <memory>
#include <optional>
#include <vector>

class QRBWKTUIOCalibrationData;
using QRBWKTUIOCalibrationDataPtr = std::shared_ptr<QRBWKTUIOCalibrationData>;

class QRBWKTUIOCalibrationData : public foundation::Object {
    FND_ARCHIVED_CLASS("QRBWKTUIOCalibrationData", foundation::Object)

public:
    // How far, in screen units, the transform may put an acquired point from its target before
    // the calibration counts as degenerate. Sound calibrations land within rounding (1e-12).
    static constexpr double kTargetTolerance = 1e-6;

    QRBWKTUIOCalibrationData() = default;
    // `count` zones at the locations 0 to count - 1, all initial; dated now.
    static QRBWKTUIOCalibrationDataPtr initWithCountOfZones(uint64_t count);
    static QRBWKTUIOCalibrationDataPtr nullCalibrationData();

    // Camera to screen: acquired point k onto the target of zone k. Built once, on first use.
    // Without four zones there is nothing to build from: every coordinate becomes NaN.
    const QRBPerspectiveTransform& transformer() const;
    virtual QRBPoint transformPoint(QRBPoint point) const { return transformer().transformPoint(point); }
    // The transform is finite and puts every acquired point on its target. Three acquired points
    // on a line (or the source never moved) give a transform of infinities or of 0 / 0, which
    // would turn every cursor into NaN.
    virtual bool hasUsableTransform() const;

    foundation::Date calibrationDate() const { return calibrationDate_; }
    void setCalibrationDate(foundation::Date date) { calibrationDate_ = date; }
    const std::vector<QRBWKTUIOCalibrationZonePtr>& zones() const { return zones_; }

    void encodeWithCoder(foundation::KeyedArchiver& coder) const override;
    void initWithCoder(foundation::KeyedUnarchiver& coder) override;

private:
    mutable std::optional<QRBPerspectiveTransform> transformer_;
    foundation::Date calibrationDate_;
    std::vector<QRBWKTUIOCalibrationZonePtr> zones_;
};

// No zones; points pass unchanged. Archives nothing and reads back as a new null calibration
// whatever keys its record holds.
class QRBWKTUIONullCalibrationData : public QRBWKTUIOCalibrationData {
    FND_ARCHIVED_CLASS("QRBWKTUIONullCalibrationData", QRBWKTUIOCalibrationData)

public:
    QRBPoint transformPoint(QRBPoint point) const override { return point; }
    bool hasUsableTransform() const override { return true; }
    void encodeWithCoder(foundation::KeyedArchiver&) const override {}
    void initWithCoder(foundation::KeyedUnarchiver&) override {}
};

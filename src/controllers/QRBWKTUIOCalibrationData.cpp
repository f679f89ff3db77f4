#include "controllers/QRBWKTUIOCalibrationData.h"

#include <cmath>
#include <limits>

namespace {
constexpr const char* kCalibrationDateKey = "calibrationDate";
constexpr const char* kZonesKey = "zones";
}  // namespace

QRBWKTUIOCalibrationDataPtr QRBWKTUIOCalibrationData::initWithCountOfZones(uint64_t count) {
    auto data = std::make_shared<QRBWKTUIOCalibrationData>();
    for (uint64_t location = 0; location < count; ++location)
        data->zones_.push_back(QRBWKTUIOCalibrationZone::initWithLocation(location));
    data->calibrationDate_ = foundation::Date::now();
    return data;
}

QRBWKTUIOCalibrationDataPtr QRBWKTUIOCalibrationData::nullCalibrationData() {
    return std::make_shared<QRBWKTUIONullCalibrationData>();
}

const QRBPerspectiveTransform& QRBWKTUIOCalibrationData::transformer() const {
    if (!transformer_) {
        if (zones_.size() < 4 || !zones_[0] || !zones_[1] || !zones_[2] || !zones_[3]) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            transformer_ = QRBPerspectiveTransform(nan, nan, nan, nan, nan, nan, nan, nan, nan);
        } else {
            transformer_ = QRBPerspectiveTransform::quadToQuadTransform(
                zones_[0]->acquiredPoint(), zones_[1]->acquiredPoint(), zones_[2]->acquiredPoint(),
                zones_[3]->acquiredPoint(), zones_[0]->positionOfTarget(), zones_[1]->positionOfTarget(),
                zones_[2]->positionOfTarget(), zones_[3]->positionOfTarget());
        }
    }
    return *transformer_;
}

bool QRBWKTUIOCalibrationData::hasUsableTransform() const {
    const auto& transform = transformer();
    if (zones_.size() < 4) return false;
    std::array<QRBPoint, 4> acquired, targets;
    for (size_t k = 0; k < 4; ++k) {
        acquired[k] = zones_[k]->acquiredPoint();
        targets[k] = zones_[k]->positionOfTarget();
    }
    return transform.mapsOnto(acquired, targets, kTargetTolerance);
}

void QRBWKTUIOCalibrationData::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    coder.encodeObject(foundation::Value(calibrationDate_), kCalibrationDateKey);
    foundation::Array zones;
    for (const auto& zone : zones_) zones.emplace_back(zone);
    coder.encodeObject(foundation::Value(std::move(zones)), kZonesKey);
}

void QRBWKTUIOCalibrationData::initWithCoder(foundation::KeyedUnarchiver& coder) {
    const foundation::Value date = coder.decodeObject(kCalibrationDateKey);
    if (!date.isNull()) {
        const auto value = date.dateValue();
        if (!value) throw foundation::ArchiveError("calibrationDate is not a date");
        calibrationDate_ = *value;
    }
    const foundation::Value zones = coder.decodeObject(kZonesKey);
    if (zones.isNull()) return;
    const foundation::Array* list = zones.arrayValue();
    if (!list) throw foundation::ArchiveError("zones is not a list");
    for (const auto& entry : *list) {
        auto zone = entry.object<QRBWKTUIOCalibrationZone>();
        if (!zone) throw foundation::ArchiveError("zones holds something that is not a calibration zone");
        zones_.push_back(std::move(zone));
    }
}

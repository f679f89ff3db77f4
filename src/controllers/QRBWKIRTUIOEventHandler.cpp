#include "controllers/QRBWKIRTUIOEventHandler.h"

#include "controllers/QRBWKTUIOCalibrationData.h"
#include "controllers/QRBWiiRemote.h"
#include "foundation/Format.h"
#include "foundation/Host.h"

#include <cmath>

namespace {
bool isFinite(QRBPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }
}  // namespace

void TUIO2DCursor::setPosition(QRBPoint position) {
    if (position == position_) return;
    const double dx = position.x - position_.x;
    const double dy = position.y - position_.y;
    const double modulus = std::hypot(dx, dy);
    acceleration_ = modulus - previousSpeedModulus_;
    previousSpeedModulus_ = modulus;
    speed_ = {dx, dy};
    position_ = position;
}

QRBWKIRTUIOEventHandler::QRBWKIRTUIOEventHandler(QRBWiiRemote& device) : QRBWKSmoothedEventHandler(device) {
    makeFilters();
    for (size_t i = 0; i < kCursorCount; ++i)
        cursors_[i] = TUIO2DCursor::cursorWithIdentifier(static_cast<uint64_t>(device.slot()) * kCursorCount + i);
    source_ = foundation::format("quorbital-wiimote-%lld@%s", static_cast<long long>(device.slot()),
                                 foundation::currentHostAddress().c_str());
}

void QRBWKIRTUIOEventHandler::initFilters(std::vector<ZZLowPassWindow>& filters) {
    // x and y of each point, as they come from the calibration: neither mapped nor clipped.
    filters.assign(2 * kCursorCount, ZZLowPassWindow());
}

void QRBWKIRTUIOEventHandler::handleEvent(const devices::WiiEvent& event) {
    QRBWiiRemote& slot = device();
    if (!slot.outputIRTUIO()) return;
    const auto& calibration = slot.TUIOCalibrationData();
    for (size_t i = 0; i < kCursorCount; ++i) {
        TUIO2DCursor& cursor = cursors_[i];
        cursor.setAlive(false);
        if (i >= event.points.size() || !event.points[i].visible) continue;
        QRBPoint p{event.points[i].x, event.points[i].y};
        if (!isFinite(p)) continue;
        if (calibration) p = calibration->transformPoint(p);
        // A NaN fed to a filter would stay in it for good, and the cursor with it.
        if (!isFinite(p)) continue;
        cursor.setPosition({filter(2 * i).filter(p.x), filter(2 * i + 1).filter(p.y)});
        cursor.setAlive(true);
    }

    QRBWKReportBundle* bundle = slot.oscBundle();
    if (!bundle) return;
    bundle->beginMessage(kAddress, "ss");
    bundle->addString("source");
    bundle->addString(source_.c_str());
    bundle->endMessage();

    char aliveTypes[2 + kCursorCount] = "s";
    size_t count = 0;
    for (const auto& cursor : cursors_)
        if (cursor.alive()) aliveTypes[1 + count++] = 'i';
    aliveTypes[1 + count] = '\0';
    bundle->beginMessage(kAddress, aliveTypes);
    bundle->addString("alive");
    for (const auto& cursor : cursors_)
        if (cursor.alive()) bundle->addInt32(static_cast<int32_t>(cursor.identifier()));
    bundle->endMessage();

    for (const auto& cursor : cursors_) {
        if (!cursor.alive()) continue;
        bundle->beginMessage(kAddress, "sifffff");
        bundle->addString("set");
        bundle->addInt32(static_cast<int32_t>(cursor.identifier()));
        bundle->addFloat(static_cast<float>(cursor.position().x));
        bundle->addFloat(static_cast<float>(cursor.position().y));
        bundle->addFloat(static_cast<float>(cursor.speed().x));
        bundle->addFloat(static_cast<float>(cursor.speed().y));
        bundle->addFloat(static_cast<float>(cursor.acceleration()));
        bundle->endMessage();
    }

    bundle->beginMessage(kAddress, "si");
    bundle->addString("fseq");
    bundle->addInt32(event.generation);
    bundle->endMessage();
}

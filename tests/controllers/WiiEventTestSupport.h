#pragma once
// Infrared reports of a Wii remote's camera, as the backend hands them over, for the tests of
// what the points drive (TUIO output, calibration).

#include "controllers/devices/WiiRemoteBackend.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace wiitest {

using IRPoint = devices::WiiEvent::IRPoint;

// One camera report of the points, in the camera's order; `generation` counts the remote's
// reconnections.
inline devices::WiiEvent irEvent(std::vector<IRPoint> points, int32_t generation = 0) {
    devices::WiiEvent event;
    event.type = 2;
    event.points = std::move(points);
    event.generation = generation;
    return event;
}
inline IRPoint hidden() { return {false, 0, 0, 0}; }

}  // namespace wiitest

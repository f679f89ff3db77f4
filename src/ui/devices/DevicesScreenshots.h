#pragma once
// Pictures of the device windows (IR calibration, key combination dialog, key viewer) in the
// states people see them in, for the screenshot run.

#include "ui/kit/WidgetScreenshots.h"

namespace ui {

void writeDevicesScreenshots(const SaveWidget& save);

}  // namespace ui

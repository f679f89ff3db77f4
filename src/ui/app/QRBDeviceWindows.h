#pragma once
// The windows the device panels open, installed once for the process: the IR calibration window
// of the Wii remotes panel. The panel reaches it through a hook so that its tests can script it.

void installDeviceWindows();

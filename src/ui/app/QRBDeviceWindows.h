#pragma once
// The windows the device panels open, installed once for the process: the IR calibration window
// of the Wii remotes panel, and the desktop's bell that the calibration sounds. The panel reaches
// the window through a hook so that its tests can script it.

void installDeviceWindows();

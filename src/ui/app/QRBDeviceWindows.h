#pragma once
// The windows the device panels open, installed once for the process: the key combination
// dialog the tablet panel records its hot key with, and the IR calibration window of the Wii
// remotes panel. The panels reach them through hooks so that their tests can script both.

void installDeviceWindows();

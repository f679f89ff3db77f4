#pragma once
// What another client of the display reads of a keyboard's auto-repeat: the tests' independent
// view of the repeat the poster turns off and puts back.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <optional>
#include <string>

// Whether the server repeats held keys of the slave keyboard whose name ends in `suffix`; none
// when there is no such keyboard.
inline std::optional<bool> repeatsKeys(Display* display, const std::string& suffix) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    std::optional<bool> repeats;
    for (int i = 0; i < count; ++i) {
        const std::string name = devices[i].name;
        if (devices[i].use != XISlaveKeyboard || name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        XkbDescPtr controls = XkbAllocKeyboard();
        controls->device_spec = static_cast<unsigned short>(devices[i].deviceid);
        if (XkbGetControls(display, XkbControlsEnabledMask, controls) == Success)
            repeats = (controls->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
        XkbFreeKeyboard(controls, XkbAllComponentsMask, True);
    }
    XIFreeDeviceInfo(devices);
    return repeats;
}

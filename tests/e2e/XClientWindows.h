#pragma once
// What a test's own X client asks of the program's windows: a window's title, and a bounded wait
// for what the server shows.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace e2e {

// Asks `done` until it holds, for `seconds` at most.
inline bool within(double seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The window's title as the program sets it (UTF-8), empty when it has none.
inline std::string titleOf(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return title;
}

}  // namespace e2e

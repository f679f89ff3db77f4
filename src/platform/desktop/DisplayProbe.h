#pragma once
// Whether an X server answers on a display, found out without waiting on it longer than asked:
// anything can listen on a display's socket once its server is gone, and Xlib's own open waits
// for the handshake's answer without a limit. The program's desktop poster and the tablet daemon
// ask it before they open a display.

#include <string>

namespace platform {

// Whether an X server answers on the display so named: a connection to its socket made without
// blocking, and the first bytes of an answer to the start of the X handshake, both within
// `seconds`. Unknown for a display whose socket cannot be found without a blocking look-up (a
// host name), which is then opened as Xlib opens it.
enum class DisplayAnswer { Answers, Absent, Silent, Unknown };
DisplayAnswer probeDisplay(const std::string& name, double seconds);

}  // namespace platform

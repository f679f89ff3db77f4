#pragma once
// Asking the helper program whether OpenGL works on this display. Making a context loads the
// driver, and the driver stays loaded with its threads for as long as the display connection
// lasts: asked in a process of its own, the answer costs the windowed program nothing until a
// plot draws.
//
// run() starts the program and waits for its end on the calling thread (never the interface's:
// the plot learns the answer on a thread of its own), at most `timeout` seconds; a program still
// running then is killed. cancel() kills the program being waited for (the application ends).

#include <optional>
#include <string>

namespace plot {

class OpenGLCheck {
public:
    // The helper's name, beside the program or with the installed helpers.
    static constexpr const char* kProgramName = "quorbital-glcheck";
    static constexpr double kTimeout = 10.0;

    // True when `program` ended with status 0; false when it ended otherwise, was killed, took
    // longer than `timeout` or was cancelled; none when it could not be started or its end not
    // learned (the caller finds out another way).
    static std::optional<bool> run(const std::string& program, double timeout = kTimeout);
    static void cancel();
};

}  // namespace plot

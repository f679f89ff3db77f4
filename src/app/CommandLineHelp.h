#pragma once
// "quorbital --help" and "quorbital --version": answered before anything else starts, so that
// asking how to run the program never opens a device, a display or a MIDI system.

#include <cstdio>
#include <optional>
#include <string>

inline constexpr const char* kQuorbitalHelpArgument = "--help";
inline constexpr const char* kQuorbitalVersionArgument = "--version";

// How to start the program.
std::string quorbitalUsage();
// "quorbital <version> (build <build number>)".
std::string quorbitalVersionLine();

// When the command line asks for the help or the version: prints it to `out` and answers the
// exit status (0). Otherwise none, and nothing is printed.
std::optional<int> answerInformationRequest(int argc, const char* const* argv, std::FILE* out);

#pragma once
// "quorbital --help" and "quorbital --version": answered before anything else starts, so that
// asking how to run the program never opens a device, a display or a MIDI system. The same goes
// for a command line the program would misread: an option it does not know is refused before
// anything starts, instead of being taken silently as a setting nothing reads.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kQuorbitalHelpArgument = "--help";
inline constexpr const char* kQuorbitalShortHelpArgument = "-h";
inline constexpr const char* kQuorbitalVersionArgument = "--version";
// The exit status of a command line that is refused.
inline constexpr int kQuorbitalUsageStatus = 2;

// How to start the program.
std::string quorbitalUsage();
// "quorbital <version> (build <build number>)".
std::string quorbitalVersionLine();

// The settings "-key value" may give for one run: the preferences and the other settings the
// program reads.
const std::vector<std::string>& quorbitalCommandLineSettings();

// When the command line asks for the help or the version: prints it to `out` and answers the
// exit status (0). Otherwise none, and nothing is printed.
std::optional<int> answerInformationRequest(int argc, const char* const* argv, std::FILE* out);

// When the command line holds an option that is neither one of the program's options nor
// "-key value" with a key of quorbitalCommandLineSettings(), or a setting without its value:
// says so on `err`, naming the option, and answers kQuorbitalUsageStatus. Otherwise none.
// Options pair with the next argument as the settings read them ("-headless -x" takes "-x" for
// the document); a "-headless" without a document is left to the headless run, which says that
// one is needed.
std::optional<int> refuseUnknownOptions(int argc, const char* const* argv, std::FILE* err);

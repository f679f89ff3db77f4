#include "app/CommandLineHelp.h"

#include "core/QRBPreferences.h"
#include "document/QuorbitalCore.h"
#include "foundation/Resources.h"
#include "platform/midi/MidiBackendChoice.h"

#include <algorithm>
#include <cstring>

namespace {

// The windowed application's option that writes a picture of every window state.
constexpr const char* kScreenshotsOption = "-screenshots";

// The settings' names, wrapped to the help's width under a heading.
std::string settingsParagraph() {
    std::string text = "Settings <key> may name:";
    size_t lineLength = text.size();
    const std::vector<std::string>& keys = quorbitalCommandLineSettings();
    for (size_t i = 0; i < keys.size(); ++i) {
        // "Use Effects" has a blank: quoted, as it would be typed.
        std::string word = keys[i].find(' ') == std::string::npos ? keys[i] : "\"" + keys[i] + "\"";
        if (i + 1 < keys.size()) word += ",";
        if (lineLength + 1 + word.size() > 92) {
            text += "\n ";
            lineLength = 1;
        }
        text += " " + word;
        lineLength += 1 + word.size();
    }
    return text + "\n";
}

bool isInformationRequest(const char* argument) {
    return std::strcmp(argument, kQuorbitalHelpArgument) == 0 ||
           std::strcmp(argument, kQuorbitalShortHelpArgument) == 0 ||
           std::strcmp(argument, kQuorbitalVersionArgument) == 0;
}

}  // namespace

std::string quorbitalUsage() {
    return "Usage: quorbital [document ...] [-key value ...]\n"
           "       quorbital -headless <document.qrb3> [-key value ...]\n"
           "       quorbital -h | --help | --version\n"
           "\n"
           "Routes live control data (OSC, MIDI, Wii remotes, tablets, 3D mice, TUIO) to OSC, MIDI,\n"
           "keys, the mouse, virtual joysticks and scripts.\n"
           "\n"
           "Without -headless the program opens its windows on the desktop's display, a window for\n"
           "each document named (or a new document). When it already runs for this user, the\n"
           "documents open in the running program and this start ends.\n"
           "\n"
           "  -headless <document>  route one document without any window; the run ends on\n"
           "                        Ctrl+C (SIGINT), SIGTERM, SIGHUP or the OSC message /quorbital/quit\n"
           "  -<key> <value>        use <value> for the setting <key> during this run only,\n"
           "                        for example -DefaultOSCPort 9000 or -DefaultMidiChannel 2\n"
           "  -screenshots <folder> write a picture of every window state into <folder> and exit\n"
           "  -h, --help            print this text and exit\n"
           "  --version             print the version and exit\n"
           "\n" +
           settingsParagraph() +
           "\n"
           "Settings are kept in $XDG_CONFIG_HOME/quorbital/ (~/.config/quorbital/ when unset).\n";
}

std::string quorbitalVersionLine() {
    return "quorbital " + foundation::Resources::shortVersion() + " (build " + foundation::Resources::runningVersion() +
           ")\n";
}

const std::vector<std::string>& quorbitalCommandLineSettings() {
    static const std::vector<std::string> keys = [] {
        // The preferences with an initial value, then what else the program reads as a setting:
        // the MIDI system to use, the debugging menu, the tablet's hot key and the Wii remotes'
        // pairing at launch.
        std::vector<std::string> all = QRBPreferences::initialValueKeys();
        for (const char* key : {platform::kMidiBackendDefaultsKey, "ShowDebuggingTools", "WacomKeyCode",
                                "WacomModifiers", "WiimotePairingAutostart"})
            if (std::find(all.begin(), all.end(), key) == all.end()) all.emplace_back(key);
        return all;
    }();
    return keys;
}

std::optional<int> answerInformationRequest(int argc, const char* const* argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || !isInformationRequest(argv[i])) continue;
        const bool version = std::strcmp(argv[i], kQuorbitalVersionArgument) == 0;
        const std::string text = version ? quorbitalVersionLine() : quorbitalUsage();
        std::fputs(text.c_str(), out);
        std::fflush(out);
        return 0;
    }
    return std::nullopt;
}

std::optional<int> refuseUnknownOptions(int argc, const char* const* argv, std::FILE* err) {
    const std::vector<std::string>& settings = quorbitalCommandLineSettings();
    auto refuse = [err](const std::string& why) {
        std::fprintf(err, "quorbital: %s (quorbital --help tells the options and settings)\n", why.c_str());
        std::fflush(err);
        return kQuorbitalUsageStatus;
    };
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        const std::string argument = argv[i];
        // A document, or "-" (which names no option).
        if (argument.size() < 2 || argument[0] != '-') continue;
        const bool hasValue = i + 1 < argc && argv[i + 1];
        if (argument == QuorbitalCore::kHeadlessArgument) {
            ++i;
            continue;
        }
        const bool known = argument == kScreenshotsOption ||
                           std::find(settings.begin(), settings.end(), argument.substr(1)) != settings.end();
        if (!known) return refuse("unknown option " + argument);
        if (!hasValue) return refuse(argument + " needs a value");
        ++i;
    }
    return std::nullopt;
}

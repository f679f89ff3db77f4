#include "app/CommandLineHelp.h"

#include "foundation/Resources.h"

#include <cstring>

std::string quorbitalUsage() {
    return "Usage: quorbital [-key value ...]\n"
           "       quorbital -headless <document.qrb3> [-key value ...]\n"
           "       quorbital --help | --version\n"
           "\n"
           "Routes live control data (OSC, MIDI, Wii remotes, tablets, 3D mice, TUIO) to OSC, MIDI,\n"
           "keys, the mouse, virtual joysticks and scripts.\n"
           "\n"
           "Without -headless the program opens its windows on the desktop's display.\n"
           "\n"
           "  -headless <document>  route one document without any window; the run ends on\n"
           "                        Ctrl+C (SIGINT) or the OSC message /quorbital/quit\n"
           "  -<key> <value>        use <value> for the setting <key> during this run only,\n"
           "                        for example -DefaultOSCPort 9000 or -DefaultMidiChannel 2\n"
           "  --help                print this text and exit\n"
           "  --version             print the version and exit\n"
           "\n"
           "Settings are kept in $XDG_CONFIG_HOME/quorbital/ (~/.config/quorbital/ when unset).\n";
}

std::string quorbitalVersionLine() {
    return "quorbital " + foundation::Resources::shortVersion() + " (build " + foundation::Resources::runningVersion() +
           ")\n";
}

std::optional<int> answerInformationRequest(int argc, const char* const* argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        const bool help = std::strcmp(argv[i], kQuorbitalHelpArgument) == 0;
        const bool version = std::strcmp(argv[i], kQuorbitalVersionArgument) == 0;
        if (!help && !version) continue;
        const std::string text = help ? quorbitalUsage() : quorbitalVersionLine();
        std::fputs(text.c_str(), out);
        std::fflush(out);
        return 0;
    }
    return std::nullopt;
}

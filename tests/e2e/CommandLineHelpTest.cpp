// "quorbital --help" and "--version" answer before anything starts: the whole output is the
// answer (no start-up line, no device or display looked for, even with a display that cannot be
// reached) and the program ends at once with status 0. So does a command line the program would
// misread, with status 2 and the option named.

#include "ChildProcess.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

TEST(CommandLineHelp, HelpAndVersionArePrintedAloneAndTheProgramEnds) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("config"));
    struct Case {
        std::vector<std::string> arguments;
        std::string pattern;
    };
    const Case cases[] = {
        {{"--help"},
         "Usage: quorbital \\[document \\.\\.\\.\\] \\[-key value \\.\\.\\.\\]\n(.|\n)*-headless <document>(.|\n)*"
         "--version(.|\n)*DefaultOSCPort(.|\n)*"},
        {{"-h"}, "Usage: quorbital (.|\n)*"},
        {{"-headless", "missing.qrb3", "--help"}, "Usage: quorbital (.|\n)*"},
        {{"--version"}, "quorbital [0-9]+\\.[0-9]+\\.[0-9]+ \\(build [0-9]+\\)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        e2e::ChildProcess program(QUORBITAL_PROGRAM, c.arguments,
                                  {{"XDG_CONFIG_HOME", dir.file("config")}, {"DISPLAY", ":9999"}});
        EXPECT_EQ(program.waitForExit(20), 0);
        EXPECT_TRUE(std::regex_match(program.output(), std::regex(c.pattern))) << program.output();
    }
    // Nothing was started that would have written the settings.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("config")));
}

TEST(CommandLineHelp, AnOptionThatIsNoSettingIsRefusedByName) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("config"));
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    const Case cases[] = {
        {{"-DefaultOSCport", "9000"}, "unknown option -DefaultOSCport"},  // misspelled
        {{"doc.qrb3", "--headless", "x.qrb3"}, "unknown option --headless"},
        {{"-headless", "doc.qrb3", "-v"}, "unknown option -v"},
        {{"-DefaultOSCPort"}, "-DefaultOSCPort needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        e2e::ChildProcess program(QUORBITAL_PROGRAM, c.arguments,
                                  {{"XDG_CONFIG_HOME", dir.file("config")}, {"DISPLAY", ":9999"}});
        EXPECT_EQ(program.waitForExit(20), 2);
        EXPECT_EQ(program.output(), "quorbital: " + c.said + " (quorbital --help tells the options and settings)\n");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("config")));
}

}  // namespace

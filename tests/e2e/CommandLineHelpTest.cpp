// "quorbital --help" and "--version" answer before anything starts: the whole output is the
// answer (no start-up line, no device or display looked for, even with a display that cannot be
// reached) and the program ends at once with status 0.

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
        {{"--help"}, "Usage: quorbital \\[-key value \\.\\.\\.\\]\n(.|\n)*-headless <document>(.|\n)*--version(.|\n)*"},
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

}  // namespace

#pragma once
// A folder of a test's own for runs of a program: the program's settings (XDG_CONFIG_HOME) and
// runtime files (XDG_RUNTIME_DIR) go there, not to those of the person running the tests.

#include "support/TestSupport.h"

#include <filesystem>
#include <map>
#include <string>

namespace e2e {

class ProgramFolder {
public:
    ProgramFolder() {
        std::filesystem::create_directories(dir_.file("config"));
        std::filesystem::create_directories(dir_.file("runtime"));
    }

    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // The environment that points a program at the folder, with `more` added.
    std::map<std::string, std::string> environment(std::map<std::string, std::string> more = {}) const {
        more["XDG_CONFIG_HOME"] = dir_.file("config");
        more["XDG_RUNTIME_DIR"] = dir_.file("runtime");
        return more;
    }

private:
    testsupport::TempDir dir_;
};

}  // namespace e2e

// The tablet daemon over the scripted driver, for the process tests. The environment sets the
// script: PENMOND_FAKE_TABLETS (how many tablets, each with one ring of four functions; 2 when
// unset), PENMOND_FAKE_MAJOR (the driver's major version; 6 when unset), and PENMOND_FAKE_RECORD (a
// file that gets each event the driver receives as a line, written as it arrives).
#include "AppDelegate.h"
#include "platform/FakeTabletDriver.h"

#include "foundation/FoundationClasses.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    foundation::registerFoundationClasses();
    auto number = [](const char* name, long fallback) {
        const char* text = std::getenv(name);
        return text && *text ? std::strtol(text, nullptr, 10) : fallback;
    };
    penmond::FakeTabletScript script;
    script.version = std::vector<uint8_t>{static_cast<uint8_t>(number("PENMOND_FAKE_MAJOR", 6)), 25, 0, 0};
    penmond::FakeTablet tablet;
    tablet.rings = {{true, true, true, true}};
    script.tablets.assign(static_cast<size_t>(number("PENMOND_FAKE_TABLETS", 2)), tablet);
    auto driver = std::make_shared<penmond::FakeTabletDriver>(script);

    std::FILE* record = nullptr;
    if (const char* path = std::getenv("PENMOND_FAKE_RECORD")) record = std::fopen(path, "a");
    if (record) {
        driver->setRecorder([record](const std::string& line) {
            std::fprintf(record, "%s\n", line.c_str());
            std::fflush(record);
        });
    }
    const int status = penmond::penmondMain(argc, argv, driver);
    if (record) std::fclose(record);
    return status;
}

// How long routing waits while each party outside the program stops answering (the log's reader,
// the resolver, the D-Bus daemons, the JACK server, the disk's locks, the 3D-mouse daemon...),
// against the same routing while nothing outside it misbehaves:
//
//   stall_bench [--tests PATH] [--program PATH] [--filter GTEST_FILTER] [--seconds S] [--busy B]
//
// The end-to-end stall tests each stop one party (SIGSTOP, or a stand-in that never answers) for
// several seconds while a probe sends "/probe" through a headless Quorbital at 1,000 messages a
// second; the benchmark runs them (the tests' program, --filter "Stall*" by default) with
// QUORBITAL_PROBE_FIGURES set and reads each test's longest wait and the messages it lost. The
// baseline is the same probe through the same program for S seconds (6 by default) with nothing
// stopped. Both run on a quiet machine, then again with B other programs spinning (one less than
// the cores by default; 0 for none).
//
// "value" lines give each run's longest wait in milliseconds and its lost messages; "ratio" lines
// each party's longest wait over the baseline's of the same pass. Not a test: run it by hand (the
// figures of a shared machine are noisy).

#include "BenchChild.h"

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "RoutingProbe.h"

#include "document/EngineClasses.h"
#include "document/QuorbitalCore.h"
#include "platform/PlatformBackends.h"
#include "support/TestSupport.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Result {
    std::string name;
    double longestMs = 0;
    size_t lost = 0;
};

// The probe through the program with nothing stopped; none when the program did not route.
bool baseline(const std::string& program, double seconds, Result& result) {
    e2e::ProgramFolder folder;
    e2e::RoutingProbe probe;
    const long port = testsupport::freePort();
    const std::string document = probe.writeDocument(folder, port);
    e2e::ChildProcess child(program, {"-headless", document}, folder.environment());
    if (!child.waitForOutput(QuorbitalCore::kStartingRouting, 30) || !probe.waitUntilRouting(port, 10)) {
        std::fprintf(stderr, "the program did not route:\n%s\n", child.output().c_str());
        return false;
    }
    probe.start(port);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const e2e::RoutingProbe::Figures figures = probe.stop();
    child.sendSignal(SIGTERM);
    child.waitForExit(20);
    result = {"plain", figures.longestWait * 1000, figures.lost};
    return true;
}

// The stall tests, each test's figures as its probe wrote them.
std::vector<Result> stallTests(const std::string& tests, const std::string& filter, const std::string& folder) {
    const std::string figures = folder + "/figures.txt";
    std::remove(figures.c_str());
    const pid_t pid = bench::spawnProgram({tests, "--gtest_filter=" + filter}, folder + "/tests.log",
                                          {"QUORBITAL_PROBE_FIGURES=" + figures});
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "the stall tests did not all pass: see %s/tests.log\n", folder.c_str());
    std::vector<Result> results;
    std::ifstream in(figures);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Result result;
        double longest = 0;
        size_t sent = 0;
        if (fields >> result.name >> longest >> result.lost >> sent) {
            result.longestMs = longest * 1000;
            results.push_back(result);
        }
    }
    return results;
}

bool pass(const std::string& prefix, const std::string& program, const std::string& tests, const std::string& filter,
          double seconds, const std::string& folder) {
    Result plain;
    if (!baseline(program, seconds, plain)) return false;
    std::printf("value %splain_longest_ms %.2f\nvalue %splain_lost %zu\n", prefix.c_str(), plain.longestMs,
                prefix.c_str(), plain.lost);
    for (const Result& result : stallTests(tests, filter, folder)) {
        std::printf("value %s%s_longest_ms %.2f\n", prefix.c_str(), result.name.c_str(), result.longestMs);
        std::printf("value %s%s_lost %zu\n", prefix.c_str(), result.name.c_str(), result.lost);
        std::printf("ratio %s%s_over_plain_longest %.2f\n", prefix.c_str(), result.name.c_str(),
                    plain.longestMs > 0 ? result.longestMs / plain.longestMs : 0.0);
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tests = QUORBITAL_E2E_TESTS;
    std::string program = QUORBITAL_PROGRAM;
    std::string filter = "Stall*";
    double seconds = 6;
    long busy = std::max(0L, sysconf(_SC_NPROCESSORS_ONLN) - 1);
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--tests") && i + 1 < argc)
            tests = argv[++i];
        else if (!std::strcmp(argv[i], "--program") && i + 1 < argc)
            program = argv[++i];
        else if (!std::strcmp(argv[i], "--filter") && i + 1 < argc)
            filter = argv[++i];
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--busy") && i + 1 < argc)
            busy = std::max(0, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: %s [--tests PATH] [--program PATH] [--filter GTEST_FILTER] [--seconds S] [--busy B]\n",
                         argv[0]);
            return 2;
        }
    }
    registerEngineClasses();
    platform::registerPlatformBackends();
    testsupport::TempDir folder;
    std::printf("value seconds %.1f\n", seconds);
    if (!pass("", program, tests, filter, seconds, folder.path())) return 1;
    if (busy > 0) {
        std::printf("value busy_cores %ld\n", busy);
        bench::BusyCores cores{unsigned(busy)};
        if (!pass("busy_", program, tests, filter, seconds, folder.path())) return 1;
    }
    return 0;
}

#pragma once
// A test that runs itself again in a mount namespace of its own, for a folder that hangs
// (HangingFolder.h):
//
//   TEST(Suite, Name) {
//       IN_OWN_MOUNT_NAMESPACE();  // the outer run reports the inner one
//       uitest::HangingFolder folder(backing, mountPoint);
//       if (!folder.unavailable().empty()) GTEST_SKIP() << folder.unavailable();
//       ...
//   }
#include "ChildProcess.h"
#include "HangingFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <map>
#include <string>

namespace uitest {

// True in the run inside a mount namespace of the test's own. Otherwise runs the current test
// again in one and reports its outcome here (a failure, or in `skipped` why it was skipped), and
// is false.
inline bool inOwnMountNamespace(std::string& skipped) {
    if (inOwnMountsRun()) return true;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        ADD_FAILURE() << "the test program is not found";
        return false;
    }
    const std::string unshare = mountNamespaceMaker(skipped);
    if (unshare.empty()) return false;
    // The inner run takes this run's display; it starts no X server of its own.
    std::map<std::string, std::string> environment{{kOwnMountsVariable, "1"}, {"QUORBITAL_OWN_XVFB", ""}};
    if (const char* display = std::getenv("DISPLAY")) environment["DISPLAY"] = display;
    e2e::ChildProcess inner(unshare, {"-rm", "--propagation", "private", "--", self, filter}, environment);
    const int status = inner.waitForExit(300.0);
    const std::string output = inner.output();
    if (status == 0 && output.find("[  SKIPPED ]") != std::string::npos) {
        const size_t reason = output.find("Skipped");
        skipped = output.substr(reason == std::string::npos ? 0 : reason, 400);
        return false;
    }
    EXPECT_EQ(status, 0) << "the run in a mount namespace of its own failed:\n" << output;
    if (status == 0) std::cout << output;
    return false;
}

}  // namespace uitest

// In a test: goes on in the run inside a mount namespace of the test's own; the outer run reports
// the inner one and returns.
#define IN_OWN_MOUNT_NAMESPACE()                           \
    do {                                                   \
        std::string skipped;                               \
        if (!uitest::inOwnMountNamespace(skipped)) {       \
            if (!skipped.empty()) GTEST_SKIP() << skipped; \
            return;                                        \
        }                                                  \
    } while (false)

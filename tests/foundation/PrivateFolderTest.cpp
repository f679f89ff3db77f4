// The private folder, made or found open to others: what other users put in it while it was open
// goes, what the user made there stays.

#include "foundation/Log.h"
#include "foundation/PrivateFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) savedRuntime_ = runtime;
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (savedRuntime_)
            ::setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    testsupport::TempDir dir;

private:
    std::optional<std::string> savedRuntime_;
};

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Another user's files can only be made by root, who may give them away.
TEST_F(PrivateFolderTest, WhatAnotherUserLeftWhileItWasOpenIsRemoved) {
    if (::getuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
    const std::string folder = dir.file("quorbital");
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string outside = dir.file("outside");
    std::ofstream(outside) << "the user's";

    const uid_t other = 65534;
    auto file = [](const std::string& path) { std::ofstream(path) << "planted"; };
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        uid_t owner;
        bool stays;
    } cases[] = {
        {"xtest-repeat-_0", file, other, false},
        {"held-fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, other, false},
        {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); }, other, false},
        {"quorbl_heartbeat.1.sock",
         [](const std::string& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         other, false},
        {"empty-folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0777), 0); }, other, false},
        // Not empty: cannot be removed, and no path of ours leads into it.
        {"full-folder",
         [](const std::string& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
             std::ofstream(p + "/inside") << "planted";
         },
         other, true},
        {"users-own", file, 0, true},
    };
    for (const auto& c : cases) {
        c.make(folder + "/" + c.name);
        ASSERT_EQ(::lchown((folder + "/" + c.name).c_str(), c.owner, c.owner), 0) << c.name;
    }

    foundation::LogCapture log;
    std::string error;
    ASSERT_EQ(foundation::makePrivateFolder(&error), folder) << error;
    for (const auto& c : cases) EXPECT_EQ(exists(folder + "/" + c.name), c.stays) << c.name;
    EXPECT_TRUE(exists(outside)) << "a link was followed";
    EXPECT_TRUE(log.contains("Removed 5 files that other users had put in the private folder " + folder))
        << testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("keeps \"full-folder\" of user 65534")) << testing::PrintToString(log.lines());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Nothing more to remove: nothing more said.
    log.clear();
    ASSERT_TRUE(foundation::makePrivateFolder());
    EXPECT_FALSE(log.contains("Removed")) << testing::PrintToString(log.lines());
}

}  // namespace

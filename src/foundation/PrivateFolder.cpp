#include "foundation/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace foundation {

std::string temporaryFolderPath() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') {
        std::string path(tmp);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }
    return "/tmp";
}

std::string privateFolderPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/quorbital";
    return temporaryFolderPath() + "/quorbital-" + std::to_string(::getuid());
}

bool isPrivateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

std::optional<std::string> makePrivateFolder(std::string* error) {
    const std::string path = privateFolderPath();
    auto fail = [&](const std::string& reason) -> std::optional<std::string> {
        if (error) *error = path + ": " + reason;
        return std::nullopt;
    };
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    // Opened without following a link, so that what is checked is what is tightened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errno == ELOOP || errno == ENOTDIR ? "not a folder" : std::strerror(errno));
    struct stat info {};
    std::optional<std::string> reason;
    if (::fstat(fd, &info) != 0)
        reason = std::strerror(errno);
    else if (info.st_uid != ::getuid())
        reason = "the folder belongs to user " + std::to_string(info.st_uid);
    else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        reason = std::string("cannot make it private: ") + std::strerror(errno);
    ::close(fd);
    if (reason) return fail(*reason);
    return path;
}

}  // namespace foundation

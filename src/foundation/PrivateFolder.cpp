#include "foundation/PrivateFolder.h"

#include "foundation/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace foundation {

namespace {

// What another user made in the folder while it was open to others (their socket could answer in
// place of ours, their file be taken for one of our markers) is removed, once the folder is closed
// to them so that nothing new comes. Looked at and removed relative to the folder's descriptor,
// never through a link. A folder of theirs that is not empty cannot be removed; it stays where
// no path of ours leads.
void removeWhatOthersLeft(int folderFd, const std::string& path) {
    const int listFd = ::dup(folderFd);
    if (listFd < 0) return;
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    struct Entry {
        std::string name;
        uid_t owner;
        bool folder;
    };
    std::vector<Entry> foreign;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_uid != ::getuid())
            foreign.push_back({name, info.st_uid, S_ISDIR(info.st_mode)});
    }
    ::closedir(listing);
    size_t removed = 0;
    for (const Entry& entry : foreign) {
        if (::unlinkat(folderFd, entry.name.c_str(), entry.folder ? AT_REMOVEDIR : 0) == 0)
            ++removed;
        else
            logf("The private folder %s keeps %s of user %u: %s", path.c_str(), logQuoted(entry.name).c_str(),
                 unsigned(entry.owner), std::strerror(errno));
    }
    if (removed > 0)
        logf("Removed %zu file%s that other users had put in the private folder %s", removed, removed == 1 ? "" : "s",
             path.c_str());
}

}  // namespace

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
    // Also a folder that is private already: one tightened before this was looked for may hold
    // what others left while it was open.
    if (!reason) removeWhatOthersLeft(fd, path);
    ::close(fd);
    if (reason) return fail(*reason);
    return path;
}

}  // namespace foundation

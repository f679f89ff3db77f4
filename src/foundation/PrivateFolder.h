#pragma once
// A folder only the user can enter, for the sockets and markers that other users must neither
// read nor take over: $XDG_RUNTIME_DIR/quorbital (the session's runtime folder is private already),
// or without one quorbital-<uid> in the temporary folder ($TMPDIR, else /tmp). The folder there
// can have been made first by someone else, or be a link to elsewhere: it is used only when it is
// a real folder of the user's own, made 0700.

#include <optional>
#include <string>

namespace foundation {

// $TMPDIR when it is an absolute path, else /tmp.
std::string temporaryFolderPath();

// The folder's path, whether or not it is there yet.
std::string privateFolderPath();

// Makes the folder when missing and checks it: a directory (not a link), owned by this user,
// with no access for group or others (tightened to 0700 when the user owns it); what other users
// made in it while it was open is removed (and logged). Answers its path, or none with the reason
// in `error`.
std::optional<std::string> makePrivateFolder(std::string* error = nullptr);

// Whether `path` is such a folder now (nothing is made or changed).
bool isPrivateFolder(const std::string& path);

}  // namespace foundation

#pragma once
// One process per user for the windowed application: the first one takes a lock in the user's
// runtime folder and listens on a Unix socket beside it; a later start hands its documents to it
// and exits, so that every document of the session lives in one process (and the OSC ports of
// its documents are counted together).
//
// The lock is an flock, which the kernel drops when its process ends however it ends: a socket
// left by a process that died is stale and is replaced by the next first process.
//
// What arrives on the socket is untrusted: a message is at most kMaxMessage bytes, names at most
// kMaxPaths absolute paths of well-formed UTF-8 without control characters, and must be complete
// within kClientTimeout seconds; anything else is refused whole (nothing of it is opened). At most
// kMaxClients are served at once, a new one taking the slot of the one waiting longest. Only
// processes of the same user are listened to.
//
// Main thread only: the listener's work runs on the run loop it was given.

#include "foundation/RunLoop.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QRBDocumentHandOff {
public:
    static constexpr const char* kSocketName = "quorbital.socket";
    static constexpr const char* kLockName = "quorbital.lock";
    // The first bytes of a message; the paths follow, each ended by a NUL byte.
    static constexpr const char* kMagic = "QUORBITAL-OPEN 1";
    static constexpr const char* kAccepted = "OK\n";
    static constexpr const char* kRefused = "NO\n";
    static constexpr size_t kMaxMessage = 256 * 1024;
    static constexpr size_t kMaxPaths = 256;
    static constexpr size_t kMaxPathLength = 4095;
    static constexpr size_t kMaxClients = 8;
    // A later start writes its whole request at once: a client still silent after this is not
    // one, and is dropped well before a person would wonder why the window has not come.
    static constexpr double kClientTimeout = 1.0;
    // How long a later start tries to reach the first process (which may still be starting).
    static constexpr double kHandOffTimeout = 10.0;
    static constexpr const char* kRefusedFormat = "Refused a request to open documents: %s";

    enum class Role {
        // This process is the user's one: it listens.
        First,
        // The running process took the documents this one can open (none was sent when it can
        // open none of those named: see notHanded()): this one ends.
        Handed,
        // No hand-off was possible (no private folder, the running process does not answer):
        // this process runs on its own.
        Alone,
    };

    // $XDG_RUNTIME_DIR; without it the user's private folder under the temporary folder
    // (foundation::makePrivateFolder), made private (0700) and checked to be the user's. None when
    // neither can be had, with the reason in `error`.
    static std::optional<std::string> defaultFolder(std::string* error = nullptr);

    // Listens on `loop` (the main loop unless given).
    explicit QRBDocumentHandOff(std::string folder, foundation::RunLoop* loop = nullptr);
    ~QRBDocumentHandOff();
    QRBDocumentHandOff(const QRBDocumentHandOff&) = delete;
    QRBDocumentHandOff& operator=(const QRBDocumentHandOff&) = delete;

    // Becomes the first process, or hands `paths` (absolute) to the one running: those this
    // process can open, for the running one would find nothing at the others. What went wrong on
    // the way to Alone is in error().
    Role claim(const std::vector<std::string>& paths, double timeout = kHandOffTimeout);
    const std::string& error() const { return error_; }
    // The documents a later start did not hand over, each with why it cannot be opened.
    struct NotHanded {
        std::string path;
        std::string reason;
    };
    const std::vector<NotHanded>& notHanded() const { return notHanded_; }
    // Why the document at `path` cannot be opened (missing, unreadable, not a regular file); none
    // when it can.
    static std::optional<std::string> whyNotOpenable(const std::string& path);
    // The first process's: called with the paths of each accepted message, on the loop.
    void setHandler(std::function<void(const std::vector<std::string>&)> handler) { handler_ = std::move(handler); }
    std::string socketPath() const;

    // The message naming `paths`, and the paths a message names (none when it is refused, with
    // the reason in `why`).
    static std::string encode(const std::vector<std::string>& paths);
    static std::optional<std::vector<std::string>> decode(const std::string& message, std::string* why = nullptr);
    // The documents of a command line as absolute paths, relative ones taken from `directory`.
    static std::vector<std::string> absolutePaths(const std::vector<std::string>& paths, const std::string& directory);
    // The later start's line once the running process took its `count` documents (none: it was
    // asked to show its window).
    static std::string handedLine(size_t count);
    // The later start's line for a document it did not hand over.
    static std::string notHandedLine(const NotHanded& document);

private:
    struct Client;
    bool listen();
    void acceptClients();
    void readClient(int fd);
    void finishClient(int fd, bool accepted);
    // Sends the message to the running process; true when it answered that it took it.
    bool handOff(const std::string& message, double timeout);

    std::string folder_;
    foundation::RunLoop& loop_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    foundation::FdWatch listenWatch_;
    std::map<int, std::unique_ptr<Client>> clients_;
    uint64_t clientSerial_ = 0;
    std::function<void(const std::vector<std::string>&)> handler_;
    std::string error_;
    std::vector<NotHanded> notHanded_;
};

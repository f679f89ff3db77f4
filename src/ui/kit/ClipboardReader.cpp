#include "ui/kit/ClipboardReader.h"

#include "foundation/RunLoop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

namespace ui {

struct ClipboardReader::Connection {
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, targets = 0, incr = 0, property = 0;

    explicit Connection(const std::string& name) {
        display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (!display) return;
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        // Never mapped: only the place the owner writes its answer to.
        window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                               CopyFromParent, CWEventMask, &attributes);
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        targets = XInternAtom(display, "TARGETS", False);
        incr = XInternAtom(display, "INCR", False);
        property = XInternAtom(display, "QUORBITAL_CLIPBOARD", False);
    }
    ~Connection() {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

ClipboardReader::ClipboardReader(std::string display, std::chrono::milliseconds timeout)
    : display_(std::move(display)),
      timeout_(timeout),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      alive_(std::make_shared<bool>(true)),
      thread_([this] { run(); }) {}

ClipboardReader::~ClipboardReader() {
    *alive_ = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        requests_.clear();
    }
    changed_.notify_all();
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    }
    thread_.join();
    if (wake_ >= 0) close(wake_);
}

void ClipboardReader::readFormats(FormatsHandler done) {
    Request request;
    request.formatsDone = std::move(done);
    enqueue(std::move(request));
}

void ClipboardReader::readData(const std::string& format, DataHandler done) {
    Request request;
    request.format = format;
    request.dataDone = std::move(done);
    enqueue(std::move(request));
}

void ClipboardReader::enqueue(Request request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();
}

void ClipboardReader::run() {
    // Opened on first use, on this thread: a run that never reads another program's clipboard
    // never connects.
    std::unique_ptr<Connection> connection;
    for (;;) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
            if (stopping_) return;
            request = std::move(requests_.front());
            requests_.pop_front();
        }
        if (!connection) connection = std::make_unique<Connection>(display_);
        std::optional<Reply> reply;
        if (connection->display) reply = convert(*connection, request.format ? *request.format : "TARGETS");

        std::function<void()> answer;
        if (request.format) {
            std::optional<foundation::Data> data;
            if (reply && !reply->refused) data = std::move(reply->bytes);
            answer = [done = std::move(request.dataDone), data = std::move(data)] { done(data); };
        } else {
            std::optional<std::vector<std::string>> formats;
            if (reply) {
                formats.emplace();
                // A list of atoms (32-bit items, which Xlib hands over as longs).
                if (reply->type == "ATOM" && reply->format == 32) {
                    const size_t count = reply->bytes.size() / sizeof(long);
                    std::vector<Atom> atoms(count);
                    for (size_t i = 0; i < count; ++i) {
                        long value = 0;
                        std::memcpy(&value, reply->bytes.data() + i * sizeof(long), sizeof value);
                        atoms[i] = static_cast<Atom>(value);
                    }
                    for (Atom atom : atoms) {
                        if (atom == None) continue;
                        // An atom the server does not know is the owner's mistake: skipped.
                        char* name = XGetAtomName(connection->display, atom);
                        if (!name) continue;
                        formats->push_back(name);
                        XFree(name);
                    }
                }
            }
            answer = [done = std::move(request.formatsDone), formats = std::move(formats)] { done(formats); };
        }
        foundation::RunLoop::main().post([alive = alive_, answer = std::move(answer)] {
            if (*alive) answer();
        });
    }
}

namespace {

// Waits for the next event of `display` until `deadline`; false when the time is up or `wake`
// was signalled (the reader goes).
bool nextEvent(Display* display, int wake, std::chrono::steady_clock::time_point deadline, XEvent& event) {
    for (;;) {
        if (XPending(display) > 0) {
            XNextEvent(display, &event);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return false;
        if (fds[1].revents) return false;
    }
}

}  // namespace

std::optional<ClipboardReader::Reply> ClipboardReader::convert(Connection& c, const std::string& target) {
    Display* display = c.display;
    // What an earlier question left behind (an answer that came too late) is no answer to this one.
    XDeleteProperty(display, c.window, c.property);
    XSync(display, False);
    XEvent stale;
    while (XPending(display) > 0) XNextEvent(display, &stale);

    const Atom targetAtom = XInternAtom(display, target.c_str(), False);
    XConvertSelection(display, c.clipboard, targetAtom, c.property, c.window, CurrentTime);
    XFlush(display);

    auto deadline = std::chrono::steady_clock::now() + timeout_;
    XEvent event;
    for (;;) {
        if (!nextEvent(display, wake_, deadline, event)) return std::nullopt;
        if (event.type == SelectionNotify && event.xselection.requestor == c.window &&
            event.xselection.selection == c.clipboard && event.xselection.target == targetAtom)
            break;
    }
    if (event.xselection.property == None) {
        Reply refused;
        refused.refused = true;
        return refused;
    }

    // Reads the whole property (in pieces when it is long) and deletes it, which tells an owner
    // sending in increments to send the next.
    const auto readProperty = [&](Reply& into) -> bool {
        long offset = 0;
        for (;;) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(display, c.window, c.property, offset, 1 << 16, False, AnyPropertyType, &type,
                                   &format, &items, &after, &value) != Success)
                return false;
            if (type != None) {
                if (into.type.empty()) {
                    char* name = XGetAtomName(display, type);
                    into.type = name ? name : "";
                    if (name) XFree(name);
                    into.format = format;
                }
                // Xlib hands 32-bit items over as longs.
                const size_t itemSize = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
                const size_t bytes = items * itemSize;
                into.bytes.insert(into.bytes.end(), value, value + bytes);
                // Offsets count 32-bit units of the property as the server stores it.
                offset += static_cast<long>(items * static_cast<unsigned long>(format) / 32);
            }
            if (value) XFree(value);
            if (type == None || after == 0) break;
        }
        XDeleteProperty(display, c.window, c.property);
        XFlush(display);
        return true;
    };

    Reply reply;
    if (!readProperty(reply)) return std::nullopt;
    if (reply.type != "INCR") return reply;

    // In increments: each new value of the property is the next piece, an empty one the end.
    Reply whole;
    for (;;) {
        deadline = std::chrono::steady_clock::now() + timeout_;
        for (;;) {
            if (!nextEvent(display, wake_, deadline, event)) return std::nullopt;
            if (event.type == PropertyNotify && event.xproperty.window == c.window &&
                event.xproperty.atom == c.property && event.xproperty.state == PropertyNewValue)
                break;
        }
        Reply piece;
        if (!readProperty(piece)) return std::nullopt;
        if (piece.bytes.empty()) return whole;
        if (whole.type.empty()) {
            whole.type = piece.type;
            whole.format = piece.format;
        }
        whole.bytes.insert(whole.bytes.end(), piece.bytes.begin(), piece.bytes.end());
    }
}

}  // namespace ui

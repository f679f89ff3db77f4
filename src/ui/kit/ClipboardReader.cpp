#include "ui/kit/ClipboardReader.h"

#include "foundation/RunLoop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace ui {

using Outcome = ClipboardData::Outcome;

struct ClipboardReader::Connection {
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, drag = 0, targets = 0, incr = 0, property = 0;
    // The atoms of the names asked about, interned once each (the names are the program's own
    // few formats, never the owner's).
    std::unordered_map<std::string, Atom> atoms;

    explicit Connection(const std::string& name) {
        display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (!display) return;
        makeWindow();
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        drag = XInternAtom(display, "XdndSelection", False);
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

    void makeWindow() {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        // Never mapped: only the place the owner writes its answer to.
        window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                               CopyFromParent, CWEventMask, &attributes);
    }
    // An owner whose transfer in increments was given up may go on writing pieces: they go to a
    // window that is no more, never into the next answer.
    void replaceWindow() {
        XDestroyWindow(display, window);
        makeWindow();
        XSync(display, False);
        XEvent stale;
        while (XPending(display) > 0) XNextEvent(display, &stale);
    }
    Atom atom(const std::string& name) {
        auto found = atoms.find(name);
        if (found != atoms.end()) return found->second;
        const Atom interned = XInternAtom(display, name.c_str(), False);
        atoms.emplace(name, interned);
        return interned;
    }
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

void ClipboardReader::readFormats(std::vector<std::string> understood, FormatsHandler done) {
    Request request;
    request.understood = std::move(understood);
    request.formatsDone = std::move(done);
    enqueue(std::move(request));
}

void ClipboardReader::readData(const std::string& format, DataHandler done, bool primary) {
    Request request;
    request.format = format;
    request.primary = primary;
    request.dataDone = std::move(done);
    enqueue(std::move(request));
}

void ClipboardReader::readDropData(std::vector<std::string> formats, unsigned long time, DropHandler done) {
    Request request;
    request.understood = std::move(formats);
    request.time = time;
    request.dropDone = std::move(done);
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

        std::function<void()> answer;
        if (request.dropDone) {
            ClipboardData data;
            std::string format;
            if (connection->display) {
                for (const std::string& each : request.understood) {
                    Reply reply =
                        convert(*connection, connection->drag, connection->atom(each), kMostBytes, request.time);
                    data.outcome = reply.outcome;
                    format = each;
                    if (data.outcome == Outcome::Data) data.bytes = std::move(reply.bytes);
                    if (data.outcome != Outcome::Refused) break;
                }
            }
            answer = [done = std::move(request.dropDone), data = std::move(data),
                      format = std::move(format)]() mutable { done(std::move(data), std::move(format)); };
        } else if (request.format) {
            ClipboardData data;
            if (connection->display) {
                const Atom selection = request.primary ? XA_PRIMARY : connection->clipboard;
                Reply reply = convert(*connection, selection, connection->atom(*request.format), kMostBytes);
                data.outcome = reply.outcome;
                if (data.outcome == Outcome::Data) data.bytes = std::move(reply.bytes);
            }
            answer = [done = std::move(request.dataDone), data = std::move(data)]() mutable { done(std::move(data)); };
        } else {
            std::optional<std::vector<std::string>> formats;
            if (connection->display) {
                // A list of atoms (32-bit items, which Xlib hands over as longs); the rest of a
                // longer list is not looked at.
                Reply reply = convert(*connection, connection->clipboard, connection->targets, kMostFormats * 4);
                if (reply.outcome == Outcome::Data || reply.outcome == Outcome::Refused ||
                    reply.outcome == Outcome::TooLarge)
                    formats.emplace();
                // A longer list than is looked at keeps its first entries.
                if ((reply.outcome == Outcome::Data || reply.outcome == Outcome::TooLarge) && reply.type == XA_ATOM &&
                    reply.format == 32) {
                    const size_t count = std::min(reply.bytes.size() / sizeof(long), kMostFormats);
                    std::vector<Atom> offered(count);
                    for (size_t i = 0; i < count; ++i) {
                        long value = 0;
                        std::memcpy(&value, reply.bytes.data() + i * sizeof(long), sizeof value);
                        offered[i] = static_cast<Atom>(value);
                    }
                    std::sort(offered.begin(), offered.end());
                    for (const std::string& name : request.understood)
                        if (std::binary_search(offered.begin(), offered.end(), connection->atom(name)))
                            formats->push_back(name);
                }
            }
            answer = [done = std::move(request.formatsDone), formats = std::move(formats)]() mutable {
                done(std::move(formats));
            };
        }
        foundation::RunLoop::main().post([alive = alive_, answer = std::move(answer)]() mutable {
            if (*alive) answer();
        });
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the next event of `display` until `deadline`; false when the time is up or `wake`
// was signalled (the reader goes).
bool nextEvent(Display* display, int wake, Clock::time_point deadline, XEvent& event) {
    for (;;) {
        if (XPending(display) > 0) {
            XNextEvent(display, &event);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return false;
        if (fds[1].revents) return false;
    }
}

}  // namespace

ClipboardReader::Reply ClipboardReader::convert(Connection& c, unsigned long selection, unsigned long target,
                                                size_t most, unsigned long time) {
    Display* display = c.display;
    // What an earlier question left behind (an answer that came too late) is no answer to this one.
    XDeleteProperty(display, c.window, c.property);
    XSync(display, False);
    XEvent stale;
    while (XPending(display) > 0) XNextEvent(display, &stale);

    // A drag's source may keep the data of more than one drop: the drop's time names which.
    XConvertSelection(display, selection, target, c.property, c.window, time);
    XFlush(display);

    const Clock::time_point started = Clock::now();
    // However the owner paces its pieces, the whole answer ends by then.
    const Clock::time_point last = started + kMostTransferTime;
    const auto stepDeadline = [&] { return std::min(Clock::now() + timeout_, last); };

    Reply reply;
    XEvent event;
    Clock::time_point deadline = stepDeadline();
    for (;;) {
        if (!nextEvent(display, wake_, deadline, event)) return reply;
        if (event.type == SelectionNotify && event.xselection.requestor == c.window &&
            event.xselection.selection == selection && event.xselection.target == target)
            break;
    }
    if (event.xselection.property == None) {
        reply.outcome = Outcome::Refused;
        return reply;
    }

    // Reads the whole property into `into` (in pieces when it is long, never more than `most`
    // bytes in all) and deletes it, which tells an owner sending in increments to send the next.
    // False when the property is larger than what is kept (what was read stays).
    const auto readProperty = [&](Reply& into) -> bool {
        long offset = 0;
        bool whole = true;
        for (;;) {
            const size_t room = most > into.bytes.size() ? most - into.bytes.size() : 0;
            // Lengths count 32-bit units; one more than the room tells a property too long.
            const long length = static_cast<long>(std::min<size_t>(room / 4 + 1, 1 << 16));
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* value = nullptr;
            if (XGetWindowProperty(display, c.window, c.property, offset, length, False, AnyPropertyType, &type,
                                   &format, &items, &after, &value) != Success)
                return false;
            if (type != None) {
                if (into.type == None) {
                    into.type = type;
                    into.format = format;
                }
                // Xlib hands 32-bit items over as longs.
                const size_t itemSize = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
                const size_t bytes = items * itemSize;
                // What the server stores: four bytes a 32-bit item.
                const size_t stored = items * static_cast<size_t>(format) / 8;
                if (stored > room) {
                    whole = false;
                    const size_t keep = format == 32 ? room / 4 * sizeof(long) : room / itemSize * itemSize;
                    into.bytes.insert(into.bytes.end(), value, value + std::min(keep, bytes));
                } else {
                    into.bytes.insert(into.bytes.end(), value, value + bytes);
                }
                // Offsets count 32-bit units of the property as the server stores it.
                offset += static_cast<long>(items * static_cast<unsigned long>(format) / 32);
            }
            if (value) XFree(value);
            if (type == None || after == 0 || !whole) break;
        }
        XDeleteProperty(display, c.window, c.property);
        XFlush(display);
        return whole;
    };

    if (!readProperty(reply)) {
        reply.outcome = Outcome::TooLarge;
        return reply;
    }
    if (reply.type != c.incr) {
        reply.outcome = Outcome::Data;
        return reply;
    }

    // In increments: each new value of the property is the next piece, an empty one the end.
    Reply whole;
    const auto giveUp = [&](Outcome outcome) {
        c.replaceWindow();
        Reply given;
        given.outcome = outcome;
        return given;
    };
    for (;;) {
        deadline = stepDeadline();
        for (;;) {
            if (!nextEvent(display, wake_, deadline, event))
                return giveUp(Clock::now() >= last ? Outcome::TooLarge : Outcome::NoAnswer);
            if (event.type == PropertyNotify && event.xproperty.window == c.window &&
                event.xproperty.atom == c.property && event.xproperty.state == PropertyNewValue)
                break;
        }
        const size_t before = whole.bytes.size();
        const unsigned long type = whole.type;
        if (!readProperty(whole)) return giveUp(Outcome::TooLarge);
        if (whole.bytes.size() == before) {
            whole.type = type;
            whole.outcome = Outcome::Data;
            return whole;
        }
    }
}

}  // namespace ui

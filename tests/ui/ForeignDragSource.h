#pragma once
// Another program on the display that drags text over the windows (an X client of its own on a
// thread of its own), for the window tests. It speaks as much of the drag-and-drop protocol as a
// drag needs: it enters a window, moves over it, leaves it and drops on it, and counts what the
// window answers. Asked for its data, it serves it, refuses, or never answers (a hung program).
#include "ForeignClipboardOwner.h"

#include <QByteArray>
#include <QPoint>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

class ForeignDragSource {
public:
    enum class Behaviour { Serves, Refuses, Hangs };
    // The data under each type it offers (three at most, named in the drag's first message).
    using Offer = std::map<std::string, QByteArray>;

    // UTF-8 text, offered under its two usual names.
    static Offer text(const QByteArray& utf8) { return {{"text/plain;charset=utf-8", utf8}, {"UTF8_STRING", utf8}}; }

    ForeignDragSource(Behaviour behaviour, Offer offer)
        : behaviour_(behaviour), offer_(std::move(offer)), thread_([this] { run(); }) {
        while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ForeignDragSource() {
        stop_ = true;
        thread_.join();
    }
    // Whether it holds the drag's selection (where the data is asked for).
    bool owns() const { return owns_; }

    // Moves the pointer to `root` (the screen's coordinates) over the X window `window`, leaving
    // the window it was over and entering this one first when they differ. The window answers
    // each move with a status.
    void moveTo(unsigned long window, QPoint root) {
        perform([this, window, root] {
            if (window != over_) {
                if (over_ != None) send(over_, atoms_.leave, {});
                over_ = window;
                // The types in the message itself.
                std::vector<long> enter{5l << 24};
                for (const auto& [type, bytes] : served_) enter.push_back(long(type));
                send(over_, atoms_.enter, enter);
            }
            send(over_, atoms_.position, {0, (long(root.x()) << 16) | root.y(), CurrentTime, long(atoms_.copy)});
        });
    }
    void drop() {
        perform([this] { send(over_, atoms_.drop, {0, CurrentTime}); });
    }

    // The statuses the windows sent, and whether the last said they would take the drop.
    int statuses() const { return statuses_; }
    bool accepts() const { return accepts_; }
    // Whether the window said the drop is finished, and whether it took the data.
    bool finished() const { return finished_; }
    bool finishedAccepted() const { return finishedAccepted_; }
    // The questions for the data.
    int questions() const { return questions_; }

private:
    struct Atoms {
        Atom selection, enter, position, status, leave, drop, finished, copy;
    };

    void perform(std::function<void()> step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    // A drag message from the source's window to `window`; `data` after the source's window.
    void send(unsigned long window, Atom type, std::vector<long> data) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display_;
        event.xclient.window = window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(window_);
        for (size_t i = 0; i < data.size() && i < 4; ++i) event.xclient.data.l[i + 1] = data[i];
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

    void run() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) {
            ready_ = true;
            return;
        }
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        const auto atom = [this](const char* name) { return XInternAtom(display_, name, False); };
        atoms_ = {atom("XdndSelection"), atom("XdndEnter"), atom("XdndPosition"), atom("XdndStatus"),
                  atom("XdndLeave"),     atom("XdndDrop"),  atom("XdndFinished"), atom("XdndActionCopy")};
        for (const auto& [type, bytes] : offer_) served_[atom(type.c_str())] = bytes;
        XSetSelectionOwner(display_, atoms_.selection, window_, CurrentTime);
        XSync(display_, False);
        owns_ = XGetSelectionOwner(display_, atoms_.selection) == window_;
        ready_ = true;
        while (!stop_) {
            std::vector<std::function<void()>> steps;
            {
                std::lock_guard lock(mutex_);
                steps.swap(steps_);
            }
            for (auto& step : steps) step();
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ClientMessage && event.xclient.message_type == atoms_.status) {
                    accepts_ = (event.xclient.data.l[1] & 1) != 0;
                    ++statuses_;
                } else if (event.type == ClientMessage && event.xclient.message_type == atoms_.finished) {
                    finishedAccepted_ = (event.xclient.data.l[1] & 1) != 0;
                    finished_ = true;
                } else if (event.type == SelectionRequest) {
                    ++questions_;
                    if (behaviour_ != Behaviour::Hangs) answer(event.xselectionrequest);
                }
            }
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            poll(&connection, 1, 5);
        }
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

    void answer(const XSelectionRequestEvent& request) {
        Atom property = None;  // refused
        const auto found = served_.find(request.target);
        if (behaviour_ == Behaviour::Serves && found != served_.end() && request.property != None) {
            const QByteArray& bytes = found->second;
            XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<int>(bytes.size()));
            property = request.property;
        }
        answerSelectionRequest(display_, request, property);
    }

    const Behaviour behaviour_;
    const Offer offer_;
    // The thread's own: the connection, its window, the atoms and the window the pointer is over.
    Display* display_ = nullptr;
    Window window_ = None;
    Atoms atoms_{};
    std::map<Atom, QByteArray> served_;
    unsigned long over_ = None;

    std::mutex mutex_;
    std::vector<std::function<void()>> steps_;
    std::atomic<bool> ready_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> owns_ = false;
    std::atomic<int> statuses_ = 0;
    std::atomic<bool> accepts_ = false;
    std::atomic<bool> finished_ = false;
    std::atomic<bool> finishedAccepted_ = false;
    std::atomic<int> questions_ = 0;
    std::thread thread_;
};

}  // namespace uitest

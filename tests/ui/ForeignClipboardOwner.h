#pragma once
// Another program on the display that owns the clipboard (an X client of its own on a thread of
// its own), for the window tests and the window benchmark.
#include <QByteArray>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

// Tells the program that asked for a selection's data (`request`) where the answer is: in
// `property` of its window, or nowhere (None) for a refusal.
inline void answerSelectionRequest(Display* display, const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, 0, &reply);
    XFlush(display);
}

// Another program that takes the clipboard and counts how often it is asked what the clipboard
// holds. It refuses each question at once, or never answers (a hung program), or serves what it
// was given: in one piece, or in increments of `chunk` bytes (as a program sends data larger than
// one request may carry).
class ForeignClipboardOwner {
public:
    enum class Behaviour { Refuses, Hangs, Serves };
    // What a serving owner offers and how.
    struct Offer {
        // The data under each type (the list of formats names them, after TARGETS).
        std::map<std::string, QByteArray> data;
        // Increments of this many bytes (none: one piece).
        size_t chunk = 0;
        // In increments: pieces for ever (the data over and over), never the empty end.
        bool endless = false;
        // In increments: the pause before each piece.
        std::chrono::milliseconds pace{0};
        // Each question is answered this late.
        std::chrono::milliseconds delay{0};
        // The list of formats holds this many more entries, going round these names' atoms.
        size_t extraTargets = 0;
        std::vector<std::string> extraTargetNames;
    };

    explicit ForeignClipboardOwner(Behaviour behaviour = Behaviour::Refuses, QByteArray data = {}, size_t chunk = 0)
        : ForeignClipboardOwner(behaviour, actionsOffer(std::move(data), chunk)) {}
    ForeignClipboardOwner(Behaviour behaviour, Offer offer)
        : behaviour_(behaviour), offer_(std::move(offer)), thread_([this] { run(); }) {
        while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ForeignClipboardOwner() {
        stop_ = true;
        thread_.join();
    }
    bool owns() const { return owns_; }
    int questions() const { return questions_; }
    // Whether all the data was sent in increments to the end.
    bool sentInIncrements() const { return incrDone_; }
    // The bytes sent in increments so far.
    size_t sentBytes() const { return sentBytes_; }

    static Offer actionsOffer(QByteArray data, size_t chunk = 0) {
        Offer offer;
        offer.data["QRBActionsPBoardType"] = std::move(data);
        offer.chunk = chunk;
        return offer;
    }
    static Offer textOffer(const QString& text) {
        Offer offer;
        offer.data["UTF8_STRING"] = text.toUtf8();
        return offer;
    }

private:
    void run() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            ready_ = true;
            return;
        }
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        const Atom targets = XInternAtom(display, "TARGETS", False);
        const Atom incr = XInternAtom(display, "INCR", False);
        std::map<Atom, QByteArray> served;
        std::vector<Atom> offered{targets};
        for (const auto& [type, bytes] : offer_.data) {
            const Atom atom = XInternAtom(display, type.c_str(), False);
            served[atom] = bytes;
            offered.push_back(atom);
        }
        std::vector<Atom> extra;
        for (const std::string& name : offer_.extraTargetNames)
            extra.push_back(XInternAtom(display, name.c_str(), False));
        for (size_t i = 0; i < offer_.extraTargets && !extra.empty(); ++i) offered.push_back(extra[i % extra.size()]);
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XSync(display, False);
        owns_ = XGetSelectionOwner(display, clipboard) == window;
        ready_ = true;
        // The transfer in increments under way: where it writes, what, and how far it came.
        Window incrWindow = None;
        Atom incrProperty = None, incrType = None;
        const QByteArray* incrData = nullptr;
        size_t sent = 0;
        while (!stop_) {
            while (behaviour_ != Behaviour::Hangs && XPending(display) > 0 && !stop_) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == PropertyNotify && event.xproperty.window == incrWindow &&
                    event.xproperty.atom == incrProperty && event.xproperty.state == PropertyDelete) {
                    std::this_thread::sleep_for(offer_.pace);
                    // The requestor took the last piece: the next, or the empty end.
                    if (offer_.endless && sent >= static_cast<size_t>(incrData->size())) sent = 0;
                    const size_t size = std::min(offer_.chunk, static_cast<size_t>(incrData->size()) - sent);
                    XChangeProperty(display, incrWindow, incrProperty, incrType, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(incrData->constData()) + sent,
                                    static_cast<int>(size));
                    sent += size;
                    sentBytes_ += size;
                    if (size == 0) {
                        XSelectInput(display, incrWindow, NoEventMask);
                        incrWindow = None;
                        incrDone_ = true;
                    }
                    XFlush(display);
                    continue;
                }
                if (event.type != SelectionRequest) continue;
                ++questions_;
                std::this_thread::sleep_for(offer_.delay);
                const XSelectionRequestEvent& request = event.xselectionrequest;
                Atom property = None;  // refused: nothing in that form
                auto found = served.find(request.target);
                if (behaviour_ == Behaviour::Serves && request.property != None) {
                    if (request.target == targets) {
                        XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(offered.data()),
                                        static_cast<int>(offered.size()));
                        property = request.property;
                    } else if (found != served.end() && offer_.chunk == 0) {
                        XChangeProperty(display, request.requestor, request.property, request.target, 8,
                                        PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(found->second.constData()),
                                        static_cast<int>(found->second.size()));
                        property = request.property;
                    } else if (found != served.end()) {
                        incrWindow = request.requestor;
                        incrProperty = request.property;
                        incrType = request.target;
                        incrData = &found->second;
                        sent = 0;
                        XSelectInput(display, incrWindow, PropertyChangeMask);
                        const long size = found->second.size();
                        XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(&size), 1);
                        property = request.property;
                    }
                }
                answerSelectionRequest(display, request, property);
            }
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            poll(&connection, 1, 10);
        }
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    const Behaviour behaviour_;
    const Offer offer_;
    std::atomic<bool> ready_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> owns_ = false;
    std::atomic<int> questions_ = 0;
    std::atomic<bool> incrDone_ = false;
    std::atomic<size_t> sentBytes_ = 0;
    std::thread thread_;
};

}  // namespace uitest

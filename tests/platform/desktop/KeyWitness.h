#pragma once
// An independent X client that sees keys as a person's application does: a window of its own,
// given the keyboard focus, and the key events that reach it.

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

class KeyWitness {
public:
    explicit KeyWitness(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~KeyWitness() { close(); }
    KeyWitness(const KeyWitness&) = delete;
    KeyWitness& operator=(const KeyWitness&) = delete;

    // Lets the server go before it is stopped under us: Xlib would end the test on the loss.
    void close() {
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
    }
    Display* display() const { return display_; }

    // The key events that arrive within `seconds`, or until `enough` of them came.
    std::vector<XKeyEvent> keys(double seconds, size_t enough = SIZE_MAX) {
        std::vector<XKeyEvent> found;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (display_ && found.size() < enough && std::chrono::steady_clock::now() < deadline) {
            while (XPending(display_) && found.size() < enough) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type == KeyPress || e.type == KeyRelease) found.push_back(e.xkey);
            }
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, 20);
        }
        return found;
    }
    // How many presses of the key arrive within `seconds`.
    size_t presses(unsigned keycode, double seconds) {
        size_t n = 0;
        for (const auto& k : keys(seconds))
            if (k.type == KeyPress && k.keycode == keycode) ++n;
        return n;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

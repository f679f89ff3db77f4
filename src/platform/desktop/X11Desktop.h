#pragma once
// The X session as the key outputs and the key texts see it.
//
// XTestEventPoster posts keys as if typed: system-wide through the XTest extension (to the window
// with the keyboard focus), or to a named application by sending the events to its top-level
// windows (the windows whose WM_CLASS name or class, _NET_WM_NAME, or process name is the name).
// Modifier flags hold the modifier keys (Shift, Control, Alt for Option, Super for Command): down
// before the key's press, up after its release, and left down while the key repeats, as a person
// holding a shortcut does; a modifier held for two combinations goes up with the last of them, and
// the release of the modifier key itself (Super after Super+Tab) ends its hold. Key-repeat timings
// come from XKB, read again every half second.
// From the first key posted, the server does not repeat the keys posted through XTest (the
// user's keyboards keep their repeat). The outputs repeat held keys themselves; the server would
// otherwise repeat a held key on top of that. The server repeats by the controls of the master
// keyboard, which takes those of a keyboard when it types after another one: the repeat goes off
// for the XTest keyboard, and for the master as well when the XTest keyboard typed last and no
// such change will come. restoreDesktop puts back what was found and lets go of every key and
// button still held, on every way out of the program; a run that died without it is found out by
// the next one through the KeyRepeatMarker, which then turns the repeat on again and lets go of
// what the dead run noted as held.
//
// X11Keyboard asks the poster's thread: the texts come from the server's keymap, which that
// thread reads through xkbcommon when it meets a server and again on XKB's notices of a new
// keymap; the keys down from XQueryKeymap; a shortcut is probed by grabbing it on the root
// window, where a grab another client holds fails with BadAccess. The caller waits at most
// X11Keyboard::kAnswerWait for the keys down and the probe, then answers from what the thread
// learned last: a key combination the thread could not probe in time is Unknown.
//
// The pointer: XTest posts motion and buttons 1 to 3, and scrolling as wheel buttons 4 to 7;
// XQueryPointer tells where the pointer is (asked after each post and every 50 ms), and the
// poster counts a move it hands over as done. Pixel scrolling accumulates into wheel clicks of
// kPixelsPerWheelClick pixels, the remainder carried to the next post while the direction holds.
// Click counts and event numbers have no place in X events and are not posted. The displays are
// the RandR monitors (the screen when RandR is missing), in root-window coordinates, read again on RandR's
// change notices and every half second, and told to the handler on the main run loop when they
// change; a move placed by the screen of a server since replaced is placed at the same place of
// the new one's. The double-click
// interval is the XSETTINGS "Net/DoubleClickTime" when a settings manager runs, else 0.5 s.
//
// The poster never makes the thread that routes wait on the X server: it hands each event over
// to a thread of its own, with an X connection of its own, and goes on. That thread posts them in
// the order they were fired, keeping after each key event the pause it was handed with (the
// outputs' pauses between a key's up and its next down are waited out there, never by routing);
// what the outputs ask of the server (the key-repeat timings, the displays, the pointer, the
// double-click interval, the running applications) it learns there, from the server's notices
// (RandR's) or by asking again now and then, and the poster answers from what it learned last.
// While another client grabs the server, or the server hangs, the events wait on that thread (at
// most kQueueCapacity of them) and routing goes on.
//
// Without a display name ($DISPLAY unset), openX11Desktop gives the "no display" poster, which
// posts nothing and tells the log once. A named display whose server is not there at the start (a
// router started before the desktop), or does not answer in time, is a server lost at the start.
// A server that goes away during the run leaves the poster as the "no display" one, told once in
// the log, until a server is there on the same display: the poster's thread tries again once a
// second, opens a connection only to a display that answers the start of the X handshake within
// kAnswerDeadline (told once in the log when it does not), and says once that the display is there.
// Main thread only.

#include "controllers/devices/EventPoster.h"
#include "controllers/devices/Keyboard.h"
#include "foundation/RunLoop.h"
#include "platform/desktop/DisplayProbe.h"
#include "platform/desktop/KeyRepeatMarker.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace platform {

// One connection to the X server, shared by the poster and the keyboard. The server can go away
// under a run (it crashed, the session ended): Xlib then finds the connection broken, which by
// default ends the process. Here it only marks the connection lost: from then on no call reaches
// Xlib with it, and reconnect() opens a new one to the same display when a server is there again.
class X11Connection {
public:
    // A lost display is tried again this often at most.
    static constexpr double kReconnectInterval = 1.0;
    // How long a display has to answer the start of the X handshake before it is taken for one
    // that does not (anything can listen on a display's socket once its server is gone).
    static constexpr double kAnswerDeadline = 1.0;

    // Null when the display cannot be opened (none: $DISPLAY), or does not answer within
    // kAnswerDeadline (told once in the log until it answers). Opening one makes X errors
    // (a window that closed before its key arrived) lines in the log instead of the end of the
    // process.
    static std::shared_ptr<X11Connection> open(const std::optional<std::string>& name = std::nullopt);
    explicit X11Connection(Display* display);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Null from the moment the server was found gone until reconnect() made a new connection.
    Display* display() const { return lost_ ? nullptr : display_; }
    // After a loss, a new connection to the same display, tried at most once every
    // kReconnectInterval and only to a display that answers; answers display().
    Display* reconnect();
    // Gives the connection up without a word to the server, which is known to be gone.
    void abandon() { lost_ = true; }
    bool lost() const { return lost_; }
    // Counts the connections made: what a user keeps of the server (its devices, its settings) is
    // to be found again when this changes.
    unsigned generation() const { return generation_; }
    // The display's name, as a new connection to it takes it.
    const std::string& name() const { return name_; }

private:
    void adopt(Display* display);
    static void connectionLost(Display* display, void* connection);

    Display* display_;
    std::string name_;
    std::atomic<bool> lost_ = false;
    unsigned generation_ = 1;
    std::optional<std::chrono::steady_clock::time_point> lastTry_;
};

// The integer setting so named in an XSETTINGS property's bytes; none when it is missing, of
// another type, or the bytes are malformed (they come from another client).
std::optional<int32_t> xsettingsInteger(const std::vector<uint8_t>& bytes, const std::string& name);

class XTestEventPoster final : public devices::EventPoster {
public:
    // Pixels of continuous scrolling that make one wheel click.
    static constexpr int32_t kPixelsPerWheelClick = 30;
    // Without a settings manager.
    static constexpr double kDefaultDoubleClickInterval = 0.5;
    // Events waiting for the poster's thread at most. Past it, presses, moves and scrolls are
    // dropped (told once in the log); releases still wait, up to twice as many, so that nothing
    // stays held.
    static constexpr size_t kQueueCapacity = 16384;
    // How long restoreDesktop waits for the poster's thread to let go of what it holds.
    static constexpr double kRestoreDeadline = 2.0;

    // Opens a connection of its own to the display so named, at once when its server answers,
    // else on its thread once it does.
    explicit XTestEventPoster(const std::string& displayName);
    // The same, to the connection's display.
    explicit XTestEventPoster(std::shared_ptr<X11Connection> connection);
    ~XTestEventPoster() override;

    void postKey(const devices::KeyEvent& event) override;
    bool postKeyToApplication(const devices::KeyEvent& event, const std::string& application) override;
    // The class names of the top-level windows.
    std::vector<std::string> runningApplicationNames() const override;
    double keyRepeatThreshold() const override;
    double keyRepeatInterval() const override;

    devices::DesktopPoint pointerLocation() const override;
    void postMouse(const devices::MouseEvent& event) override;
    void postScrollSteps(int32_t axis1, int32_t axis2) override;
    void postScrollPixels(int32_t wheel1, int32_t wheel2) override;
    double doubleClickInterval() const override;
    std::vector<devices::DisplayInfo> activeDisplays() const override;
    void setDisplaysChangedHandler(std::function<void()> handler) override;
    void restoreDesktop() override;

    // Waits at most `seconds` until the poster's thread has handled every event handed to it
    // and learned what they changed (the pointer); whether it has.
    bool waitUntilPosted(double seconds);

private:
    friend class X11Keyboard;
    class Thread;
    struct Command;

    void hand(Command command);

    std::shared_ptr<Thread> thread_;
    // The displays' version that the outputs measured last: an absolute move placed by it is
    // placed again on the poster's thread when the server changed since.
    unsigned displaysSeen_ = 0;
};

class X11Keyboard final : public devices::Keyboard {
public:
    // How long the keys down and a shortcut's probe wait for the poster's thread before the
    // answer is what it learned last: a key viewer or a recorder never holds routing longer.
    static constexpr double kAnswerWait = 0.05;

    // Learns through the poster's thread.
    explicit X11Keyboard(std::shared_ptr<XTestEventPoster> poster);
    // Through a thread of its own, to the connection's display.
    explicit X11Keyboard(std::shared_ptr<X11Connection> connection);
    ~X11Keyboard() override;

    std::optional<std::string> keyText(uint32_t xKeyCode, bool numLock) const override;
    devices::XKeymapState keysDown() const override;
    devices::HotKeyProbe probeHotKey(uint32_t xKeyCode, uint64_t flags) override;

private:
    std::shared_ptr<XTestEventPoster> poster_;
};

struct X11Desktop {
    std::shared_ptr<devices::EventPoster> events;
    std::shared_ptr<devices::Keyboard> keyboard;
};

// The poster and keyboard of the X session (none: $DISPLAY), whose server may come later; without
// a display name, the "no display" poster and no keyboard.
X11Desktop openX11Desktop(const std::optional<std::string>& name = std::nullopt);

// Posts nothing, and tells the log the first time it is asked to.
std::shared_ptr<devices::EventPoster> noDisplayEventPoster();

}  // namespace platform

#pragma once
// Draws the live plot's frames on a thread of its own, so that the interface's thread (which also
// routes every message) never waits for OpenGL: no wait for the renderer's threads, no round trip
// to the X server, no composition of an OpenGL widget into its window.
//
// The thread owns an OpenGL context on an offscreen surface and a framebuffer object of the
// frame's pixel size; it draws the curve, grid, bounds and text band with the fixed-function
// pipeline from a Frame (a copy of what the ring computed, made on the interface's thread), reads
// the pixels back into an image and calls `ready` (on its own thread: it may only post). The
// interface's thread hands frames over with submit(), which never waits for a frame being drawn:
// a frame not begun yet is replaced by the newer one. takeImage() gives the newest image drawn.
//
// The surface is made by the constructor, on the interface's thread (where Qt requires it); the
// context, its textures and the framebuffer are made, used and freed on the render thread, which
// the destructor stops and joins.

#include "ui/plot/QRBLivePlotRing.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QOffscreenSurface;

class QRBLivePlotRenderer {
public:
    // The render thread's nice value (the main thread keeps the program's own).
    static constexpr int kRenderNiceness = 5;
    // Runs `work` (on the interface's thread), then gives the threads the process gained meanwhile
    // the render thread's nice value. The first use of OpenGL in the process starts the driver's
    // helper threads (software drawing's rasterisers) from the thread that asked; they draw only
    // the plots, and must give way to routing as the render thread does.
    static void runLettingDriverThreadsYield(const std::function<void()>& work);
    // The OpenGL driver (its libraries, and the code a software driver compiles as it starts)
    // loads when the process makes its first context or surface: a tenth of a second or more,
    // several on a busy machine, which the interface's thread (it routes) must not wait for. The
    // first plot loads it on a thread of its own, at the render thread's nice value, and makes
    // its renderer once driverLoaded(); until then the view shows its values as text. Nothing
    // loads it before a plot is made: a window without plots keeps its memory. loadDriver()
    // starts loading (once per process; later calls do nothing), driverLoaded() tells without
    // waiting, waitForDriver() waits at most `timeoutSeconds` (for pictures in tests).
    static void loadDriver();
    static bool driverLoaded();
    static bool waitForDriver(double timeoutSeconds);
    // What one frame draws: the ring's points, grid and texts, at the view's size and scale.
    struct Frame {
        std::vector<QRBLivePlotRing::Point> points;
        QRBLivePlotRing::Grid grid;
        int width = 0;  // in points
        int height = 0;
        double scale = 1;
        std::string info;
        std::string min;
        std::string max;
        bool activity = false;
    };

    enum class State { Starting, Ready, Failed };

    // Starts the thread; `ready` is called there after each image and when the context fails.
    explicit QRBLivePlotRenderer(std::function<void()> ready);
    ~QRBLivePlotRenderer();
    QRBLivePlotRenderer(const QRBLivePlotRenderer&) = delete;
    QRBLivePlotRenderer& operator=(const QRBLivePlotRenderer&) = delete;

    // Ready once the thread's context is current; Failed when it could not be made (the thread
    // then draws nothing more).
    State state() const { return state_.load(std::memory_order_acquire); }
    // Hands the frame to the thread, replacing one it has not begun.
    void submit(Frame frame);
    // The newest image drawn since the last call (null when none): its pixel size is the frame's
    // size times its scale, and it carries that scale as its device pixel ratio.
    QImage takeImage();
    // Draws `frame` after whatever is pending and waits for it, at most `timeoutSeconds`; null on
    // failure or time-out. For a picture of the current state (tests), never for the frames.
    QImage renderAndWait(Frame frame, double timeoutSeconds);

private:
    struct Painter;
    void run();
    // Stops and joins the thread and lets go of the surface (once). Also done for every renderer
    // still alive when the application goes, before its display connection closes: a plot window
    // may outlive the application object.
    void shutdown();

    std::unique_ptr<QOffscreenSurface> surface_;
    std::function<void()> ready_;
    std::atomic<State> state_{State::Starting};

    std::mutex mutex_;
    std::condition_variable wake_;      // the thread: a frame or stop
    std::condition_variable finished_;  // renderAndWait: a frame done or the thread failed
    Frame pending_;
    bool hasPending_ = false;
    uint64_t submitted_ = 0;
    uint64_t drawn_ = 0;
    QImage latest_;
    bool stop_ = false;

    std::thread thread_;
};

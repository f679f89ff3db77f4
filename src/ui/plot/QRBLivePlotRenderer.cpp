#include "ui/plot/QRBLivePlotRenderer.h"

#include "ui/plot/GLString.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

#include <GL/gl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr double kLabelFontSize = 9.0;

// The renderers alive, made and destroyed on the interface's thread.
std::set<QRBLivePlotRenderer*>& liveRenderers() {
    static std::set<QRBLivePlotRenderer*> renderers;
    return renderers;
}

// The driver's loading, once per process (see loadDriver()).
std::mutex driverMutex;
std::condition_variable driverLoadedCondition;
bool driverLoading = false;
std::atomic<bool> driverReady{false};
// Never destroyed: a program that ends without the application's orderly end (its display went)
// must not end on a thread left joinable.
std::thread* driverLoader = nullptr;

GLString::Attributes labelAttributes(double scale) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(kLabelFontSize * scale))));
    return {font};
}

}  // namespace

// What lives in the thread's context: the framebuffer and the label textures, freed there.
struct QRBLivePlotRenderer::Painter {
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    std::unique_ptr<GLString> infoTex;
    std::unique_ptr<GLString> minTex;
    std::unique_ptr<GLString> maxTex;
    double labelScale = 0;
    std::string info, min, max;

    void initialize() {
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_DITHER);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_FOG);
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glPixelZoom(1, 1);
        glEnable(GL_LINE_SMOOTH);
        glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
        glClearColor(0, 0, 0, 0.4f);
    }

    void updateTexts(const Frame& frame) {
        if (!infoTex || std::fabs(frame.scale - labelScale) >= std::numeric_limits<double>::epsilon()) {
            // Fonts at this scale: the texts are made again.
            labelScale = frame.scale;
            const GLString::Attributes attributes = labelAttributes(frame.scale);
            info = frame.info;
            min = frame.min;
            max = frame.max;
            if (!infoTex) {
                infoTex = std::make_unique<GLString>(QString::fromStdString(info), attributes);
                const QColor box = QColor::fromRgbF(0.3f, 0.3f, 0.3f, 0.8f);
                minTex = std::make_unique<GLString>(QString::fromStdString(min), attributes, Qt::white, box,
                                                    QColor(0, 0, 0, 0));
                maxTex = std::make_unique<GLString>(QString::fromStdString(max), attributes, Qt::white, box,
                                                    QColor(0, 0, 0, 0));
            } else {
                infoTex->setString(QString::fromStdString(info), attributes);
                minTex->setString(QString::fromStdString(min), attributes);
                maxTex->setString(QString::fromStdString(max), attributes);
            }
            return;
        }
        // A texture is made anew only when its text changed.
        const auto follow = [](std::string& shown, const std::string& wanted, GLString& texture) {
            if (shown == wanted) return;
            shown = wanted;
            texture.setString(QString::fromStdString(shown));
        };
        follow(info, frame.info, *infoTex);
        follow(min, frame.min, *minTex);
        follow(max, frame.max, *maxTex);
    }

    // Null when the framebuffer cannot be made at this size.
    QImage draw(const Frame& frame) {
        const QSize size = QSize(frame.width, frame.height) * frame.scale;
        if (size.isEmpty()) return {};
        if (!fbo || fbo->size() != size) {
            fbo.reset();
            fbo = std::make_unique<QOpenGLFramebufferObject>(size, QOpenGLFramebufferObject::NoAttachment,
                                                             GL_TEXTURE_2D, GL_RGBA8);
            if (!fbo->isValid()) {
                fbo.reset();
                return {};
            }
        }
        fbo->bind();
        updateTexts(frame);
        // Reset what the previous frame (or the texture upload) left.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glClearColor(0, 0, 0, 0.4f);
        glClear(GL_COLOR_BUFFER_BIT);
        drawSignal(frame);
        drawText(frame);

        // Rows come bottom-up. The window shows the colours without their alpha (an OpenGL
        // view's pixels replace what is behind them), so the image is opaque.
        QImage image(size, QImage::Format_RGBA8888);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        fbo->release();
        image.mirror(false, true);
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x) row[4 * x + 3] = 0xff;
        }
        image.reinterpretAsFormat(QImage::Format_RGBX8888);
        // In the window's own format here, so that painting it there is a copy.
        image.convertTo(QImage::Format_RGB32);
        image.setDevicePixelRatio(frame.scale);
        return image;
    }

    static void drawSignal(const Frame& frame) {
        const double scale = frame.scale;
        const QRBLivePlotRing::Layout layout = QRBLivePlotRing::layout(frame.width, frame.height, scale);
        glViewport(0, 0, static_cast<GLsizei>(layout.graph.w), static_cast<GLsizei>(layout.graph.h));
        const QRBLivePlotRing::Grid& grid = frame.grid;
        // A zero range draws nothing here: no grid, no curve.
        if (!grid.drawn) return;
        const double lo = grid.lo;
        const double hi = grid.hi;
        const double range = hi - lo;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-0.2, 10.2, lo - 0.06 * range, hi + 0.06 * range, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();

        glLineWidth(static_cast<GLfloat>(scale));
        glColor4f(1, 1, 1, 0.1f);
        glBegin(GL_LINES);
        for (double y : grid.tenths) {
            glVertex2d(-10, y);
            glVertex2d(20, y);
        }
        for (int x = 0; x <= 10; ++x) {
            glVertex2d(x, lo - range);
            glVertex2d(x, hi + range);
        }
        glEnd();
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(1, 0xCCCC);
        glColor4f(1, 1, 1, 0.4f);
        glBegin(GL_LINES);
        glVertex2d(-10, lo);
        glVertex2d(20, lo);
        glVertex2d(-10, hi);
        glVertex2d(20, hi);
        glEnd();
        glDisable(GL_LINE_STIPPLE);
        glColor4f(1, 1, 1, 0.5f);
        glBegin(GL_LINES);
        glVertex2d(-10, (lo + hi) / 2);
        glVertex2d(20, (lo + hi) / 2);
        glEnd();

        const auto& points = frame.points;
        if (points.empty()) return;
        glColor4f(1, 1, 1, 0.1f);
        glBegin(GL_QUAD_STRIP);
        for (const auto& p : points) {
            glVertex2d(p.x, p.value);
            glVertex2d(p.x, lo);
        }
        glEnd();
        glLineWidth(static_cast<GLfloat>(scale));
        glBegin(GL_LINE_STRIP);
        for (const auto& p : points) {
            if (p.fresh)
                glColor4f(0, 1, 0, 1);
            else
                glColor4f(1, 1, 1, 0.8f);
            glVertex2d(p.x, p.value);
        }
        glEnd();
        // A lone point (the first frame) still shows.
        glPointSize(static_cast<GLfloat>(2 * scale));
        glBegin(GL_POINTS);
        for (const auto& p : points)
            if (p.fresh) {
                glColor4f(0, 1, 0, 1);
                glVertex2d(p.x, p.value);
            }
        glEnd();
    }

    void drawText(const Frame& frame) {
        const double scale = frame.scale;
        const double w = frame.width * scale;
        const double h = frame.height * scale;
        const QRBLivePlotRing::Layout layout = QRBLivePlotRing::layout(frame.width, frame.height, scale);

        // The band: opaque black at its lower edge fading out upwards.
        glViewport(static_cast<GLint>(layout.text.x), static_cast<GLint>(layout.text.y),
                   static_cast<GLsizei>(layout.text.w), static_cast<GLsizei>(layout.text.h));
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glBegin(GL_QUADS);
        glColor4f(0, 0, 0, 1);
        glVertex2d(-1, -1);
        glVertex2d(1, -1);
        glColor4f(0, 0, 0, 0);
        glVertex2d(1, 1);
        glVertex2d(-1, 1);
        glEnd();

        // Texts in pixels from the top-left corner.
        glViewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, h, 0, -1, 1);
        glColor4f(1, 1, 1, 1);
        infoTex->drawAtPoint(layout.infoX, layout.infoY);
        maxTex->drawAtPoint(layout.maxX, layout.maxY);
        minTex->drawAtPoint(layout.minX, layout.minY);

        // The activity light, y upwards like its rectangle.
        glLoadIdentity();
        glOrtho(0, w, 0, h, -1, 1);
        if (frame.activity)
            glColor4f(0, 1, 0, 1);
        else
            glColor4f(1, 1, 1, 0.2f);
        const auto& a = layout.activity;
        glBegin(GL_QUADS);
        glVertex2d(a.x, a.y);
        glVertex2d(a.x + a.w, a.y);
        glVertex2d(a.x + a.w, a.y + a.h);
        glVertex2d(a.x, a.y + a.h);
        glEnd();
    }
};

namespace {

std::set<std::string> threadsOfProcess() {
    std::set<std::string> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
        ids.insert(entry.path().filename().string());
    return ids;
}

}  // namespace

void QRBLivePlotRenderer::runLettingDriverThreadsYield(const std::function<void()>& work) {
    const std::set<std::string> before = threadsOfProcess();
    work();
    for (const std::string& id : threadsOfProcess()) {
        if (before.contains(id)) continue;
        const auto tid = static_cast<id_t>(std::stol(id));
        // Only ever lowered: a thread the driver already set nicer stays so.
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, tid);
        if (errno == 0 && nice < kRenderNiceness) ::setpriority(PRIO_PROCESS, tid, kRenderNiceness);
    }
}

void QRBLivePlotRenderer::loadDriver() {
    std::lock_guard lock(driverMutex);
    if (std::exchange(driverLoading, true)) return;
    driverLoader = new std::thread([] {
        // The driver's helper threads, started from this one, take its nice value: like the
        // render thread's, they give way to routing.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kRenderNiceness);
        // A context made and let go: the driver it loaded stays for the display connection's
        // life, so that the surface the interface's thread makes next finds it. Where no context
        // can be made the render thread finds that out in turn, and the plot shows text.
        if (QOpenGLContext::supportsThreadedOpenGL()) {
            QOpenGLContext context;
            context.setFormat(QSurfaceFormat::defaultFormat());
            context.create();
        }
        {
            std::lock_guard lock(driverMutex);
            driverReady.store(true, std::memory_order_release);
        }
        driverLoadedCondition.notify_all();
    });
    // Ends before the application's display connection closes.
    qAddPostRoutine([] {
        if (driverLoader && driverLoader->joinable()) driverLoader->join();
    });
}

bool QRBLivePlotRenderer::driverLoaded() { return driverReady.load(std::memory_order_acquire); }

bool QRBLivePlotRenderer::waitForDriver(double timeoutSeconds) {
    loadDriver();
    std::unique_lock lock(driverMutex);
    return driverLoadedCondition.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                          [] { return driverReady.load(std::memory_order_acquire); });
}

QRBLivePlotRenderer::QRBLivePlotRenderer(std::function<void()> ready) : ready_(std::move(ready)) {
    // An offscreen surface is made on the interface's thread; the context that draws on it is the
    // render thread's.
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(QSurfaceFormat::defaultFormat());
    runLettingDriverThreadsYield([this] { surface_->create(); });
    static bool routineAdded = false;
    if (!routineAdded) {
        routineAdded = true;
        // Runs as the application goes, while its display connection is still open.
        qAddPostRoutine([] {
            for (QRBLivePlotRenderer* renderer : liveRenderers()) renderer->shutdown();
        });
    }
    liveRenderers().insert(this);
    thread_ = std::thread([this] { run(); });
}

QRBLivePlotRenderer::~QRBLivePlotRenderer() {
    shutdown();
    liveRenderers().erase(this);
}

void QRBLivePlotRenderer::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    surface_.reset();
}

void QRBLivePlotRenderer::submit(Frame frame) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(frame);
        hasPending_ = true;
        ++submitted_;
    }
    wake_.notify_one();
}

QImage QRBLivePlotRenderer::takeImage() {
    std::lock_guard lock(mutex_);
    return std::exchange(latest_, QImage());
}

QImage QRBLivePlotRenderer::renderAndWait(Frame frame, double timeoutSeconds) {
    submit(std::move(frame));
    std::unique_lock lock(mutex_);
    const uint64_t wanted = submitted_;
    const bool done = finished_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
        return drawn_ >= wanted || state_.load(std::memory_order_acquire) == State::Failed;
    });
    if (!done || drawn_ < wanted) return {};
    return latest_;
}

void QRBLivePlotRenderer::run() {
    // Drawing gives way to routing when the machine is short of processor time: the thread and
    // the driver's helper threads, made below from this one, run at a lower priority than the
    // main thread.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kRenderNiceness);
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(surface_->requestedFormat());
    const bool made = QOpenGLContext::supportsThreadedOpenGL() && surface_->isValid() && context->create() &&
                      context->makeCurrent(surface_.get());
    const auto fail = [&] {
        {
            std::lock_guard lock(mutex_);
            state_.store(State::Failed, std::memory_order_release);
        }
        finished_.notify_all();
        if (ready_) ready_();
    };
    if (!made) {
        context.reset();
        fail();
        return;
    }
    state_.store(State::Ready, std::memory_order_release);
    {
        Painter painter;
        painter.initialize();
        for (;;) {
            Frame frame;
            uint64_t serial = 0;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || hasPending_; });
                if (stop_) break;
                frame = std::move(pending_);
                hasPending_ = false;
                serial = submitted_;
            }
            QImage image = painter.draw(frame);
            if (image.isNull() && !(QSize(frame.width, frame.height) * frame.scale).isEmpty()) {
                // The framebuffer could not be made: the plot cannot be drawn here.
                fail();
                break;
            }
            {
                std::lock_guard lock(mutex_);
                if (!image.isNull()) latest_ = std::move(image);
                drawn_ = serial;
            }
            finished_.notify_all();
            if (ready_) ready_();
        }
        // Freed in their own context, while it is current.
    }
    context->doneCurrent();
}

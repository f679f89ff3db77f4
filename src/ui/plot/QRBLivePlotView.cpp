#include "ui/plot/QRBLivePlotView.h"

#include "foundation/Resources.h"
#include "ui/plot/OpenGLCheck.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWindow>

#include <sys/eventfd.h>
#include <unistd.h>

#include <sys/resource.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace {

bool forceText = false;

// What is known of OpenGL on this machine, learned once on a thread of its own.
enum class OpenGL { Unknown, Learning, Available, Unavailable };
std::mutex openGLMutex;
std::condition_variable openGLLearned;
OpenGL openGL = OpenGL::Unknown;
// Never destroyed: a program that ends without the application's orderly end (its display went)
// must not end on a thread left joinable.
std::thread* openGLLearner = nullptr;

std::string& checkProgram() {
    static std::string program;
    return program;
}

std::string openGLCheckProgram() {
    std::lock_guard lock(openGLMutex);
    if (checkProgram().empty()) checkProgram() = foundation::Resources::pathForHelper(plot::OpenGLCheck::kProgramName);
    return checkProgram();
}

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- the view ----------------------------------------------------------------------------------

QRBLivePlotView::QRBLivePlotView(QRBLivePlotRing& ring, Clock clock, QWidget* parent)
    : QWidget(parent), ring_(ring), clock_(std::move(clock)) {
    setObjectName("livePlotView");
    // Every pixel comes from the frame's image (or black before the first one).
    setAttribute(Qt::WA_OpaquePaintEvent);
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { drawFrame(); });
    // The render thread tells of a new image through an event counter the interface's loop
    // watches: a write, nothing shared but the renderer's own locked state.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        QTimer::singleShot(0, this, [this] {
            if (contextFailed) contextFailed();
        });
        return;
    }
    wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(wakeNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        uint64_t count = 0;
        while (::read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {}
        imageReady();
    });
    // The renderer comes once the driver has loaded on its own thread (the first plot of the
    // process starts that); the frames until then show the values as text.
    QRBLivePlotRenderer::loadDriver();
    startRenderer();
}

bool QRBLivePlotView::startRenderer() {
    if (renderer_) return true;
    if (wakeFd_ < 0 || !QRBLivePlotRenderer::driverLoaded()) return false;
    renderer_ = std::make_unique<QRBLivePlotRenderer>([fd = wakeFd_] {
        const uint64_t one = 1;
        while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {}
    });
    return true;
}

QRBLivePlotView::~QRBLivePlotView() {
    frameTimer_.stop();
    // The thread frees its framebuffer and textures in its own context, then ends; only then
    // does the counter it writes go.
    renderer_.reset();
    wakeNotifier_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

QRBLivePlotRenderer::Frame QRBLivePlotView::snapshot() const {
    QRBLivePlotRenderer::Frame frame;
    frame.points = ring_.points();
    frame.grid = ring_.grid();
    frame.width = width();
    frame.height = height();
    frame.scale = devicePixelRatioF();
    frame.info = ring_.infoString();
    frame.min = ring_.minString();
    frame.max = ring_.maxString();
    frame.activity = ring_.textActivity();
    return frame;
}

void QRBLivePlotView::drawFrame() {
    if (!isVisible()) return;  // a hidden plot draws nothing until shown again
    if (!renderer_) {
        if (wakeFd_ < 0) return;
        if (!startRenderer()) {
            // The driver is still loading: the values as text, and the next frame looks again.
            if (ring_.frameStep(clock_())) ++drawnFrames_;
            update();
            scheduleNextFrame();
            return;
        }
    }
    if (renderer_->state() == QRBLivePlotRenderer::State::Failed) return;
    if (ring_.frameStep(clock_())) ++drawnFrames_;
    // Handed over, never waited for: a frame the thread has not begun yet is replaced.
    renderer_->submit(snapshot());
    scheduleNextFrame();
}

void QRBLivePlotView::scheduleNextFrame() {
    // The next frame comes when this one's 0.03 s are up, however fast values arrive.
    const double wait = QRBLivePlotRing::kFrameInterval - (clock_() - ring_.frameTime());
    frameTimer_.start(std::clamp(static_cast<int>(std::ceil(wait * 1000.0)), 0, 30));
}

void QRBLivePlotView::imageReady() {
    if (!renderer_) return;
    if (renderer_->state() == QRBLivePlotRenderer::State::Failed) {
        frameTimer_.stop();
        if (!failureReported_ && contextFailed) {
            failureReported_ = true;
            contextFailed();
        }
        return;
    }
    QImage image = renderer_->takeImage();
    if (image.isNull()) return;
    image_ = std::move(image);
    ++shownImages_;
    update();
}

QImage QRBLivePlotView::grabFramebuffer() {
    if (!renderer_ && QRBLivePlotRenderer::waitForDriver(5.0)) startRenderer();
    if (!renderer_) return {};
    QImage image = renderer_->renderAndWait(snapshot(), 5.0);
    if (image.isNull()) return {};
    image_ = std::move(image);
    return grab().toImage();
}

void QRBLivePlotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // An image of another size (the view was resized since it was drawn) shows until the next.
    if (image_.isNull() || image_.size() != QSize(width(), height()) * devicePixelRatioF())
        painter.fillRect(rect(), Qt::black);
    if (!image_.isNull()) {
        painter.drawImage(QPointF(0, 0), image_);
        return;
    }
    // Until the render thread's first image (its context may take a while to make): the values
    // as text, as a machine without OpenGL shows them.
    painter.setPen(Qt::white);
    const QString value = ring_.hasText() ? QString::fromStdString(ring_.infoString())
                                          : QString::fromUtf8(QRBLivePlotRing::kNoSignalText);
    painter.drawText(rect(), Qt::AlignCenter,
                     value + QLatin1Char('\n') + QString::fromStdString(ring_.minString()) + QStringLiteral("   ") +
                         QString::fromStdString(ring_.maxString()));
}

void QRBLivePlotView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    drawFrame();
}

void QRBLivePlotView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    drawFrame();
}

void QRBLivePlotView::updateOrdinateStrings() { drawFrame(); }

void QRBLivePlotView::redraw() { drawFrame(); }

void QRBLivePlotView::mousePressEvent(QMouseEvent* event) {
    // The window has no title bar to drag: the plot moves it.
    if (event->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

// ---- the panel ---------------------------------------------------------------------------------

QRBLivePlotPanel::QRBLivePlotPanel(QWidget* parent, Clock clock)
    : QWidget(parent), clock_(clock ? std::move(clock) : Clock(monotonicSeconds)) {
    setObjectName("livePlotPanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    learnOpenGLAvailability();
    const std::optional<bool> known = openGLKnown();
    if (known && *known) {
        useGLView();
    } else {
        waitingForOpenGL_ = !known;
        useTextFallback();
    }
}

void QRBLivePlotPanel::useGLView() {
    if (glView_) return;
    waitingForOpenGL_ = false;
    if (textView_) {
        textTimer_.stop();
        QObject::disconnect(&textTimer_, nullptr, this, nullptr);
        delete textView_;
        textView_ = nullptr;
    }
    glView_ = new QRBLivePlotView(ring_, clock_, this);
    glView_->contextFailed = [this] { useTextFallback(); };
    layout()->addWidget(glView_);
}

QRBLivePlotPanel::~QRBLivePlotPanel() {
    // The view's thread stops before the ring it was fed from goes.
    delete glView_.data();
}

void QRBLivePlotPanel::setForceTextFallback(bool force) { forceText = force; }

void QRBLivePlotPanel::setOpenGLCheckProgram(const std::string& program) {
    std::unique_lock lock(openGLMutex);
    openGLLearned.wait(lock, [] { return openGL != OpenGL::Learning; });
    checkProgram() = program;
    openGL = OpenGL::Unknown;
    // The learner has told its answer: all it does is end.
    if (openGLLearner && openGLLearner->joinable()) openGLLearner->join();
}

void QRBLivePlotPanel::learnOpenGLAvailability() {
    // A program told never to draw in OpenGL need not learn whether it could.
    if (const char* off = std::getenv("QUORBITAL_NO_OPENGL"); off && *off) return;
    std::lock_guard lock(openGLMutex);
    if (openGL != OpenGL::Unknown) return;
    openGL = OpenGL::Learning;
    if (openGLLearner && openGLLearner->joinable()) openGLLearner->join();
    delete openGLLearner;
    openGLLearner = new std::thread([] {
        // The driver's helper threads, started from this one, take its nice value: like the
        // render thread's, they give way to routing.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), QRBLivePlotRenderer::kRenderNiceness);
        // Asked of the helper program, so that the driver is loaded in this process only once a
        // plot draws. Where the helper cannot be run, a context of this thread's own tells (and
        // the driver stays): whether one can be made current on a surface is the render
        // thread's to find out, and it falls back to text if not.
        std::optional<bool> answer = plot::OpenGLCheck::run(openGLCheckProgram());
        bool made = answer.value_or(false);
        if (!answer) {
            QOpenGLContext context;
            made = QOpenGLContext::supportsThreadedOpenGL() && context.create();
        }
        {
            std::lock_guard lock(openGLMutex);
            openGL = made ? OpenGL::Available : OpenGL::Unavailable;
        }
        openGLLearned.notify_all();
    });
    // Ends before the application's display connection closes.
    static bool joinedAtTheEnd = false;
    if (std::exchange(joinedAtTheEnd, true)) return;
    qAddPostRoutine([] {
        plot::OpenGLCheck::cancel();
        if (openGLLearner && openGLLearner->joinable()) openGLLearner->join();
    });
}

std::optional<bool> QRBLivePlotPanel::openGLKnown() {
    if (forceText) return false;
    if (const char* off = std::getenv("QUORBITAL_NO_OPENGL"); off && *off) return false;
    std::lock_guard lock(openGLMutex);
    if (openGL == OpenGL::Available) return true;
    if (openGL == OpenGL::Unavailable) return false;
    return std::nullopt;
}

bool QRBLivePlotPanel::openGLAvailable() {
    if (forceText) return false;
    if (const char* off = std::getenv("QUORBITAL_NO_OPENGL"); off && *off) return false;
    learnOpenGLAvailability();
    std::unique_lock lock(openGLMutex);
    openGLLearned.wait(lock, [] { return openGL == OpenGL::Available || openGL == OpenGL::Unavailable; });
    return openGL == OpenGL::Available;
}

void QRBLivePlotPanel::useTextFallback() {
    if (textView_) return;
    if (glView_) {
        glView_->hide();
        glView_->deleteLater();
        glView_ = nullptr;
    }
    textView_ = new QLabel(this);
    textView_->setObjectName("livePlotText");
    textView_->setAlignment(Qt::AlignCenter);
    textView_->setAutoFillBackground(true);
    QPalette palette = textView_->palette();
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, Qt::white);
    textView_->setPalette(palette);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    textView_->setFont(font);
    layout()->addWidget(textView_);
    // Same pace as the plot's frames, so that the text reads what the curve would show.
    textTimer_.setInterval(static_cast<int>(QRBLivePlotRing::kFrameInterval * 1000));
    QObject::connect(&textTimer_, &QTimer::timeout, this, [this] { refreshText(); });
    textTimer_.start();
    refreshText();
}

void QRBLivePlotPanel::refreshText() {
    if (waitingForOpenGL_) {
        if (const std::optional<bool> known = openGLKnown()) {
            waitingForOpenGL_ = false;
            if (*known) return useGLView();
        }
    }
    if (!textView_) return;
    ring_.frameStep(clock_());
    const QString light = ring_.textActivity() ? QStringLiteral("<span style='color:#00ff00'>\u25cf</span>")
                                               : QStringLiteral("<span style='color:#555555'>\u25cf</span>");
    const QString value = ring_.hasText() ? QString::fromStdString(ring_.infoString()).toHtmlEscaped()
                                          : QString::fromUtf8(QRBLivePlotRing::kNoSignalText);
    textView_->setText(QStringLiteral("%1 <b>%2</b><br><small>%3 &nbsp; %4</small>")
                           .arg(light, value, QString::fromStdString(ring_.minString()).toHtmlEscaped(),
                                QString::fromStdString(ring_.maxString()).toHtmlEscaped()));
}

void QRBLivePlotPanel::nextPlotValue(double value) { ring_.nextPlotValue(value, clock_()); }

void QRBLivePlotPanel::clearPlotting() {
    ring_.clearPlotting();
    if (glView_) glView_->redraw();
}

void QRBLivePlotPanel::setOrdinates(double minimum, double maximum) {
    ring_.setMinOrdinate(minimum);
    ring_.setMaxOrdinate(maximum);
    if (glView_) glView_->updateOrdinateStrings();
    refreshText();
}

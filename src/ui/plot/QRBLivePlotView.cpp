#include "ui/plot/QRBLivePlotView.h"

#include "ui/plot/GLString.h"

#include <QLabel>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QVBoxLayout>
#include <QWindow>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

bool forceText = false;

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

GLString::Attributes labelAttributes(double scale) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(QRBLivePlotView::kLabelFontSize * scale))));
    return {font};
}

}  // namespace

// ---- the OpenGL view ---------------------------------------------------------------------------

QRBLivePlotView::QRBLivePlotView(QRBLivePlotRing& ring, Clock clock, QWidget* parent)
    : QOpenGLWidget(parent), ring_(ring), clock_(std::move(clock)) {
    setObjectName("livePlotView");
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer_, &QTimer::timeout, this, [this] { update(); });
    QObject::connect(this, &QOpenGLWidget::frameSwapped, this, [this] { scheduleNextFrame(); });
    const GLString::Attributes attributes = labelAttributes(1.0);
    infoTex_ = std::make_unique<GLString>(QString::fromUtf8(QRBLivePlotRing::kNoSignalText), attributes);
    minTex_ = std::make_unique<GLString>(QString::fromStdString(ring_.minString()), attributes, Qt::white,
                                         QColor::fromRgbF(0.3f, 0.3f, 0.3f, 0.8f), QColor(0, 0, 0, 0));
    maxTex_ = std::make_unique<GLString>(QString::fromStdString(ring_.maxString()), attributes, Qt::white,
                                         QColor::fromRgbF(0.3f, 0.3f, 0.3f, 0.8f), QColor(0, 0, 0, 0));
    labelScale_ = 1.0;
}

QRBLivePlotView::~QRBLivePlotView() {
    frameTimer_.stop();
    // The textures go in the context they live in.
    if (contextOK_ && context()) makeCurrent();
    infoTex_.reset();
    minTex_.reset();
    maxTex_.reset();
    if (contextOK_ && context()) doneCurrent();
}

void QRBLivePlotView::scheduleNextFrame() {
    // The next frame comes when this one's 0.03 s are up, however fast values arrive.
    const double wait = QRBLivePlotRing::kFrameInterval - (clock_() - ring_.frameTime());
    frameTimer_.start(std::clamp(static_cast<int>(std::ceil(wait * 1000.0)), 0, 30));
}

void QRBLivePlotView::updateOrdinateStrings() {
    minTex_->setString(QString::fromStdString(ring_.minString()));
    maxTex_->setString(QString::fromStdString(ring_.maxString()));
    update();
}

void QRBLivePlotView::updateLabels(double scale) {
    labelScale_ = scale;
    const GLString::Attributes attributes = labelAttributes(scale);
    infoTex_->setString(ring_.hasText() ? QString::fromStdString(ring_.infoString())
                                        : QString::fromUtf8(QRBLivePlotRing::kNoSignalText),
                        attributes);
    minTex_->setString(QString::fromStdString(ring_.minString()), attributes);
    maxTex_->setString(QString::fromStdString(ring_.maxString()), attributes);
}

void QRBLivePlotView::initializeGL() {
    contextOK_ = context() && context()->isValid();
    if (!contextOK_) {
        if (contextFailed) QTimer::singleShot(0, this, [this] { contextFailed(); });
        return;
    }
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
    updateLabels(devicePixelRatioF());
}

void QRBLivePlotView::paintGL() {
    if (!contextOK_) return;
    if (std::fabs(devicePixelRatioF() - labelScale_) >= std::numeric_limits<double>::epsilon())
        updateLabels(devicePixelRatioF());
    if (ring_.frameStep(clock_())) ++drawnFrames_;
    // Reset what the previous frame (or the texture upload) left.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0, 0, 0, 0.4f);
    glClear(GL_COLOR_BUFFER_BIT);
    drawSignal();
    drawText();
}

void QRBLivePlotView::drawSignal() {
    const double scale = devicePixelRatioF();
    const QRBLivePlotRing::Layout layout = QRBLivePlotRing::layout(width(), height(), scale);
    glViewport(0, 0, static_cast<GLsizei>(layout.graph.w), static_cast<GLsizei>(layout.graph.h));
    const QRBLivePlotRing::Grid grid = ring_.grid();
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

    const auto& points = ring_.points();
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

void QRBLivePlotView::drawText() {
    const double scale = devicePixelRatioF();
    const double w = width() * scale;
    const double h = height() * scale;
    const QRBLivePlotRing::Layout layout = QRBLivePlotRing::layout(width(), height(), scale);
    if (infoGeneration_ != ring_.infoStringGeneration()) {
        infoGeneration_ = ring_.infoStringGeneration();
        infoTex_->setString(QString::fromStdString(ring_.infoString()));
    }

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
    infoTex_->drawAtPoint(layout.infoX, layout.infoY);
    maxTex_->drawAtPoint(layout.maxX, layout.maxY);
    minTex_->drawAtPoint(layout.minX, layout.minY);

    // The activity light, y upwards like its rectangle.
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    if (ring_.textActivity())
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

void QRBLivePlotView::mousePressEvent(QMouseEvent* event) {
    // The window has no title bar to drag: the plot moves it.
    if (event->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
    QOpenGLWidget::mousePressEvent(event);
}

// ---- the panel ---------------------------------------------------------------------------------

QRBLivePlotPanel::QRBLivePlotPanel(QWidget* parent, Clock clock)
    : QWidget(parent), clock_(clock ? std::move(clock) : Clock(monotonicSeconds)) {
    setObjectName("livePlotPanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (openGLAvailable()) {
        glView_ = new QRBLivePlotView(ring_, clock_, this);
        glView_->contextFailed = [this] { useTextFallback(); };
        layout->addWidget(glView_);
    } else {
        useTextFallback();
    }
}

QRBLivePlotPanel::~QRBLivePlotPanel() = default;

void QRBLivePlotPanel::setForceTextFallback(bool force) { forceText = force; }

bool QRBLivePlotPanel::openGLAvailable() {
    if (forceText) return false;
    if (const char* off = std::getenv("QUORBITAL_NO_OPENGL"); off && *off) return false;
    static const bool available = [] {
        QOpenGLContext context;
        if (!context.create()) return false;
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface)) return false;
        context.doneCurrent();
        return true;
    }();
    return available;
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
    if (glView_) glView_->update();
}

void QRBLivePlotPanel::setOrdinates(double minimum, double maximum) {
    ring_.setMinOrdinate(minimum);
    ring_.setMaxOrdinate(maximum);
    if (glView_) glView_->updateOrdinateStrings();
    refreshText();
}

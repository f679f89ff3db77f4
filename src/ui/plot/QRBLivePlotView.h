#pragma once
// The live plot's drawing surface. QRBLivePlotView shows the frames of the ring's curve, grid,
// bounds and text band, at most one per 0.03 s, paced by a timer of the interface's thread (each
// frame schedules the next one when its 0.03 s are up). The frames are drawn in OpenGL on a
// thread of their own (QRBLivePlotRenderer) from a copy of what the ring computed; the view only
// paints the newest image it got back, so the interface's thread, which routes the messages,
// never waits for OpenGL; until the first image comes (the first plot of the process also waits
// for the driver to load on a thread of its own), it shows the ring's values as text.
// QRBLivePlotPanel holds the ring and puts either that view or, on a machine where no OpenGL
// context can be made (and while that is being learned), a line of text with the same values in
// its place.
//
// Main thread only: values and frames both come on the interface's thread (the render thread
// sees only the copies it is handed).

#include "ui/plot/QRBLivePlotRenderer.h"
#include "ui/plot/QRBLivePlotRing.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QSocketNotifier;

class QRBLivePlotView : public QWidget {
public:
    using Clock = std::function<double()>;
    static constexpr double kLabelFontSize = 9.0;

    QRBLivePlotView(QRBLivePlotRing& ring, Clock clock, QWidget* parent = nullptr);
    // Stops the render thread and waits for it (at most the frame it is drawing).
    ~QRBLivePlotView() override;

    // The label texts follow the ring's (called when the range changed).
    void updateOrdinateStrings();
    // A frame of the current state now (the ring was cleared).
    void redraw();
    // Frames drawn with a new sample (the ring's frame steps taken by this view).
    size_t drawnFrames() const { return drawnFrames_; }
    // Images the render thread handed back, each shown in place of the last.
    size_t shownImages() const { return shownImages_; }
    // Whether the render thread made its context; false while it starts and when OpenGL failed.
    bool hasContext() const { return renderer_ && renderer_->state() == QRBLivePlotRenderer::State::Ready; }
    // Calls back when the context turned out unusable.
    std::function<void()> contextFailed;
    // The view as it shows the ring's current state: that frame is drawn now and waited for (up to
    // 5 s; null on failure). For pictures of the plot, never used by its own frames.
    QImage grabFramebuffer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Makes the renderer once the driver has loaded (false while it loads).
    bool startRenderer();
    void drawFrame();
    void scheduleNextFrame();
    QRBLivePlotRenderer::Frame snapshot() const;
    // On the interface's thread, after the render thread posted.
    void imageReady();

    QRBLivePlotRing& ring_;
    Clock clock_;
    QTimer frameTimer_;
    QImage image_;
    size_t drawnFrames_ = 0;
    size_t shownImages_ = 0;
    bool failureReported_ = false;
    // Counts the images (and the failure) the render thread told of; read by the loop.
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
    std::unique_ptr<QRBLivePlotRenderer> renderer_;
};

class QRBLivePlotPanel : public QWidget {
public:
    using Clock = QRBLivePlotView::Clock;

    // The clock defaults to a monotonic one, in seconds.
    explicit QRBLivePlotPanel(QWidget* parent = nullptr, Clock clock = {});
    ~QRBLivePlotPanel() override;

    // Whether this machine can make an OpenGL context, unless the text form is forced (tests, or
    // QUORBITAL_NO_OPENGL set in the environment). Learned once, on a thread of its own that asks
    // a helper program: making the first context loads the driver, which takes a tenth of a
    // second or more (the interface's thread routes), and keeps it loaded with its threads for
    // the rest of the process (a plot may never be opened). openGLAvailable() waits for the answer; openGLKnown() answers
    // none while it is being learned; learnOpenGLAvailability() starts learning it (the program
    // does so early, so that the first plot finds the answer).
    static bool openGLAvailable();
    static std::optional<bool> openGLKnown();
    static void learnOpenGLAvailability();
    // The program that answers whether OpenGL works (the helper beside the program by default);
    // what was learned is forgotten, so that the next plot asks it.
    static void setOpenGLCheckProgram(const std::string& program);
    static void setForceTextFallback(bool force);

    QRBLivePlotRing& ring() { return ring_; }
    void nextPlotValue(double value);
    void clearPlotting();
    void setOrdinates(double minimum, double maximum);

    // The OpenGL view, or null in the text form.
    QRBLivePlotView* glView() const { return glView_; }
    // The text form's label, or null while the OpenGL view is used.
    QLabel* textView() const { return textView_; }
    // Replaces the OpenGL view with the text form (also when the view's context fails).
    void useTextFallback();

private:
    void refreshText();
    // The OpenGL view in place of the text form shown while OpenGL was being learned.
    void useGLView();

    QRBLivePlotRing ring_;
    Clock clock_;
    QPointer<QRBLivePlotView> glView_;
    QLabel* textView_ = nullptr;
    QTimer textTimer_;
    // The text form stands in until OpenGL is known to work.
    bool waitingForOpenGL_ = false;
};

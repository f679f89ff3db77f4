#pragma once
// The live plot's drawing surface. QRBLivePlotView is the OpenGL view: it draws the ring's
// curve, grid, bounds and text band, at most one frame per 0.03 s, paced by its own frames (each
// swapped frame schedules the next one when its 0.03 s are up), never by a thread of ours.
// QRBLivePlotPanel holds the ring and puts either that view or, on a machine where no OpenGL
// context can be made, a line of text with the same values in its place.
//
// Main thread only: values and frames both come on the interface's thread.

#include "ui/plot/QRBLivePlotRing.h"

#include <QOpenGLWidget>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class GLString;
class QLabel;

class QRBLivePlotView : public QOpenGLWidget {
public:
    using Clock = std::function<double()>;
    static constexpr double kLabelFontSize = 9.0;

    QRBLivePlotView(QRBLivePlotRing& ring, Clock clock, QWidget* parent = nullptr);
    ~QRBLivePlotView() override;

    // The label texts follow the ring's (called when the range changed).
    void updateOrdinateStrings();
    // Fonts at this scale; the texts are made again.
    void updateLabels(double scale);
    // Frames drawn with a new sample (the ring's frame steps taken by this view).
    size_t drawnFrames() const { return drawnFrames_; }
    // Whether the context was made; false when OpenGL failed on this machine.
    bool hasContext() const { return contextOK_; }
    // Calls back when the context turned out unusable.
    std::function<void()> contextFailed;

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void scheduleNextFrame();
    void drawSignal();
    void drawText();

    QRBLivePlotRing& ring_;
    Clock clock_;
    QTimer frameTimer_;
    std::unique_ptr<GLString> infoTex_;
    std::unique_ptr<GLString> minTex_;
    std::unique_ptr<GLString> maxTex_;
    size_t infoGeneration_ = static_cast<size_t>(-1);
    double labelScale_ = 0;
    size_t drawnFrames_ = 0;
    bool contextOK_ = false;
};

class QRBLivePlotPanel : public QWidget {
public:
    using Clock = QRBLivePlotView::Clock;

    // The clock defaults to a monotonic one, in seconds.
    explicit QRBLivePlotPanel(QWidget* parent = nullptr, Clock clock = {});
    ~QRBLivePlotPanel() override;

    // Whether this machine can make an OpenGL context (asked once), unless the text form is
    // forced (tests, or QUORBITAL_NO_OPENGL set in the environment).
    static bool openGLAvailable();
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

    QRBLivePlotRing ring_;
    Clock clock_;
    QPointer<QRBLivePlotView> glView_;
    QLabel* textView_ = nullptr;
    QTimer textTimer_;
};

#pragma once
// The live plot in a window: a small floating window that plots one action's output values over
// the last ten seconds. While it plots an action it is that action's logger, so every value the
// action's firing produces reaches it; it is archived with the action ("QRBLivePlotFrame", the
// window's frame), so open plots come back with the document.
//
// Leaving the action's mapping hides the window and keeps the plot with its action, so that the
// plot is there again when the mapping comes back; closing the window (by the user, by the main
// window's plot command, or when the action goes away) detaches it from the action for good.
//
// Main thread only.

#include "core/monitor/QRBLivePlotController.h"
#include "foundation/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;

class QRBLivePlotPanel;
class QRBLivePlotWindowController;

// What a plot asks of the main window that opened it.
class QRBLivePlotParent {
public:
    virtual ~QRBLivePlotParent() = default;
    // Up arrow (direction 0) or down arrow (1) in the plot: the previous or next plottable row.
    virtual void livePlotControllerWantsAdjacentSelection(QRBLivePlotWindowController& plot, int direction) = 0;
    // The plot's window became the active one: its action is selected.
    virtual void livePlotControllerDidBecomeKey(QRBLivePlotWindowController& plot) = 0;
    // Whether windows stay on top, and the sender of its changes ("QRBWindowLevelChanged").
    virtual bool keepsWindowsOnTop() const = 0;
    virtual foundation::NotificationObject windowLevelSender() const = 0;
    // The window the plot belongs to: a first plot opens beside it, and its document commands
    // (Save, Quit) have their keys in the plot too. None by default.
    virtual QWidget* parentWindow() const { return nullptr; }
    virtual std::vector<QAction*> documentActions() const { return {}; }
};

// The plot's window: keys and activation go to its controller.
class QRBLivePlotWindow : public QWidget {
public:
    explicit QRBLivePlotWindow(QRBLivePlotWindowController& controller);
    QRBLivePlotPanel* panel() const { return panel_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRBLivePlotWindowController& controller_;
    QRBLivePlotPanel* panel_;
};

class QRBLivePlotWindowController : public QRBLivePlotController {
    FND_ARCHIVED_CLASS("QRBLivePlotController", QRBLivePlotController)

public:
    static constexpr const char* kFrameAutosaveKey = "NSWindow Frame LivePlot";
    static constexpr int kDefaultWidth = 260;
    static constexpr int kDefaultHeight = 120;

    QRBLivePlotWindowController();
    ~QRBLivePlotWindowController() override;

    // ---- QRBLivePlotController
    void logDoubleValue(double value) override;
    void setAction(const std::shared_ptr<QRBAction>& action) override;
    std::shared_ptr<QRBAction> action() const override { return action_.lock(); }
    void start() override;
    void stop() override;
    void close() override;
    QRBLivePlotControllerPtr copy() const override;

    // ---- the window
    QRBLivePlotParent* parentController() const { return parent_; }
    // Follows the parent's "keep windows on top" from now on.
    void setParentController(QRBLivePlotParent* parent);
    // Shows the window (the first time at its saved frame).
    void showWindow(bool animate);
    QRBLivePlotWindow* window();
    bool isWindowVisible() const;
    // While the windows are not kept on top, the plot goes away while another application is
    // active and comes back with this one.
    bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
    void applicationStateChanged(bool active);
    // What closing the window does: the frame is remembered, the action let go.
    void windowWillClose();
    void keyDown(int key);
    void windowDidBecomeKey();

    const std::optional<std::string>& savedStringFrame() const { return savedStringFrame_; }
    void setSavedStringFrame(std::optional<std::string> frame) { savedStringFrame_ = std::move(frame); }
    // "x y w h" of the window; the saved frame while it has none.
    std::optional<std::string> frameString() const;
    // A frame from a saved string; none for a string that is not one (it comes from files).
    static std::optional<QRect> frameFromString(const std::string& text);

    // "QRBLivePlotFrame": the window's frame.
    void encodeWithCoder(foundation::KeyedArchiver& coder) const override;
    void initWithCoder(foundation::KeyedUnarchiver& coder) override;

    // Where a plot without a frame of its own opens: beside `parent` (a frame in global
    // coordinates) on the right, or inside its right edge where the screen `available` ends.
    static QRect frameBeside(const QRect& parent, const QRect& available, QSize size);
    // Where a plot of `frame` goes so that its top left corner is not on (or within a few pixels
    // of) one of `taken`: moved down and to the right a step at a time, back to the top left of
    // `available` where it would leave it.
    static QPoint clearOf(const std::vector<QPoint>& taken, const QRect& frame, const QRect& available);

private:
    void applyWindowLevel(bool keepOnTop);
    void adoptParentActions();

    // Held weakly: the action owns its logger.
    std::weak_ptr<QRBAction> action_;
    QRBLivePlotParent* parent_ = nullptr;
    QPointer<QRBLivePlotWindow> window_;
    std::optional<std::string> savedStringFrame_;
    foundation::ObserverToken levelObserver_;
    bool hidesOnDeactivate_ = true;
    // Hidden because another application became active (shown again when this one is).
    bool hiddenByDeactivation_ = false;
    // The plot opens beside its parent's window the first time it is shown (no frame was saved).
    bool placeBesideParent_ = false;
    // Until its first showing: a plot placed where another one already stands moves down and to
    // the right, so that two opened at once are both seen.
    bool placeClearOfOthers_ = false;
    std::vector<QPointer<QAction>> adoptedActions_;
    std::unique_ptr<QObject> guard_;
    bool closing_ = false;
};

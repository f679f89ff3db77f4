#pragma once
// The document's main window: the toolbar (routing toggle and port field), the outline of the
// current mapping on two pages (routings, scalings) with, while the mapping is empty, the view that
// says how to fill it over them and, when shown, the filter bar above them; below, in a split
// view, the message monitor pane (collapsed while the monitor is hidden); and the status line. Its controller (MainWindowController) fills and
// drives it; without one it is an empty frame.

#include "ui/kit/AGNSSplitViewDelegate.h"
#include "ui/main/QRBStatusBarController.h"

#include <QLabel>
#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QLineEdit;
class QMenu;
class QTabWidget;
class AGNSSplitView;
class QRBMessageListView;
class QRBContextsOutlineView;
class QRBStatusBarWidget;

class QRBDocumentWindow : public QMainWindow {
public:
    // The least height of the outline and of the monitor while it shows.
    static constexpr double kMonitorSplitMinSize = 120.0;
    // How long the status line shows why a paste into a text field brought nothing.
    static constexpr double kPasteNoticeSeconds = 5.0;
    static constexpr const char* kNoMessageText =
        "No message received yet.\nThe addresses sent to this document's port are listed here.";

    explicit QRBDocumentWindow(QWidget* parent = nullptr);
    ~QRBDocumentWindow() override;

    QRBStatusBarController& statusBarController() { return *statusBar_; }
    QRBStatusBarWidget* statusBarWidget() const { return statusWidget_; }

    // The two pages: the routings outline first, the scalings outline last.
    QTabWidget* tabView() const { return tabView_; }
    QRBContextsOutlineView* outlineView() const { return outlineView_; }
    QRBContextsOutlineView* scalingsView() const { return scalingsView_; }
    // Faded in over the pages while the mapping is empty (what was last asked; the fade-out ends
    // a moment later).
    void setNoMessageViewVisible(bool visible);
    bool isNoMessageViewVisible() const;
    QWidget* noMessageView() const { return noMessageView_; }

    // The outline area (pages, no-message view, filter bar) and the split view that holds it over
    // the monitor pane.
    QRBMessageListView* messageListView() const { return messageListView_; }
    AGNSSplitView* monitorSplitView() const { return monitorSplitView_; }
    AGNSSplitViewDelegate& monitorSplitViewDelegate() { return monitorSplitViewDelegate_; }
    // Subview 1 of the split view: the monitor's view goes in here.
    QWidget* messageMonitorView() const { return messageMonitorView_; }

    QAction* toggleRoutingAction() const { return toggleRouting_; }
    QLineEdit* portField() const { return portField_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* editMenu() const { return editMenu_; }
    QMenu* viewMenu() const { return viewMenu_; }
    QAction* newAction() const { return new_; }
    QAction* openAction() const { return open_; }
    QAction* saveAction() const { return save_; }
    QAction* saveAsAction() const { return saveAs_; }
    QAction* closeAction() const { return close_; }
    QAction* quitAction() const { return quit_; }

    // Asked when the window is about to close (its close button, Close): false keeps it open.
    std::function<bool()> shouldClose;
    // Told when the window becomes the active one.
    std::function<void()> becameActive;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<QRBStatusBarController> statusBar_;
    QRBStatusBarWidget* statusWidget_ = nullptr;
    QTabWidget* tabView_ = nullptr;
    QLabel* noMessageView_ = nullptr;
    QRBMessageListView* messageListView_ = nullptr;
    AGNSSplitView* monitorSplitView_ = nullptr;
    AGNSSplitViewDelegate monitorSplitViewDelegate_;
    QWidget* messageMonitorView_ = nullptr;
    QRBContextsOutlineView* outlineView_ = nullptr;
    QRBContextsOutlineView* scalingsView_ = nullptr;
    QAction* toggleRouting_ = nullptr;
    QLineEdit* portField_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QAction* new_ = nullptr;
    QAction* open_ = nullptr;
    QAction* save_ = nullptr;
    QAction* saveAs_ = nullptr;
    QAction* close_ = nullptr;
    QAction* quit_ = nullptr;
};

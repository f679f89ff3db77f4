#pragma once
// The document's main window: the toolbar (routing toggle and port field), the outline of the
// current mapping on two pages (routings, scalings) or, while the mapping is empty, the view that
// says how to fill it, and the status line. Its controller (MainWindowController) fills and
// drives it; without one it is an empty frame.

#include "ui/main/QRBStatusBarController.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QTabWidget;
class QRBContextsOutlineView;
class QRBStatusBarWidget;

class QRBDocumentWindow : public QMainWindow {
public:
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
    // Shown instead of the pages while the mapping is empty.
    void setNoMessageViewVisible(bool visible);
    bool isNoMessageViewVisible() const;

    QAction* toggleRoutingAction() const { return toggleRouting_; }
    QLineEdit* portField() const { return portField_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* editMenu() const { return editMenu_; }
    QAction* newAction() const { return new_; }
    QAction* openAction() const { return open_; }
    QAction* saveAction() const { return save_; }
    QAction* saveAsAction() const { return saveAs_; }
    QAction* closeAction() const { return close_; }
    QAction* quitAction() const { return quit_; }

    // Asked when the window is about to close (its close button, Close): false keeps it open.
    std::function<bool()> shouldClose;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<QRBStatusBarController> statusBar_;
    QRBStatusBarWidget* statusWidget_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QTabWidget* tabView_ = nullptr;
    QLabel* noMessageView_ = nullptr;
    QRBContextsOutlineView* outlineView_ = nullptr;
    QRBContextsOutlineView* scalingsView_ = nullptr;
    QAction* toggleRouting_ = nullptr;
    QLineEdit* portField_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QAction* new_ = nullptr;
    QAction* open_ = nullptr;
    QAction* save_ = nullptr;
    QAction* saveAs_ = nullptr;
    QAction* close_ = nullptr;
    QAction* quit_ = nullptr;
};

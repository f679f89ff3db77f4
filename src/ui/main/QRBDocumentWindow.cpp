#include "ui/main/QRBDocumentWindow.h"

#include "document/QRBDocument.h"
#include "ui/app/QRBNotesWindow.h"
#include "ui/kit/AGNSSplitView.h"
#include "ui/kit/Clipboard.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBMessageListView.h"
#include "ui/main/QRBStatusBarWidget.h"
#include "ui/parameters/QRBParametersController.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

QRBDocumentWindow::QRBDocumentWindow(QWidget* parent)
    : QMainWindow(parent), statusBar_(std::make_unique<QRBStatusBarController>()) {
    setObjectName("documentWindow");
    setWindowTitle(tr("Untitled"));
    // A paste into one of the window's text fields, or a drop from another program, that brought
    // nothing says why in the window's status line, as the outline's Paste does: the log alone is
    // not where the person looks. The parameters window and the notes have no status line of their
    // own: what their fields and tables say goes to the status line of their document's window.
    if (ui::Clipboard* clipboard = ui::Clipboard::shared())
        clipboard->setProblemShower([](QWidget* field, const std::string& problem) {
            QRBStatusBarController* status = nullptr;
            if (auto* window = dynamic_cast<QRBDocumentWindow*>(field->window()))
                status = &window->statusBarController();
            else if (auto* panel = dynamic_cast<QRBParametersPanel*>(field->window()); panel && panel->controller())
                status = panel->controller()->statusBarController();
            else if (auto* notes = dynamic_cast<QRBNotesWindow*>(field->window()))
                if (auto main = std::dynamic_pointer_cast<MainWindowController>(notes->document().mainController());
                    main && main->window())
                    status = &main->window()->statusBarController();
            if (status) status->displayNotice(problem, kPasteNoticeSeconds);
        });

    fileMenu_ = menuBar()->addMenu(tr("&File"));
    new_ = fileMenu_->addAction(tr("&New"));
    new_->setShortcut(QKeySequence::New);
    open_ = fileMenu_->addAction(tr("&Open\u2026"));
    open_->setShortcut(QKeySequence::Open);
    fileMenu_->addSeparator();
    save_ = fileMenu_->addAction(tr("&Save"));
    save_->setShortcut(QKeySequence::Save);
    saveAs_ = fileMenu_->addAction(tr("Save &As\u2026"));
    saveAs_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    fileMenu_->addSeparator();
    close_ = fileMenu_->addAction(tr("&Close"));
    close_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    quit_ = fileMenu_->addAction(tr("&Quit"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::QuitRole);
    editMenu_ = menuBar()->addMenu(tr("&Edit"));
    viewMenu_ = menuBar()->addMenu(tr("&View"));
    viewMenu_->setObjectName("viewMenu");

    auto* toolbar = addToolBar(tr("Routing"));
    toolbar->setObjectName("routingToolbar");
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toggleRouting_ = toolbar->addAction(tr("Start"));
    toggleRouting_->setObjectName("toggleRouting");
    toolbar->addSeparator();
    auto* portLabel = new QLabel(tr(" OSC port "), toolbar);
    toolbar->addWidget(portLabel);
    portField_ = new QLineEdit(toolbar);
    portField_->setObjectName("oscInputPort");
    portField_->setMaxLength(5);
    portField_->setFixedWidth(portField_->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
    portField_->setAlignment(Qt::AlignRight);
    toolbar->addWidget(portField_);

    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    monitorSplitView_ = new AGNSSplitView(Qt::Vertical, content);
    monitorSplitView_->setObjectName("monitorSplitView");
    messageListView_ = new QRBMessageListView(monitorSplitView_);
    tabView_ = new QTabWidget(messageListView_);
    tabView_->setObjectName("tabView");
    tabView_->setDocumentMode(true);
    outlineView_ = new QRBContextsOutlineView(tabView_);
    outlineView_->setObjectName("outlineView");
    scalingsView_ = new QRBContextsOutlineView(tabView_);
    scalingsView_->setObjectName("scalingsView");
    tabView_->addTab(outlineView_, tr("Routings"));
    tabView_->addTab(scalingsView_, tr("Scalings"));
    noMessageView_ = new QLabel(tr(kNoMessageText), messageListView_);
    noMessageView_->setObjectName("noMessageView");
    noMessageView_->setAlignment(Qt::AlignCenter);
    noMessageView_->setWordWrap(true);
    // White at three quarters over the (empty) outline: its header stays faintly visible.
    noMessageView_->setAttribute(Qt::WA_TranslucentBackground, false);
    noMessageView_->setStyleSheet(
        QStringLiteral("QLabel#noMessageView { background: rgba(255, 255, 255, 191); "
                       "color: #6a6a6a; font-size: 13pt; }"));
    messageListView_->setPages(tabView_, noMessageView_);
    messageMonitorView_ = new QWidget(monitorSplitView_);
    messageMonitorView_->setObjectName("messageMonitorPane");
    auto* monitorLayout = new QVBoxLayout(messageMonitorView_);
    monitorLayout->setContentsMargins(0, 0, 0, 0);
    monitorLayout->setSpacing(0);
    monitorSplitView_->addWidget(messageListView_);
    monitorSplitView_->addWidget(messageMonitorView_);
    // The splitter gives way to the delegate's limits, not to the subviews' own minimum sizes.
    messageListView_->setMinimumHeight(1);
    messageMonitorView_->setMinimumHeight(1);
    monitorSplitView_->setDividerThickness(0);
    // The monitor's own header marks the edge; a grip would sit over the outline (and, with the
    // monitor hidden, over nothing at all).
    monitorSplitView_->setDrawsDividerHandle(false);
    monitorSplitView_->setStretchFactor(0, 1);
    monitorSplitView_->setStretchFactor(1, 0);
    monitorSplitView_->setSizes({1, 0});
    // The outline takes every change of the window's height first, then the monitor; both keep
    // 120 points; only the monitor collapses.
    monitorSplitViewDelegate_.setSplitView(monitorSplitView_);
    monitorSplitViewDelegate_.setResizingStyle(AGNSSplitViewDelegate::kPriority);
    monitorSplitViewDelegate_.setPriorityIndexes({0, 1});
    monitorSplitViewDelegate_.setMinSize(kMonitorSplitMinSize, 0);
    monitorSplitViewDelegate_.setMinSize(kMonitorSplitMinSize, 1);
    monitorSplitViewDelegate_.setCanCollapse(true, 1);
    monitorSplitView_->setSplitViewDelegate(&monitorSplitViewDelegate_);
    layout->addWidget(monitorSplitView_, 1);
    statusWidget_ = new QRBStatusBarWidget(*statusBar_, content);
    layout->addWidget(statusWidget_);
    setCentralWidget(content);
    resize(720, 440);
}

QRBDocumentWindow::~QRBDocumentWindow() {
    // The widget goes with its parent before the controller it draws for.
    delete takeCentralWidget();
}

void QRBDocumentWindow::setNoMessageViewVisible(bool visible) { messageListView_->setNoMessageViewVisible(visible); }

bool QRBDocumentWindow::isNoMessageViewVisible() const { return messageListView_->isNoMessageViewVisible(); }

void QRBDocumentWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && becameActive) becameActive();
}

void QRBDocumentWindow::closeEvent(QCloseEvent* event) {
    if (shouldClose && !shouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

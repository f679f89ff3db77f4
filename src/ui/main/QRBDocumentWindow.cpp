#include "ui/main/QRBDocumentWindow.h"

#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBStatusBarWidget.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

QRBDocumentWindow::QRBDocumentWindow(QWidget* parent)
    : QMainWindow(parent), statusBar_(std::make_unique<QRBStatusBarController>()) {
    setObjectName("documentWindow");
    setWindowTitle(tr("Untitled"));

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
    pages_ = new QStackedWidget(content);
    tabView_ = new QTabWidget(pages_);
    tabView_->setObjectName("tabView");
    tabView_->setDocumentMode(true);
    outlineView_ = new QRBContextsOutlineView(tabView_);
    outlineView_->setObjectName("outlineView");
    scalingsView_ = new QRBContextsOutlineView(tabView_);
    scalingsView_->setObjectName("scalingsView");
    tabView_->addTab(outlineView_, tr("Routings"));
    tabView_->addTab(scalingsView_, tr("Scalings"));
    noMessageView_ = new QLabel(tr(kNoMessageText), pages_);
    noMessageView_->setObjectName("noMessageView");
    noMessageView_->setAlignment(Qt::AlignCenter);
    noMessageView_->setAutoFillBackground(true);
    noMessageView_->setBackgroundRole(QPalette::Base);
    noMessageView_->setForegroundRole(QPalette::PlaceholderText);
    pages_->addWidget(tabView_);
    pages_->addWidget(noMessageView_);
    layout->addWidget(pages_, 1);
    statusWidget_ = new QRBStatusBarWidget(*statusBar_, content);
    layout->addWidget(statusWidget_);
    setCentralWidget(content);
    resize(720, 440);
}

QRBDocumentWindow::~QRBDocumentWindow() {
    // The widget goes with its parent before the controller it draws for.
    delete takeCentralWidget();
}

void QRBDocumentWindow::setNoMessageViewVisible(bool visible) {
    pages_->setCurrentWidget(visible ? static_cast<QWidget*>(noMessageView_) : tabView_);
}

bool QRBDocumentWindow::isNoMessageViewVisible() const { return pages_->currentWidget() == noMessageView_; }

void QRBDocumentWindow::closeEvent(QCloseEvent* event) {
    if (shouldClose && !shouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

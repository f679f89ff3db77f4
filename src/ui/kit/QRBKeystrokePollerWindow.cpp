#include "ui/kit/QRBKeystrokePollerWindow.h"

#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>

QRBKeystrokePollerWindow::QRBKeystrokePollerWindow(foundation::RunLoop* loop, QWidget* parent)
    : QWidget(parent, Qt::Window), poller_(loop) {
    setWindowTitle(kWindowTitle);
    auto* form = new QFormLayout(this);
    form->setContentsMargins(16, 14, 16, 14);
    auto makeField = [this](const char* name) {
        auto* field = new QLineEdit(this);
        field->setObjectName(name);
        field->setReadOnly(true);
        field->setFocusPolicy(Qt::NoFocus);
        field->setAlignment(Qt::AlignCenter);
        field->setMinimumWidth(140);
        QFont large = field->font();
        large.setPointSizeF(large.pointSizeF() * 1.6);
        field->setFont(large);
        return field;
    };
    keyCodeField_ = makeField("keyCodeField");
    keyCharField_ = makeField("keyCharField");
    form->addRow(kKeyCodeLabel, keyCodeField_);
    form->addRow(kKeyCharLabel, keyCharField_);
    poller_.setFieldsChangedHandler([this] { showFields(); });
    setFixedSize(sizeHint());
}

void QRBKeystrokePollerWindow::showFields() {
    keyCodeField_->setText(QString::fromStdString(poller_.keyCodeField()));
    keyCharField_->setText(QString::fromStdString(poller_.keyCharField()));
}

void QRBKeystrokePollerWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    poller_.showWindow();
}

void QRBKeystrokePollerWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Polls only while it can be seen.
    poller_.windowWillClose();
}

void QRBKeystrokePollerWindow::closeEvent(QCloseEvent* event) {
    poller_.windowWillClose();
    QWidget::closeEvent(event);
}

void QRBKeystrokePollerWindow::keyPressEvent(QKeyEvent* event) { event->accept(); }

bool QRBKeystrokePollerWindow::event(QEvent* event) {
    // Menu shortcuts and Tab are looked at, not performed.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

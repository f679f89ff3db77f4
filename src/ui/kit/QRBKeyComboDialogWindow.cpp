#include "ui/kit/QRBKeyComboDialogWindow.h"

#include "ui/kit/KeyComboTextWidth.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/QRBShortcutField.h"
#include "ui/kit/QRBValidatorMenu.h"
#include "ui/kit/ZZAlert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

QRBKeyComboDialogWindow::QRBKeyComboDialogWindow(ZZKeyComboDialog& dialog, QWidget* parent)
    : QDialog(parent), dialog_(dialog) {
    setWindowTitle(kWindowTitle);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);
    prompt_ = new QLabel(kPromptText, this);
    column->addWidget(prompt_);
    field_ = new QRBShortcutField(dialog_.keyComboText(), this);
    field_->setObjectName("keyComboText");
    QFont large = field_->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    field_->setFont(large);
    // Wide enough for the longest combination, with the field's frame and margins.
    field_->setMinimumWidth(std::max(220, ui::widestKeyComboTextWidth(QFontMetrics(large)) + 24));
    column->addWidget(field_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    done_ = new QPushButton(kDoneTitle, this);
    // Clicked only: Return and Escape are key combinations here, and the field keeps the focus.
    done_->setAutoDefault(false);
    done_->setDefault(false);
    done_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(done_);
    column->addLayout(row);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(sizeHint());
}

void QRBKeyComboDialogWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    field_->setFocus(Qt::OtherFocusReason);
}

detail::KeyCombo runKeyComboDialog(ZZKeyComboDialog& dialog, QWidget* parent) {
    QRBKeyComboDialogWindow window(dialog, parent);
    // The menus of the window it is opened from are the application's menus here.
    if (SRValidator* validator = dialog.validator(); validator && parent)
        if (auto* main = qobject_cast<QMainWindow*>(parent->window()))
            validator->setMainMenu(QRBValidatorMenuFromActions(main->menuBar()->actions()));
    dialog.setErrorPresenter([&window](const SRError& error) {
        ZZAlert alert(&window);
        alert.setAlertStyle(ZZAlert::Style::Warning);
        alert.setMessageText(error.localizedDescription);
        alert.setInformativeText(error.localizedRecoverySuggestion);
        alert.setEscapeButton(alert.addButtonWithTitle(QRBKeyComboDialogWindow::kAlertButtonTitle));
        alert.runModal();
        window.keyComboText()->setFocus(Qt::OtherFocusReason);
    });
    dialog.showWindow();
    window.keyComboText()->refresh();
    ui::ModalPresenter::current().runModal(window);
    // The presenter is gone with the window.
    dialog.setErrorPresenter(nullptr);
    dialog.windowWillClose();
    return dialog.keyCombo();
}

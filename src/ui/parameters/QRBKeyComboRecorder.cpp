#include "ui/parameters/QRBKeyComboRecorder.h"

#include "controllers/QRBVirtualKeyCodes.h"
#include "controllers/SRKeyCodeTransformer.h"
#include "controllers/SRValidator.h"
#include "controllers/ZZKeyComboDialog.h"
#include "ui/kit/ModalPresenter.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QRBKeyComboRecorder* installed = nullptr;

constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kControl = 0x40000;
constexpr uint64_t kOption = 0x80000;
constexpr uint64_t kCommand = 0x100000;

bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}

}  // namespace

QRBKeyComboRecorder& QRBKeyComboRecorder::current() {
    static QRBDialogKeyComboRecorder plain;
    return installed ? *installed : plain;
}

void QRBKeyComboRecorder::install(QRBKeyComboRecorder* recorder) { installed = recorder; }

// ---- the plain window --------------------------------------------------------------------------

QRBKeyComboRecordingWindow::QRBKeyComboRecordingWindow(ZZKeyComboDialog& dialog, QWidget* parent)
    : QDialog(parent), dialog_(dialog) {
    setObjectName("keyComboRecordingWindow");
    setWindowTitle(tr(kTitle));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(tr(kPrompt), this);
    layout->addWidget(prompt);
    comboLabel_ = new QLabel(this);
    comboLabel_->setObjectName("keyComboLabel");
    comboLabel_->setAlignment(Qt::AlignCenter);
    comboLabel_->setMinimumSize(220, 44);
    comboLabel_->setFrameShape(QFrame::StyledPanel);
    QFont big = comboLabel_->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    comboLabel_->setFont(big);
    layout->addWidget(comboLabel_);
    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName("keyComboErrorLabel");
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet("color: #b00020;");
    layout->addWidget(errorLabel_);
    // A mouse-only Done: every key goes to the recording.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* done = buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
    done->setObjectName("doneButton");
    done->setFocusPolicy(Qt::NoFocus);
    done->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    dialog_.setErrorPresenter([this](const SRError& error) {
        errorLabel_->setText(
            QString::fromStdString(error.localizedDescription + "\n" + error.localizedRecoverySuggestion));
    });
    dialog_.showWindow();
    showCombo();
}

void QRBKeyComboRecordingWindow::showCombo() {
    const auto combo = dialog_.keyCombo();
    const std::string text =
        combo.code == ZZKeyComboDialog::kNoKeyCode ? std::string() : cocoaKeyComboString(combo.flags, combo.code);
    comboLabel_->setText(text.empty() ? tr(kNoCombo) : QString::fromStdString(text));
}

void QRBKeyComboRecordingWindow::record(uint16_t keyCode, uint64_t flags) {
    errorLabel_->clear();
    dialog_.keyComboText().keyDown(keyCode, flags, true);
    showCombo();
}

uint16_t QRBKeyComboRecordingWindow::virtualKeyCodeForXKeyCode(uint32_t xKeyCode, bool* found) {
    for (uint16_t code = 0; code < 128; ++code)
        if (xKeyCode != 0 && QRBXKeyCodeForVirtualKeyCode(code) == xKeyCode) {
            if (found) *found = true;
            return code;
        }
    if (found) *found = false;
    return 0;
}

uint64_t QRBKeyComboRecordingWindow::cocoaFlagsForModifiers(Qt::KeyboardModifiers modifiers) {
    uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier) flags |= kShift;
    if (modifiers & Qt::ControlModifier) flags |= kControl;
    if (modifiers & Qt::AltModifier) flags |= kOption;
    if (modifiers & Qt::MetaModifier) flags |= kCommand;
    return flags;
}

bool QRBKeyComboRecordingWindow::event(QEvent* event) {
    // Tab and Backtab would move the focus: they are keys like any other here.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QDialog::event(event);
}

void QRBKeyComboRecordingWindow::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (isModifierKey(event->key())) return;
    bool found = false;
    const uint16_t code = virtualKeyCodeForXKeyCode(event->nativeScanCode(), &found);
    if (!found) {
        errorLabel_->setText(tr("This key cannot be recorded."));
        return;
    }
    record(code, cocoaFlagsForModifiers(event->modifiers()));
}

void QRBDialogKeyComboRecorder::runKeyComboDialog(ZZKeyComboDialog& dialog, QWidget* parent) {
    QRBKeyComboRecordingWindow window(dialog, parent);
    ui::ModalPresenter::current().runModal(window);
    dialog.setErrorPresenter(nullptr);
    dialog.windowWillClose();
}

#include "ui/templates/QRBMIDITextSubstitutionController.h"

#include "foundation/Exception.h"
#include "ui/templates/QRBMIDISubstitutionView.h"
#include "ui/templates/QRBMIDITemplateController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

namespace ui {

QRBMIDITextSubstitutionController::QRBMIDITextSubstitutionController(const QRBMIDISubstitutionPtr& substitution,
                                                                     QRBMIDITemplateController* parentController)
    : QRBMIDISubstitutionController(kNib, requireClass<QRBMIDITextSubstitution>(substitution), parentController) {}

std::unique_ptr<QRBCollectionViewItem> QRBMIDITextSubstitutionController::copy() const {
    return std::make_unique<QRBMIDITextSubstitutionController>(substitution(), parentController());
}

void QRBMIDITextSubstitutionController::loadControls(QRBMIDISubstitutionView& view) {
    QGridLayout* grid = makeControlsGrid(view);
    addTitle(*grid, view, kTitle, 2);

    grid->addWidget(new QLabel("Bytes", &view), 1, 0);
    fromIndexButton_ = makeBytePopUp(&view);
    fromIndexButton_->chose = [this](int64_t tag) { changeFromIndex(tag); };
    toIndexButton_ = makeBytePopUp(&view);
    toIndexButton_->chose = [this](int64_t tag) { changeToIndex(tag); };
    QHBoxLayout* positions = makePositionRangeRow(view, fromIndexButton_, toIndexButton_);
    positions->addStretch(1);
    grid->addLayout(positions, 1, 1);
    grid->setColumnStretch(1, 1);
}

int64_t QRBMIDITextSubstitutionController::selectedByteIndexForButton(const QRBPopUpButton& button) const {
    auto s = textSubstitution();
    return &button == fromIndexButton_ ? s->templateBytesFromIndex() : s->templateBytesToIndex();
}

bool QRBMIDITextSubstitutionController::validateMenuItem(const QRBPopUpButton& button, int64_t tag) const {
    auto s = textSubstitution();
    if (&button == toIndexButton_) return s->validateTemplateBytesToIndex(tag);
    // A first byte after the last would leave the text no room at all.
    if (&button == fromIndexButton_) return tag <= s->templateBytesToIndex();
    return true;
}

void QRBMIDITextSubstitutionController::changeFromIndex(int64_t tag) {
    if (tag > textSubstitution()->templateBytesToIndex()) return refresh();
    perform(kSetFromPosition, [&] { textSubstitution()->setTemplateBytesFromIndex(tag); });
}

void QRBMIDITextSubstitutionController::changeToIndex(int64_t tag) {
    if (!textSubstitution()->validateTemplateBytesToIndex(tag)) return refresh();
    perform(kSetToPosition, [&] { textSubstitution()->setTemplateBytesToIndex(tag); });
}

}  // namespace ui

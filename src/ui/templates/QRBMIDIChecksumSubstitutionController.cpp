#include "ui/templates/QRBMIDIChecksumSubstitutionController.h"

#include "foundation/Exception.h"
#include "ui/templates/QRBMIDISubstitutionView.h"
#include "ui/templates/QRBMIDITemplateController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

namespace ui {

QRBMIDIChecksumSubstitutionController::QRBMIDIChecksumSubstitutionController(
    const QRBMIDISubstitutionPtr& substitution, QRBMIDITemplateController* parentController)
    : QRBMIDISubstitutionController(kNib, requireClass<QRBMIDIChecksumSubstitution>(substitution), parentController) {}

std::unique_ptr<QRBCollectionViewItem> QRBMIDIChecksumSubstitutionController::copy() const {
    return std::make_unique<QRBMIDIChecksumSubstitutionController>(substitution(), parentController());
}

void QRBMIDIChecksumSubstitutionController::loadControls(QRBMIDISubstitutionView& view) {
    QGridLayout* grid = makeControlsGrid(view);
    addTitle(*grid, view, "Checksum", 2);

    grid->addWidget(new QLabel("Method", &view), 1, 0);
    kindButton_ = new QRBPopUpButton(&view);
    kindButton_->addItem("7-bit Sum", QRBMIDIChecksumSubstitution::Sum);
    kindButton_->addItem("7-bit Negated Sum", QRBMIDIChecksumSubstitution::NegatedSum);
    kindButton_->addItem("7-bit Exclusive Or", QRBMIDIChecksumSubstitution::Xor);
    kindButton_->chose = [this](int64_t tag) { changeKind(tag); };
    grid->addWidget(kindButton_, 1, 1, Qt::AlignLeft);

    grid->addWidget(new QLabel("Bytes", &view), 2, 0);
    fromIndexButton_ = makeBytePopUp(&view);
    fromIndexButton_->chose = [this](int64_t tag) { changeFromIndex(tag); };
    toIndexButton_ = makeBytePopUp(&view);
    toIndexButton_->chose = [this](int64_t tag) { changeToIndex(tag); };
    byteButton_ = makeBytePopUp(&view);
    byteButton_->chose = [this](int64_t tag) { changeByte(tag); };
    QHBoxLayout* positions = makePositionRangeRow(view, fromIndexButton_, toIndexButton_);
    positions->addWidget(new QLabel("into byte", &view));
    positions->addWidget(byteButton_);
    positions->addStretch(1);
    grid->addLayout(positions, 2, 1);
    grid->setColumnStretch(1, 1);
}

int64_t QRBMIDIChecksumSubstitutionController::selectedByteIndexForButton(const QRBPopUpButton& button) const {
    auto s = checksumSubstitution();
    if (&button == fromIndexButton_) return s->checkFromIndex();
    if (&button == toIndexButton_) return s->checkToIndex();
    return s->templateByteIndex();
}

void QRBMIDIChecksumSubstitutionController::updateControls() {
    kindButton_->selectItemWithTag(checksumSubstitution()->type());
}

void QRBMIDIChecksumSubstitutionController::reportSubstitutionConflict() {
    updateByteButton(*byteButton_, checksumSubstitution()->templateByteIndex());
}

bool QRBMIDIChecksumSubstitutionController::validateMenuItem(const QRBPopUpButton& button, int64_t tag) const {
    auto s = checksumSubstitution();
    if (&button == toIndexButton_) return s->validateToIndex(tag);
    // A start after the end would check no byte at all.
    if (&button == fromIndexButton_) return s->validateFromIndex(tag);
    if (&button == byteButton_) return s->validateBytePosition(tag);
    return true;
}

void QRBMIDIChecksumSubstitutionController::changeKind(int64_t tag) {
    perform(kChooseChecksumMethod, [&] { checksumSubstitution()->setType(tag); });
}

void QRBMIDIChecksumSubstitutionController::changeFromIndex(int64_t tag) {
    if (!checksumSubstitution()->validateFromIndex(tag)) return refresh();
    perform(kSetFromPosition, [&] { checksumSubstitution()->setCheckFromIndex(tag); });
}

void QRBMIDIChecksumSubstitutionController::changeToIndex(int64_t tag) {
    if (!checksumSubstitution()->validateToIndex(tag)) return refresh();
    perform(kSetToPosition, [&] { checksumSubstitution()->setCheckToIndex(tag); });
}

void QRBMIDIChecksumSubstitutionController::changeByte(int64_t tag) {
    if (!checksumSubstitution()->validateBytePosition(tag)) return refresh();
    perform(kSetDestinationByte, [&] { checksumSubstitution()->setTemplateByteIndex(tag); });
}

}  // namespace ui

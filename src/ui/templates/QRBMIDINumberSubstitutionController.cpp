#include "ui/templates/QRBMIDINumberSubstitutionController.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "ui/templates/QRBBitRangeSelectorView.h"
#include "ui/templates/QRBMIDISubstitutionView.h"
#include "ui/templates/QRBMIDITemplateController.h"

#include <QGridLayout>
#include <QLabel>

namespace ui {

namespace {

const std::string& nibFor(const QRBMIDISubstitutionPtr& substitution) {
    static const std::string number = QRBMIDINumberSubstitutionController::kNumberNib;
    static const std::string channel = QRBMIDINumberSubstitutionController::kChannelNib;
    auto byte = std::dynamic_pointer_cast<QRBMIDIByteSubstitution>(substitution);
    if (substitution && !byte) FND_INTERNAL_ERROR(QRBMIDISubstitutionController::kWrongClass);
    return byte && byte->type() == QRBMIDIByteSubstitution::Channel ? channel : number;
}

}  // namespace

QRBMIDINumberSubstitutionController::QRBMIDINumberSubstitutionController(const QRBMIDISubstitutionPtr& substitution,
                                                                         QRBMIDITemplateController* parentController)
    : QRBMIDISubstitutionController(nibFor(substitution), substitution, parentController) {}

std::unique_ptr<QRBCollectionViewItem> QRBMIDINumberSubstitutionController::copy() const {
    return std::make_unique<QRBMIDINumberSubstitutionController>(substitution(), parentController());
}

QString QRBMIDINumberSubstitutionController::describeDataRange(const QRBMIDIByteSubstitution& s) {
    const long precision = static_cast<long>(s.precision());
    return QString::fromStdString(foundation::format(kRangeFormat, static_cast<long>(s.dataMin()),
                                                     static_cast<long>(s.dataMax()), precision,
                                                     precision >= 2 ? "s" : ""));
}

void QRBMIDINumberSubstitutionController::loadControls(QRBMIDISubstitutionView& view) {
    auto s = valueSubstitution();
    const bool channel = s->type() == QRBMIDIByteSubstitution::Channel;
    QGridLayout* grid = makeControlsGrid(view);
    titleField_ = addTitle(*grid, view, channel ? kChannelTitle : kNumberTitle, 4);

    grid->addWidget(new QLabel("Byte", &view), 1, 0);
    byteButton_ = makeBytePopUp(&view);
    byteButton_->chose = [this](int64_t tag) { changeByte(tag); };
    grid->addWidget(byteButton_, 1, 1, Qt::AlignLeft);
    rangeField_ = new QLabel(&view);
    // Secondary to the controls: what the value bits are taken from.
    rangeField_->setStyleSheet("color: #6e6e6e;");
    grid->addWidget(rangeField_, 1, 2, 1, 2, Qt::AlignLeft);

    grid->addWidget(new QLabel(channel ? "Channel bits" : "Value bits", &view), 2, 0);
    sliceSelector_ = new QRBBitRangeSelectorView(&view);
    // At most a byte of the value at a time; a channel always goes whole.
    sliceSelector_->selector().setMaxSelectionBitCount(8);
    sliceSelector_->selector().setPreserveLength(channel);
    grid->addWidget(sliceSelector_, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);

    grid->addWidget(new QLabel("into bits", &view), 2, 2);
    positionSelector_ = new QRBBitRangeSelectorView(&view);
    positionSelector_->setBitCount(8);
    // The user moves the slice inside the byte, never changes its width here.
    positionSelector_->selector().setPreserveLength(true);
    grid->addWidget(positionSelector_, 2, 3, Qt::AlignLeft | Qt::AlignVCenter);
    grid->setColumnStretch(3, 1);

    sliceSelector_->selector().setUndoManager(undoManager());
    sliceSelector_->selector().setAction([this](QRBBitRangeSelector& selector) { selectSlice(selector.range()); });
    positionSelector_->selector().setUndoManager(undoManager());
    positionSelector_->selector().setAction(
        [this](QRBBitRangeSelector& selector) { selectTemplateByteBitOffset(selector.range().location); });
}

int64_t QRBMIDINumberSubstitutionController::selectedByteIndexForButton(const QRBPopUpButton&) const {
    return valueSubstitution()->templateByteIndex();
}

void QRBMIDINumberSubstitutionController::updateControls() {
    auto s = valueSubstitution();
    rangeField_->setText(describeDataRange(*s));
    sliceSelector_->setBitCount(unsigned(std::clamp<int64_t>(s->precision(), 1, 64)));
    sliceSelector_->setRange(s->slice());
    positionSelector_->setRange({s->templateByteBitOffset(), s->slice().length});
    positionSelector_->setErrorBits(s->conflictingSubstitutedBits());
}

void QRBMIDINumberSubstitutionController::reportSubstitutionConflict() {
    auto s = valueSubstitution();
    updateByteButton(*byteButton_, s->templateByteIndex());
    positionSelector_->setErrorBits(s->conflictingSubstitutedBits());
}

void QRBMIDINumberSubstitutionController::changeByte(int64_t tag) {
    perform(kSetDestinationByte, [&] { valueSubstitution()->setTemplateByteIndex(tag); });
}

void QRBMIDINumberSubstitutionController::selectSlice(QRBMIDIRange slice) {
    perform(kSelectSlice, [&] { valueSubstitution()->setSlice(slice); });
}

void QRBMIDINumberSubstitutionController::selectTemplateByteBitOffset(int64_t offset) {
    perform(kSetSlicePosition, [&] { valueSubstitution()->setTemplateByteBitOffset(offset); });
}

}  // namespace ui

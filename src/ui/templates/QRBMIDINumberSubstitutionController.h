#pragma once
// The row of a channel or number substitution: the destination byte, which bits of the value go
// there (a slice of at most 8 of the value's bits; a channel always takes its 4) and where in the
// byte they land, with the value range the bits come from.
//
// Main thread only.

#include "ui/templates/QRBMIDISubstitutionController.h"

class QLabel;

namespace ui {

class QRBBitRangeSelectorView;

class QRBMIDINumberSubstitutionController : public QRBMIDISubstitutionController {
public:
    static constexpr const char* kNumberNib = "QRBMIDINumberSubstitution";
    static constexpr const char* kChannelNib = "QRBMIDIChannelSubstitution";
    static constexpr const char* kNumberTitle = "Substitute Number Value";
    static constexpr const char* kChannelTitle = "Substitute Output Channel";
    static constexpr const char* kRangeFormat = "range: %li - %li (%li bit%s)";
    static constexpr const char* kSelectSlice = "Select Slice";
    static constexpr const char* kSetSlicePosition = "Set Slice Position";

    // The substitution must be a byte substitution (a programming error otherwise).
    QRBMIDINumberSubstitutionController(const QRBMIDISubstitutionPtr& substitution,
                                        QRBMIDITemplateController* parentController);

    std::shared_ptr<QRBMIDIByteSubstitution> valueSubstitution() const {
        return std::dynamic_pointer_cast<QRBMIDIByteSubstitution>(substitution());
    }
    std::unique_ptr<QRBCollectionViewItem> copy() const override;

    // "range: 0 - 127 (7 bits)".
    static QString describeDataRange(const QRBMIDIByteSubstitution& substitution);

    // ---- commands
    void changeByte(int64_t tag);
    void selectSlice(QRBMIDIRange slice);
    void selectTemplateByteBitOffset(int64_t offset);

    void reportSubstitutionConflict() override;

    QRBPopUpButton* byteButton() const { return byteButton_; }
    QRBBitRangeSelectorView* sliceSelector() const { return sliceSelector_; }
    QRBBitRangeSelectorView* positionSelector() const { return positionSelector_; }
    QLabel* titleField() const { return titleField_; }
    QLabel* rangeField() const { return rangeField_; }

protected:
    void loadControls(QRBMIDISubstitutionView& view) override;
    void updateControls() override;
    std::vector<QRBPopUpButton*> bytePopUps() const override { return {byteButton_}; }
    int64_t selectedByteIndexForButton(const QRBPopUpButton&) const override;

private:
    QRBPopUpButton* byteButton_ = nullptr;
    QRBBitRangeSelectorView* sliceSelector_ = nullptr;
    QRBBitRangeSelectorView* positionSelector_ = nullptr;
    QLabel* titleField_ = nullptr;
    QLabel* rangeField_ = nullptr;
};

}  // namespace ui

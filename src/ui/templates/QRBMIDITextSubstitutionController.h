#pragma once
// The row of a text substitution: the first and last template bytes the text is written over.
//
// Main thread only.

#include "ui/templates/QRBMIDISubstitutionController.h"

namespace ui {

class QRBMIDITextSubstitutionController : public QRBMIDISubstitutionController {
public:
    static constexpr const char* kNib = "QRBMIDITextSubstitution";
    static constexpr const char* kTitle = "Substitute String Value";

    QRBMIDITextSubstitutionController(const QRBMIDISubstitutionPtr& substitution,
                                      QRBMIDITemplateController* parentController);

    std::shared_ptr<QRBMIDITextSubstitution> textSubstitution() const {
        return std::dynamic_pointer_cast<QRBMIDITextSubstitution>(substitution());
    }
    std::unique_ptr<QRBCollectionViewItem> copy() const override;

    // ---- commands
    void changeFromIndex(int64_t tag);
    void changeToIndex(int64_t tag);

    // Text rows show no conflict of their own beyond the red destination.
    void reportSubstitutionConflict() override {}
    bool validateMenuItem(const QRBPopUpButton& button, int64_t tag) const override;

    QRBPopUpButton* fromIndexButton() const { return fromIndexButton_; }
    QRBPopUpButton* toIndexButton() const { return toIndexButton_; }

protected:
    void loadControls(QRBMIDISubstitutionView& view) override;
    void updateControls() override {}
    std::vector<QRBPopUpButton*> bytePopUps() const override { return {fromIndexButton_, toIndexButton_}; }
    int64_t selectedByteIndexForButton(const QRBPopUpButton& button) const override;

private:
    QRBPopUpButton* fromIndexButton_ = nullptr;
    QRBPopUpButton* toIndexButton_ = nullptr;
};

}  // namespace ui

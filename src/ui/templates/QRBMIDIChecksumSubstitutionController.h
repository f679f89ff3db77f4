#pragma once
// The row of a checksum substitution: the checksum method, the bytes it checks and the byte it is
// written to. Positions that would put the checksum inside the bytes it checks, or end the checked
// bytes before they start, are not offered.
//
// Main thread only.

#include "ui/templates/QRBMIDISubstitutionController.h"

class QLabel;

namespace ui {

class QRBMIDIChecksumSubstitutionController : public QRBMIDISubstitutionController {
public:
    static constexpr const char* kNib = "QRBMIDIChecksumSubstitution";
    static constexpr const char* kChooseChecksumMethod = "Choose Checksum Method";

    QRBMIDIChecksumSubstitutionController(const QRBMIDISubstitutionPtr& substitution,
                                          QRBMIDITemplateController* parentController);

    std::shared_ptr<QRBMIDIChecksumSubstitution> checksumSubstitution() const {
        return std::dynamic_pointer_cast<QRBMIDIChecksumSubstitution>(substitution());
    }
    std::unique_ptr<QRBCollectionViewItem> copy() const override;

    // ---- commands
    void changeKind(int64_t tag);
    void changeFromIndex(int64_t tag);
    void changeToIndex(int64_t tag);
    void changeByte(int64_t tag);

    void reportSubstitutionConflict() override;
    bool validateMenuItem(const QRBPopUpButton& button, int64_t tag) const override;

    QRBPopUpButton* kindButton() const { return kindButton_; }
    QRBPopUpButton* fromIndexButton() const { return fromIndexButton_; }
    QRBPopUpButton* toIndexButton() const { return toIndexButton_; }
    QRBPopUpButton* byteButton() const { return byteButton_; }

protected:
    void loadControls(QRBMIDISubstitutionView& view) override;
    void updateControls() override;
    std::vector<QRBPopUpButton*> bytePopUps() const override { return {byteButton_, fromIndexButton_, toIndexButton_}; }
    int64_t selectedByteIndexForButton(const QRBPopUpButton& button) const override;

private:
    QRBPopUpButton* kindButton_ = nullptr;
    QRBPopUpButton* fromIndexButton_ = nullptr;
    QRBPopUpButton* toIndexButton_ = nullptr;
    QRBPopUpButton* byteButton_ = nullptr;
};

}  // namespace ui

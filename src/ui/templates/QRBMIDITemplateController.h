#pragma once
// The editor of one MIDI template: its bytes in a hex field, with the bytes substitutions write
// marked (and those in conflict), the substitutions as rows, the commands that add the four kinds
// of substitution, and the template's output value range, trigger mode, redundant-output
// tolerance and input matching.
//
// Byte edits are worked out from the field's change reports: a longer content means bytes were
// inserted where the selection stood before the edit, a shorter one that bytes were removed where
// the selection stands after it. Substitutions after an insertion move on; substitutions on
// removed bytes are removed with them, after a warning the user can decline or silence. Each
// command is one undo step named after it, and only when it changed something.
//
// The model registers the undo steps and posts a change notice after every edit; the editor
// shows the template again on each notice.
//
// Main thread only.

#include "foundation/NotificationCenter.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "ui/templates/QRBHexTextView.h"
#include "ui/templates/QRBMIDIElementController.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace ui {

class QRBMIDISubstitutionCollectionView;

class QRBMIDITemplateController : public QRBMIDIElementController, public QRBHexTextViewDelegate {
public:
    static constexpr const char* kDontWarnOnDeleteKey = "DontWarnOnMIDITemplateEditionDelete";
    static constexpr const char* kEditMessageTemplate = "Edit Message Template";
    static constexpr const char* kDeleteWarningFormat = "Delete bytes containing %li substitution%s?";
    static constexpr const char* kSuppressWarning = "Don't show this warning again";
    static constexpr const char* kTooLongFormat =
        "The MIDI message would have %zu bytes, more than the %zu a template can send. Nothing was changed.";
    static constexpr int kBytesPerLine = 16;

    // Where a new checksum goes for a chosen range (location, length) of a template of `length`
    // bytes: the bytes it checks (first and last) and the byte it is written to.
    struct ChecksumPlacement {
        int64_t from, to, byte;
        bool operator==(const ChecksumPlacement&) const = default;
    };
    static ChecksumPlacement checksumPlacement(QRBHexRange chosen, size_t length);
    // The middle of the value range, which the trigger mode titles name.
    static int64_t triggerThreshold(int64_t dataMin, int64_t dataMax);

    explicit QRBMIDITemplateController(QRBMIDITemplatePtr midiTemplate, QWidget* parent = nullptr);
    ~QRBMIDITemplateController() override;

    const QRBMIDITemplatePtr& midiTemplate() const { return template_; }

    // ---- commands (the controls send these)
    void addChannelSubstitution();
    void addNumberSubstitution();
    void addTextSubstitution();
    void addChecksumSubstitution();
    void deleteSubstitution(const QRBMIDISubstitutionPtr& substitution);
    // The min field's value when `isMin`, else the max field's.
    void changeArgumentValueRange(bool isMin);
    void changeTolerateRedundantOutput(bool on);
    void changeTestInputMatching(bool on);
    void changeOSCPath();
    void changeTriggerMode(unsigned tag);

    // Whether the add commands are offered now.
    bool canAddSubstitution() const { return canAddSubstitution_; }
    bool canAddNumberOrTextSubstitution() const { return template_->canAddNewArgumentExtractingSubstitution(); }
    bool canAddChecksumSubstitution() const { return template_->templateBytes().size() > 1; }

    // The trigger mode menu, rebuilt each time it opens.
    QMenu* triggerModeMenu() const { return triggerModeMenu_; }
    void menuWillOpen(QMenu* menu);

    // ---- the controls, for the window and its tests
    QRBHexTextView* messageField() const { return messageField_; }
    QRBMIDISubstitutionCollectionView* substitutionsView() const { return substitutionsView_; }
    QWidget* noSubstitutionView() const { return noSubstitutionView_; }
    QLineEdit* minValueRangeField() const { return minValueRangeField_; }
    QLineEdit* maxValueRangeField() const { return maxValueRangeField_; }
    QPushButton* triggerModeButton() const { return triggerModeButton_; }
    QCheckBox* toggleTolerateRedundantOutputButton() const { return toggleTolerateRedundantOutputButton_; }
    QCheckBox* toggleInputMatchingButton() const { return toggleInputMatchingButton_; }
    QLineEdit* OSCPathField() const { return OSCPathField_; }
    QLabel* templateNameField() const { return templateNameField_; }
    QToolButton* addSubstitutionButton() const { return addSubstitutionButton_; }

    QRBHexRange lastSelectionRange() const { return lastSelectionRange_; }
    QRBHexRange bestRangeForNewSubstitution() const;

    void hexTextViewDidChangeProperties(QRBHexTextView& view, unsigned properties) override;

    static QFont messageFieldFont();

private:
    void buildInterface();
    void templateChanged();
    void setMessageFieldData();
    void updateMessageFieldHighlighting();
    void updateCanAddSubstitution();
    void updateNoSubstitutionView();
    void updateArgumentValueRangeControls();
    void updateTitle();
    void updateTriggerModeControls();
    void updateInputMatchingControls();
    void resetMessageFieldSelection();
    void addSubstitution(const QRBMIDISubstitutionPtr& substitution, const char* undoName);
    // Asks before bytes that `count` substitutions use are deleted; true to go on.
    bool confirmDeletingBytes(size_t count);

    QRBMIDITemplatePtr template_;
    foundation::ObserverToken templateObserver_;

    bool canAddSubstitution_ = false;
    bool messageFieldDataIsBeingSet_ = false;
    // A byte edit is being applied to the template: its notices wait until it is complete, so
    // that the field, which already holds the new bytes, is not reset to the old ones midway.
    bool applyingEdit_ = false;
    QRBHexRange lastSelectionRange_;
    // The undo step of the typing run going on in the field, which the run's next digits join.
    struct TypingStep {
        uint64_t run;
        uint64_t step;
    };
    std::optional<TypingStep> typingStep_;

    QLabel* templateNameField_ = nullptr;
    QRBHexTextView* messageField_ = nullptr;
    QScrollArea* messageScrollArea_ = nullptr;
    QToolButton* addSubstitutionButton_ = nullptr;
    QMenu* addSubstitutionMenu_ = nullptr;
    QScrollArea* substitutionsScrollArea_ = nullptr;
    QRBMIDISubstitutionCollectionView* substitutionsView_ = nullptr;
    QWidget* noSubstitutionView_ = nullptr;
    QLineEdit* minValueRangeField_ = nullptr;
    QLineEdit* maxValueRangeField_ = nullptr;
    QPushButton* triggerModeButton_ = nullptr;
    QMenu* triggerModeMenu_ = nullptr;
    QCheckBox* toggleTolerateRedundantOutputButton_ = nullptr;
    QCheckBox* toggleInputMatchingButton_ = nullptr;
    QLineEdit* OSCPathField_ = nullptr;
};

}  // namespace ui

#pragma once
// A row of the template editor's substitution list: a small editor of one substitution, made by
// kind (channel and number slices, text fields, checksums). Every row shows positions in the
// template through pop-ups that list the template's bytes, marks its destination in red while the
// substitution conflicts with another, and has a delete button at its top right corner.
//
// A row changes its substitution only through the model's setters, which register the undo steps;
// the row names each step after its command. It shows the model again whenever the editor tells
// it that the template changed (bytes, substitutions, conflicts), so a change the model refuses
// leaves the controls showing what is stored.
//
// Main thread only.

#include "foundation/Exception.h"
#include "midi/templates/QRBMIDISubstitution.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "ui/templates/QRBCollectionView.h"
#include "ui/templates/QRBPopUpButton.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace foundation {
class UndoManager;
}

class QGridLayout;
class QHBoxLayout;
class QLabel;

namespace ui {

class QRBDeleteSubstitutionButton;
class QRBMIDISubstitutionView;
class QRBMIDITemplateController;

class QRBMIDISubstitutionController : public QRBCollectionViewItem {
public:
    static constexpr const char* kDeleteSubstitution = "Delete Substitution";
    static constexpr const char* kSetDestinationByte = "Set Destination Byte";
    static constexpr const char* kSetFromPosition = "Set From Position";
    static constexpr const char* kSetToPosition = "Set To Position";
    static constexpr const char* kNilNibName = "Cannot init QRBMIDISubstitutionController with nil nibName";
    static constexpr const char* kNilSubstitution = "Cannot init QRBMIDISubstitutionController with nil substitution";
    static constexpr const char* kNilParent = "Cannot init QRBMIDISubstitutionController with nil parentController";
    static constexpr const char* kWrongClass = "provided substitution is not of the correct class";
    static constexpr const char* kUnhandledClass = "Unhandled substitution class: %s";
    static constexpr const char* kItemTitleFormat = "%lu\t$%.2X";

    // The row for a substitution, chosen by its class; any other class is a programming error.
    static QRBCollectionViewItemPtr controllerWithSubstitution(const QRBMIDISubstitutionPtr& substitution,
                                                               QRBMIDITemplateController* parentController);

    // `nibName` names the row's layout. Each argument is required (a programming error otherwise).
    QRBMIDISubstitutionController(const std::string& nibName, const QRBMIDISubstitutionPtr& substitution,
                                  QRBMIDITemplateController* parentController);
    ~QRBMIDISubstitutionController() override;

    const std::string& nibName() const { return nibName_; }
    QRBMIDISubstitutionPtr substitution() const {
        return std::dynamic_pointer_cast<QRBMIDISubstitution>(representedObject());
    }
    QRBMIDITemplatePtr midiTemplate() const { return template_.lock(); }
    QRBMIDITemplateController* parentController() const;
    std::shared_ptr<foundation::UndoManager> undoManager() const;
    // Made with the row's view.
    QRBDeleteSubstitutionButton* deleteButton() const;

    // The delete button's command: the button goes dim at once, and the editor removes the
    // substitution in a step named "Delete Substitution". The row may be gone when this returns.
    void deleteSubstitution();

    // The template or the substitution changed: every control shows the model again.
    void refresh();
    // Rebuilds the byte menu of one pop-up, or of all the row's byte pop-ups (nullptr).
    virtual void updateByteButton(QRBPopUpButton* sender);
    // The conflict state changed.
    virtual void reportSubstitutionConflict() = 0;
    // Whether the pop-up may offer the item with that tag.
    virtual bool validateMenuItem(const QRBPopUpButton& button, int64_t tag) const;

    // ---- byte menus
    // "1\t$F0" for position 0 holding F0; without a byte (a position past the template's end)
    // the value reads "--".
    static QString menuItemTitleForPosition(size_t position, std::optional<uint8_t> byte);
    // Fills the pop-up with one item per template byte, then one more item after a separator when
    // the selected position lies past the end, and selects that position.
    void updateByteButton(QRBPopUpButton& button, int64_t selectedByteIndex);
    static void insertByteMenuItems(QRBPopUpButton& button, const foundation::Data& bytes, int64_t selectedByteIndex);
    // Colours the selected item's title red while the substitution conflicts.
    void reportSubstitutionConflictOnPopupButton(QRBPopUpButton& button);

protected:
    QWidget* loadView() override;
    // Lays out the row's own controls inside the row view.
    virtual void loadControls(QRBMIDISubstitutionView& view) = 0;
    // Shows the substitution's fields in the controls.
    virtual void updateControls() = 0;
    // The pop-ups that list the template's bytes.
    virtual std::vector<QRBPopUpButton*> bytePopUps() const = 0;
    // A pop-up made to list template bytes: rebuilt before it opens, its items validated.
    QRBPopUpButton* makeBytePopUp(QWidget* parent);
    // Runs a change of the substitution as one undo step named `name`.
    void perform(const std::string& name, const std::function<void()>& change);
    // The destination byte shown by a pop-up (the selected position) for `button`.
    virtual int64_t selectedByteIndexForButton(const QRBPopUpButton& button) const = 0;

    // For a row's constructor: the substitution, after checking that it is of the row's class
    // (a programming error otherwise; none yet is let through).
    template <class Substitution>
    static const QRBMIDISubstitutionPtr& requireClass(const QRBMIDISubstitutionPtr& substitution) {
        if (substitution && !std::dynamic_pointer_cast<Substitution>(substitution)) FND_INTERNAL_ERROR(kWrongClass);
        return substitution;
    }
    // The grid every kind of row lays its controls out in, so that they line up from row to row.
    static QGridLayout* makeControlsGrid(QRBMIDISubstitutionView& view);
    // The row's bold title across the top of the grid.
    static QLabel* addTitle(QGridLayout& grid, QRBMIDISubstitutionView& view, const QString& text, int columnSpan);
    // "<from> to <to>": the caller adds what follows and the closing stretch.
    static QHBoxLayout* makePositionRangeRow(QRBMIDISubstitutionView& view, QRBPopUpButton* from, QRBPopUpButton* to);

private:
    std::string nibName_;
    std::weak_ptr<QRBMIDITemplate> template_;
    QPointer<QWidget> parent_;
    QPointer<QWidget> deleteButton_;
    std::optional<bool> wasConflicting_;
    // Filled when the view is made; the row shows nothing before.
    std::vector<QPointer<QRBPopUpButton>> bytePopUpsIfLoaded_;
};

}  // namespace ui

#pragma once
// The template editor's list of substitutions: one row per substitution, saying which bytes it
// writes (in red when it conflicts with another), with a button that deletes it.
//
// Main thread only.

#include "midi/templates/QRBMIDISubstitution.h"
#include "ui/templates/QRBCollectionView.h"

#include <functional>

class QLabel;
class QToolButton;

namespace ui {

class QRBMIDISubstitutionCollectionView;

class QRBMIDISubstitutionRow : public QRBCollectionViewItem {
public:
    std::unique_ptr<QRBCollectionViewItem> copy() const override { return std::make_unique<QRBMIDISubstitutionRow>(); }
    QRBMIDISubstitutionPtr substitution() const {
        return std::dynamic_pointer_cast<QRBMIDISubstitution>(representedObject());
    }
    // What the row says of its substitution.
    static QString describe(const QRBMIDISubstitution& substitution);
    void refresh();
    QToolButton* deleteButton() const { return deleteButton_; }

protected:
    QWidget* loadView() override;
    void representedObjectChanged() override { refresh(); }

private:
    QLabel* label_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
};

class QRBMIDISubstitutionCollectionView : public QRBCollectionView {
public:
    explicit QRBMIDISubstitutionCollectionView(QWidget* parent = nullptr);

    // Called with a row's substitution when its delete button is pressed.
    std::function<void(const QRBMIDISubstitutionPtr&)> onDelete;
    // The substitutions changed in place: every row says so again.
    void refreshRows();
};

}  // namespace ui

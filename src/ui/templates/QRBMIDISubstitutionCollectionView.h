#pragma once
// The template editor's list of substitutions: one row per substitution, each an editor of its
// kind, with a button that deletes it.
//
// Main thread only.

#include "midi/templates/QRBMIDISubstitution.h"
#include "ui/templates/QRBCollectionView.h"

#include <QPointer>

namespace ui {

class QRBMIDITemplateController;

class QRBMIDISubstitutionCollectionView : public QRBCollectionView {
public:
    explicit QRBMIDISubstitutionCollectionView(QWidget* parent = nullptr);

    // The editor the rows work for; rows are made only while it is set.
    QRBMIDITemplateController* parentController() const;
    void setParentController(QRBMIDITemplateController* controller);

    // The template changed (bytes, substitutions, conflicts): every row shows it again.
    void refreshRows();

protected:
    QRBCollectionViewItemPtr newItemForRepresentedObject(const std::shared_ptr<foundation::Object>& object) override;

private:
    QPointer<QWidget> parentController_;
};

}  // namespace ui

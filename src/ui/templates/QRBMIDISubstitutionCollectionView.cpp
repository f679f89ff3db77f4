#include "ui/templates/QRBMIDISubstitutionCollectionView.h"

#include "ui/templates/QRBMIDISubstitutionController.h"
#include "ui/templates/QRBMIDITemplateController.h"

namespace ui {

QRBMIDISubstitutionCollectionView::QRBMIDISubstitutionCollectionView(QWidget* parent) : QRBCollectionView(parent) {}

QRBMIDITemplateController* QRBMIDISubstitutionCollectionView::parentController() const {
    return static_cast<QRBMIDITemplateController*>(parentController_.data());
}

void QRBMIDISubstitutionCollectionView::setParentController(QRBMIDITemplateController* controller) {
    parentController_ = controller;
}

QRBCollectionViewItemPtr QRBMIDISubstitutionCollectionView::newItemForRepresentedObject(
    const std::shared_ptr<foundation::Object>& object) {
    auto* parent = parentController();
    if (!parent) return nullptr;
    return QRBMIDISubstitutionController::controllerWithSubstitution(
        std::dynamic_pointer_cast<QRBMIDISubstitution>(object), parent);
}

void QRBMIDISubstitutionCollectionView::refreshRows() {
    for (const auto& item : listViewItems())
        if (auto* row = dynamic_cast<QRBMIDISubstitutionController*>(item.get())) row->refresh();
}

}  // namespace ui

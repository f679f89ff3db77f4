#include "ui/templates/QRBMIDIElementController.h"

#include "foundation/Exception.h"

namespace ui {

namespace {
// Checked before the base is built, so that no half-made widget exists when it fails.
QRBMIDIElementPtr checked(QRBMIDIElementPtr element) {
    if (!element) FND_INTERNAL_ERROR(QRBMIDIElementController::kNilElementError);
    return element;
}
}  // namespace

QRBMIDIElementController::QRBMIDIElementController(QRBMIDIElementPtr element, QWidget* parent)
    : QWidget(parent), element_(checked(std::move(element))) {}

std::shared_ptr<foundation::UndoManager> QRBMIDIElementController::undoManager() const {
    return element_->undoManager();
}

}  // namespace ui

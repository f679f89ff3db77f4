#include "ui/templates/QRBMIDISubstitutionController.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/UndoManager.h"
#include "ui/kit/UndoScope.h"
#include "ui/templates/QRBMIDIChecksumSubstitutionController.h"
#include "ui/templates/QRBMIDINumberSubstitutionController.h"
#include "ui/templates/QRBMIDISubstitutionView.h"
#include "ui/templates/QRBMIDITemplateController.h"
#include "ui/templates/QRBMIDITextSubstitutionController.h"
#include "ui/templates/QRBPopUpButton.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include <exception>

namespace ui {

QRBCollectionViewItemPtr QRBMIDISubstitutionController::controllerWithSubstitution(
    const QRBMIDISubstitutionPtr& substitution, QRBMIDITemplateController* parentController) {
    if (std::dynamic_pointer_cast<QRBMIDIByteSubstitution>(substitution))
        return std::make_shared<QRBMIDINumberSubstitutionController>(substitution, parentController);
    if (std::dynamic_pointer_cast<QRBMIDITextSubstitution>(substitution))
        return std::make_shared<QRBMIDITextSubstitutionController>(substitution, parentController);
    if (std::dynamic_pointer_cast<QRBMIDIChecksumSubstitution>(substitution))
        return std::make_shared<QRBMIDIChecksumSubstitutionController>(substitution, parentController);
    foundation::raise(
        foundation::kGenericException,
        foundation::format(kUnhandledClass, substitution ? substitution->archivedClassName().c_str() : "nil"));
}

QRBMIDISubstitutionController::QRBMIDISubstitutionController(const std::string& nibName,
                                                             const QRBMIDISubstitutionPtr& substitution,
                                                             QRBMIDITemplateController* parentController)
    : nibName_(nibName) {
    if (nibName.empty()) FND_INTERNAL_ERROR(kNilNibName);
    if (!substitution) FND_INTERNAL_ERROR(kNilSubstitution);
    if (!parentController) FND_INTERNAL_ERROR(kNilParent);
    parent_ = parentController;
    template_ = parentController->midiTemplate();
    setRepresentedObject(substitution);
}

QRBMIDISubstitutionController::~QRBMIDISubstitutionController() {
    // The view may outlive the row for a moment (it goes later): its controls must not call back.
    for (QRBPopUpButton* button : bytePopUpsIfLoaded_) {
        if (!button) continue;
        button->willOpen = nullptr;
        button->validateItem = nullptr;
        button->chose = nullptr;
    }
    if (deleteButton_) QObject::disconnect(deleteButton_, nullptr, nullptr, nullptr);
}

QRBMIDITemplateController* QRBMIDISubstitutionController::parentController() const {
    return static_cast<QRBMIDITemplateController*>(parent_.data());
}

std::shared_ptr<foundation::UndoManager> QRBMIDISubstitutionController::undoManager() const {
    auto* parent = parentController();
    return parent ? parent->undoManager() : nullptr;
}

QRBDeleteSubstitutionButton* QRBMIDISubstitutionController::deleteButton() const {
    return static_cast<QRBDeleteSubstitutionButton*>(deleteButton_.data());
}

QGridLayout* QRBMIDISubstitutionController::makeControlsGrid(QRBMIDISubstitutionView& view) {
    auto* grid = new QGridLayout(&view);
    grid->setContentsMargins(10, 8, 32, 8);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    // The controls of every kind of row start at the same place.
    grid->setColumnMinimumWidth(0, 96);
    return grid;
}

QLabel* QRBMIDISubstitutionController::addTitle(QGridLayout& grid, QRBMIDISubstitutionView& view, const QString& text,
                                                int columnSpan) {
    auto* title = new QLabel(text, &view);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    grid.addWidget(title, 0, 0, 1, columnSpan);
    return title;
}

QHBoxLayout* QRBMIDISubstitutionController::makePositionRangeRow(QRBMIDISubstitutionView& view, QRBPopUpButton* from,
                                                                 QRBPopUpButton* to) {
    auto* positions = new QHBoxLayout;
    positions->setSpacing(6);
    positions->addWidget(from);
    positions->addWidget(new QLabel("to", &view));
    positions->addWidget(to);
    return positions;
}

QWidget* QRBMIDISubstitutionController::loadView() {
    auto* view = new QRBMIDISubstitutionView;
    view->setObjectName(QString::fromStdString(nibName_));
    loadControls(*view);
    // At the top right corner, over whatever the controls put there.
    auto* button = new QRBDeleteSubstitutionButton(view);
    deleteButton_ = button;
    const int size = QRBDeleteSubstitutionButton::kSize;
    view->adjustSize();
    button->move(view->width() - 24, 24 - size);
    button->raise();
    QObject::connect(button, &QAbstractButton::clicked, button, [this] { deleteSubstitution(); });
    // It follows the right edge as the row is made as wide as the list.
    struct Follower : QObject {
        QWidget* row;
        QWidget* button;
        Follower(QWidget* r, QWidget* b) : QObject(r), row(r), button(b) { row->installEventFilter(this); }
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize) button->move(row->width() - 24, 24 - QRBDeleteSubstitutionButton::kSize);
            return false;
        }
    };
    new Follower(view, button);
    for (QRBPopUpButton* popUp : bytePopUps()) bytePopUpsIfLoaded_.push_back(popUp);
    refresh();
    return view;
}

QRBPopUpButton* QRBMIDISubstitutionController::makeBytePopUp(QWidget* parent) {
    auto* button = new QRBPopUpButton(parent);
    button->willOpen = [this, button] { updateByteButton(button); };
    button->validateItem = [this, button](int64_t tag) { return validateMenuItem(*button, tag); };
    return button;
}

void QRBMIDISubstitutionController::deleteSubstitution() {
    // Everything this needs is taken first: the row goes while the editor removes its substitution.
    if (auto* button = deleteButton()) button->setEnabled(false);
    QPointer<QWidget> parent = parent_;
    QRBMIDISubstitutionPtr substitution = this->substitution();
    auto undo = undoManager();
    if (!parent || !substitution) return;
    std::optional<UndoScope> scope;
    if (undo) scope.emplace(*undo, kDeleteSubstitution);
    static_cast<QRBMIDITemplateController*>(parent.data())->deleteSubstitution(substitution);
}

void QRBMIDISubstitutionController::perform(const std::string& name, const std::function<void()>& change) {
    auto undo = undoManager();
    try {
        std::optional<UndoScope> scope;
        if (undo) scope.emplace(*undo, name);
        change();
    } catch (const std::exception& e) {
        // Never through the window system's frames; the controls show the model again.
        foundation::logf("The substitution change failed: %s", e.what());
    }
    refresh();
}

void QRBMIDISubstitutionController::refresh() {
    auto substitution = this->substitution();
    if (!substitution || !midiTemplate() || bytePopUpsIfLoaded_.empty()) return;
    updateByteButton(nullptr);
    updateControls();
    const bool conflicting = substitution->isConflicting();
    if (wasConflicting_ != conflicting) {
        wasConflicting_ = conflicting;
        reportSubstitutionConflict();
    }
}

void QRBMIDISubstitutionController::updateByteButton(QRBPopUpButton* sender) {
    for (QRBPopUpButton* button : bytePopUps())
        if (button && (!sender || sender == button)) updateByteButton(*button, selectedByteIndexForButton(*button));
}

bool QRBMIDISubstitutionController::validateMenuItem(const QRBPopUpButton&, int64_t) const { return true; }

QString QRBMIDISubstitutionController::menuItemTitleForPosition(size_t position, std::optional<uint8_t> byte) {
    if (!byte) return QString("%1\t$--").arg(position + 1);
    return QString::fromStdString(
        foundation::format(kItemTitleFormat, static_cast<unsigned long>(position + 1), static_cast<unsigned>(*byte)));
}

void QRBMIDISubstitutionController::insertByteMenuItems(QRBPopUpButton& button, const foundation::Data& bytes,
                                                        int64_t selectedByteIndex) {
    button.removeAllItems();
    for (size_t i = 0; i < bytes.size(); ++i) button.addItem(menuItemTitleForPosition(i, bytes[i]), int64_t(i));
    // A destination past the end (the template was shortened) still shows where it points.
    if (selectedByteIndex >= 0 && !button.hasItemWithTag(selectedByteIndex)) {
        if (!bytes.empty()) button.addSeparatorItem();
        button.addItem(menuItemTitleForPosition(size_t(selectedByteIndex), std::nullopt), selectedByteIndex);
    }
    button.selectItemWithTag(selectedByteIndex);
}

void QRBMIDISubstitutionController::updateByteButton(QRBPopUpButton& button, int64_t selectedByteIndex) {
    auto midiTemplate = this->midiTemplate();
    if (!midiTemplate) return;
    // A template with no bytes but substitutions comes only from a damaged document: the
    // menu then holds the destination alone rather than stopping the editor.
    insertByteMenuItems(button, midiTemplate->templateBytes(), selectedByteIndex);
    button.validateItems();
    reportSubstitutionConflictOnPopupButton(button);
}

void QRBMIDISubstitutionController::reportSubstitutionConflictOnPopupButton(QRBPopUpButton& button) {
    auto substitution = this->substitution();
    button.setSelectedItemConflicting(substitution && substitution->isConflicting());
}

}  // namespace ui

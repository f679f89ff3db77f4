#include "ui/templates/QRBMIDITemplateController.h"

#include "ui/kit/QRBElidedLabel.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/QRBElidedLabel.h"
#include "ui/kit/UndoScope.h"
#include "ui/templates/QRBMIDISubstitutionCollectionView.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace ui {

namespace {

constexpr const char* kTriggerTitles[] = {
    "Any value is processed",
    "The value crosses %li upwards",
    "The value crosses %li downwards",
    "The value crosses %li in any direction",
    "The value goes from 0 to positive",
    "The value goes from positive to 0",
    "The value reaches or leaves 0",
    "The value increases",
    "The value decreases",
    // The mode a new template has: offered too, so that a user can come back to it.
    "The value changes",
};

// A named command's step, when the template has an undo manager.
class NamedStep {
public:
    NamedStep(std::shared_ptr<foundation::UndoManager> undo, const std::string& name) : undo_(std::move(undo)) {
        if (undo_) scope_.emplace(*undo_, name);
    }

private:
    std::shared_ptr<foundation::UndoManager> undo_;
    std::optional<UndoScope> scope_;
};

// The step of one byte edit: a typed edit may add to the step of the typing run it continues.
class EditStep {
public:
    EditStep(std::shared_ptr<foundation::UndoManager> undo, std::optional<uint64_t> continuing)
        : undo_(std::move(undo)) {
        if (!undo_) return;
        if (continuing)
            undo_->beginUndoGroupingContinuing(*continuing);
        else
            undo_->beginUndoGrouping();
        before_ = undo_->openGroupRegistrationCount();
    }
    ~EditStep() {
        if (!undo_) return;
        if (undo_->openGroupRegistrationCount() > before_)
            undo_->setActionName(QRBMIDITemplateController::kEditMessageTemplate);
        undo_->endUndoGrouping();
    }
    EditStep(const EditStep&) = delete;
    EditStep& operator=(const EditStep&) = delete;

private:
    std::shared_ptr<foundation::UndoManager> undo_;
    size_t before_ = 0;
};

QRBHexRange byteRange(QRBMIDIRange range) {
    if (range.location < 0 || range.length <= 0) return {};
    return {static_cast<size_t>(range.location), static_cast<size_t>(range.length)};
}

}  // namespace

// ---- pure rules ---------------------------------------------------------------------------------

QRBMIDITemplateController::ChecksumPlacement QRBMIDITemplateController::checksumPlacement(QRBHexRange chosen,
                                                                                          size_t length) {
    int64_t location = static_cast<int64_t>(chosen.location);
    const int64_t count = static_cast<int64_t>(chosen.length);
    const int64_t total = static_cast<int64_t>(length);
    int64_t end = location + count;
    // A single chosen byte receives the checksum of the byte before it.
    if (count == 1 && location > 0) {
        --location;
        --end;
    }
    int64_t position = end;
    // Past the end: the last byte takes the checksum and the checked range moves back with it.
    if (position == total && position > 0) {
        position = total - 1;
        location = std::max<int64_t>(location - 1, 0);
    }
    return {location, location + count - 1, position};
}

int64_t QRBMIDITemplateController::triggerThreshold(int64_t dataMin, int64_t dataMax) {
    return static_cast<int64_t>(std::floor(double(dataMin) + (double(dataMax) - double(dataMin)) * 0.5 + 0.5));
}

QFont QRBMIDITemplateController::messageFieldFont() {
    // Andale Mono where it is installed; otherwise the monospaced font the desktop offers, which
    // is the user's choice (and falls back to the system's monospace alias).
    QFont font =
        QFontDatabase::families().contains("Andale Mono") ? QFont("Andale Mono") : QRBHexTextView::defaultFont();
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(17);
    return font;
}

// ---- set-up ---------------------------------------------------------------------------------------

QRBMIDITemplateController::QRBMIDITemplateController(QRBMIDITemplatePtr midiTemplate, QWidget* parent)
    : QRBMIDIElementController(midiTemplate, parent), template_(std::move(midiTemplate)) {
    buildInterface();
    messageField_->setTextFont(messageFieldFont());
    messageField_->setDelegate(this);
    messageField_->setBytesPerLine(kBytesPerLine);
    messageField_->setSelectionRange({0, 0});
    // The whole width of a line is in sight, and three to six lines: longer messages scroll.
    const int frame = 2 * messageScrollArea_->frameWidth();
    const int bar = messageScrollArea_->verticalScrollBar()->sizeHint().width();
    messageScrollArea_->setMinimumWidth(messageField_->minimumViewWidthForBytesPerLine(kBytesPerLine) + frame + bar);
    const double lh = messageField_->lineHeight();
    messageScrollArea_->setMinimumHeight(int(std::ceil(ui::QRBHexEditModel::heightForLines(3, lh))) + frame);
    messageScrollArea_->setMaximumHeight(int(std::ceil(ui::QRBHexEditModel::heightForLines(6, lh))) + frame);
    menuWillOpen(triggerModeMenu_);
    templateObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        QRBMIDITemplate::kChangedNotification, template_.get(),
        [this](const foundation::Notification&) { templateChanged(); });
    templateChanged();
}

QRBMIDITemplateController::~QRBMIDITemplateController() {
    templateObserver_.remove();
    messageField_->setDelegate(nullptr);
    // The rows go before the list they stand in.
    substitutionsView_->setContent({});
}

void QRBMIDITemplateController::buildInterface() {
    auto* layout = new QVBoxLayout(this);

    templateNameField_ = new QRBElidedLabel(this);
    QFont bold = templateNameField_->font();
    bold.setBold(true);
    templateNameField_->setFont(bold);
    layout->addWidget(templateNameField_);

    messageField_ = new QRBHexTextView;
    // What the output cannot send is refused at once, not kept to send nothing later.
    messageField_->setMaximumLength(QRBMIDITemplate::kMaxLength);
    messageField_->lengthRefused = [this](size_t length) {
        QMessageBox box(this);
        box.setObjectName("templateTooLongAlert");
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(foundation::format(kTooLongFormat, length, QRBMIDITemplate::kMaxLength)));
        box.addButton("OK", QMessageBox::AcceptRole);
        ModalPresenter::current().runModal(box);
    };
    messageScrollArea_ = new QScrollArea(this);
    messageScrollArea_->setWidget(messageField_);
    messageScrollArea_->setWidgetResizable(true);
    messageScrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(messageScrollArea_);

    auto* substitutionsHeader = new QHBoxLayout;
    substitutionsHeader->addWidget(new QLabel("Substitutions", this), 1);
    addSubstitutionButton_ = new QToolButton(this);
    addSubstitutionButton_->setText("Add Substitution");
    addSubstitutionButton_->setPopupMode(QToolButton::InstantPopup);
    addSubstitutionMenu_ = new QMenu(addSubstitutionButton_);
    struct Command {
        const char* title;
        void (QRBMIDITemplateController::*action)();
        int kind;  // 0 always, 1 argument-extracting, 2 checksum
    };
    for (const Command& c : {Command{"Channel", &QRBMIDITemplateController::addChannelSubstitution, 0},
                             Command{"Number Value", &QRBMIDITemplateController::addNumberSubstitution, 1},
                             Command{"String Value", &QRBMIDITemplateController::addTextSubstitution, 1},
                             Command{"Checksum", &QRBMIDITemplateController::addChecksumSubstitution, 2}}) {
        QAction* action = addSubstitutionMenu_->addAction(c.title);
        action->setData(c.kind);
        connect(action, &QAction::triggered, this, [this, f = c.action] { (this->*f)(); });
    }
    connect(addSubstitutionMenu_, &QMenu::aboutToShow, this, [this] {
        for (QAction* action : addSubstitutionMenu_->actions()) {
            const int kind = action->data().toInt();
            action->setEnabled(kind == 0   ? true
                               : kind == 1 ? canAddNumberOrTextSubstitution()
                                           : canAddChecksumSubstitution());
        }
    });
    addSubstitutionButton_->setMenu(addSubstitutionMenu_);
    substitutionsHeader->addWidget(addSubstitutionButton_);
    layout->addLayout(substitutionsHeader);

    substitutionsView_ = new QRBMIDISubstitutionCollectionView;
    substitutionsView_->setParentController(this);
    substitutionsScrollArea_ = new QScrollArea(this);
    substitutionsScrollArea_->setWidget(substitutionsView_);
    substitutionsScrollArea_->setWidgetResizable(true);
    substitutionsScrollArea_->setMinimumHeight(90);
    // White below the last row too, as the rows are.
    substitutionsScrollArea_->setBackgroundRole(QPalette::Base);
    layout->addWidget(substitutionsScrollArea_, 1);
    auto* placeholder = new QLabel("No Substitution", this);
    placeholder->setAlignment(Qt::AlignCenter);
    noSubstitutionView_ = placeholder;
    noSubstitutionView_->setMinimumHeight(90);
    noSubstitutionView_->setEnabled(false);
    layout->addWidget(noSubstitutionView_, 1);

    auto* form = new QFormLayout;
    auto* range = new QHBoxLayout;
    minValueRangeField_ = new QLineEdit(this);
    maxValueRangeField_ = new QLineEdit(this);
    range->addWidget(minValueRangeField_);
    range->addWidget(new QLabel("to", this));
    range->addWidget(maxValueRangeField_);
    form->addRow("Value range", range);
    connect(minValueRangeField_, &QLineEdit::editingFinished, this, [this] { changeArgumentValueRange(true); });
    connect(maxValueRangeField_, &QLineEdit::editingFinished, this, [this] { changeArgumentValueRange(false); });

    triggerModeButton_ = new QPushButton(this);
    triggerModeMenu_ = new QMenu(triggerModeButton_);
    triggerModeButton_->setMenu(triggerModeMenu_);
    connect(triggerModeMenu_, &QMenu::aboutToShow, this, [this] { menuWillOpen(triggerModeMenu_); });
    form->addRow("Trigger", triggerModeButton_);

    toggleTolerateRedundantOutputButton_ = new QCheckBox("Send a value equal to the last one again", this);
    connect(toggleTolerateRedundantOutputButton_, &QCheckBox::clicked, this,
            [this](bool on) { changeTolerateRedundantOutput(on); });
    form->addRow("", toggleTolerateRedundantOutputButton_);

    auto* matching = new QHBoxLayout;
    toggleInputMatchingButton_ = new QCheckBox("Match input to", this);
    OSCPathField_ = new QLineEdit(this);
    matching->addWidget(toggleInputMatchingButton_);
    matching->addWidget(OSCPathField_, 1);
    connect(toggleInputMatchingButton_, &QCheckBox::clicked, this, [this](bool on) { changeTestInputMatching(on); });
    connect(OSCPathField_, &QLineEdit::editingFinished, this, [this] { changeOSCPath(); });
    form->addRow("Input", matching);
    layout->addLayout(form);
}

// ---- showing the template -----------------------------------------------------------------------

void QRBMIDITemplateController::templateChanged() {
    if (applyingEdit_) return;
    updateNoSubstitutionView();
    updateTitle();
    std::vector<QRBMIDISubstitutionPtr> sorted = template_->substitutions();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->orderingIndex() < b->orderingIndex(); });
    substitutionsView_->setContent(QRBCollectionView::Content(sorted.begin(), sorted.end()));
    setMessageFieldData();
    updateArgumentValueRangeControls();
    updateTriggerModeControls();
    updateInputMatchingControls();
}

void QRBMIDITemplateController::setMessageFieldData() {
    if (messageField_->data() != template_->templateBytes()) {
        messageFieldDataIsBeingSet_ = true;
        messageField_->setData(template_->templateBytes());
        messageFieldDataIsBeingSet_ = false;
    }
    updateMessageFieldHighlighting();
    updateCanAddSubstitution();
}

void QRBMIDITemplateController::updateMessageFieldHighlighting() {
    QRBHexTextRepresenter& representer = messageField_->hexRepresenter();
    representer.removeAttributes();
    representer.clearUnderlinedBytesRanges();
    // Conflicts first: a checked range is underlined in red when its checksum is in conflict.
    const std::vector<QRBMIDISubstitutionPtr> conflicting = template_->markConflictingSubstitutions();
    for (const auto& s : template_->substitutions()) {
        if (const QRBHexRange r = byteRange(s->substitutedBytesRange()); r.length) representer.addWritableRange(r);
        if (auto computed = s->computedBytesRange())
            if (const QRBHexRange r = byteRange(computed->range); r.length)
                representer.addUnderlinedBytesRange({r, computed->isConflicting || s->isConflicting()});
    }
    for (const auto& s : conflicting)
        if (const QRBHexRange r = byteRange(s->substitutedBytesRange()); r.length) representer.addDiffInsertionRange(r);
    messageField_->representerChangedProperties();
    substitutionsView_->refreshRows();
}

void QRBMIDITemplateController::updateCanAddSubstitution() {
    canAddSubstitution_ = !template_->templateBytes().empty();
    addSubstitutionButton_->setEnabled(canAddSubstitution_);
}

void QRBMIDITemplateController::updateNoSubstitutionView() {
    const bool none = template_->substitutions().empty();
    noSubstitutionView_->setVisible(none);
    substitutionsScrollArea_->setVisible(!none);
}

void QRBMIDITemplateController::updateArgumentValueRangeControls() {
    minValueRangeField_->setText(QString::number(template_->dataMin()));
    maxValueRangeField_->setText(QString::number(template_->dataMax()));
}

void QRBMIDITemplateController::updateTitle() {
    static_cast<QRBElidedLabel*>(templateNameField_)
        ->setFullText(QString::fromStdString(template_->name().value_or("")));
}

void QRBMIDITemplateController::updateTriggerModeControls() {
    QString title;
    for (QAction* action : triggerModeMenu_->actions()) {
        const bool on = action->data().toUInt() == template_->triggerMode();
        action->setChecked(on);
        if (on) title = action->text();
    }
    triggerModeButton_->setText(title);
}

void QRBMIDITemplateController::updateInputMatchingControls() {
    const bool on = template_->shouldTestInputMatching();
    toggleInputMatchingButton_->setChecked(on);
    OSCPathField_->setEnabled(on);
    OSCPathField_->setText(QString::fromStdString(template_->OSCPathForInputMatching().value_or("")));
    toggleTolerateRedundantOutputButton_->setChecked(template_->toleratesRedundantOutputValues());
}

void QRBMIDITemplateController::menuWillOpen(QMenu* menu) {
    if (menu != triggerModeMenu_) return;
    menu->clear();
    const long threshold = static_cast<long>(triggerThreshold(template_->dataMin(), template_->dataMax()));
    for (unsigned tag = 0; tag < std::size(kTriggerTitles); ++tag) {
        const std::string title = (tag >= 1 && tag <= 3) ? foundation::format(kTriggerTitles[tag], threshold)
                                                         : std::string(kTriggerTitles[tag]);
        QAction* action = menu->addAction(QString::fromStdString(title));
        action->setData(tag);
        action->setCheckable(true);
        action->setChecked(tag == template_->triggerMode());
        connect(action, &QAction::triggered, this, [this, tag] { changeTriggerMode(tag); });
    }
    updateTriggerModeControls();
}

// ---- byte edits -------------------------------------------------------------------------------------

bool QRBMIDITemplateController::confirmDeletingBytes(size_t count) {
    auto& defaults = foundation::UserDefaults::standard();
    if (defaults.boolForKey(kDontWarnOnDeleteKey)) return true;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Information);
    box.setText(QString::fromStdString(foundation::format(kDeleteWarningFormat, long(count), count == 1 ? "" : "s")));
    auto* suppress = new QCheckBox(kSuppressWarning);
    box.setCheckBox(suppress);
    QPushButton* yes = box.addButton("Yes", QMessageBox::YesRole);
    QPushButton* no = box.addButton("No", QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    ModalPresenter::current().runModal(box);
    // Ticked, the box silences the warning whatever the answer.
    if (suppress->isChecked()) defaults.setBool(true, kDontWarnOnDeleteKey);
    return box.clickedButton() == yes;
}

void QRBMIDITemplateController::hexTextViewDidChangeProperties(QRBHexTextView& view, unsigned properties) {
    constexpr unsigned kContent = QRBHexEditModel::ContentValue | QRBHexEditModel::ContentLength;
    if ((properties & kContent) && !messageFieldDataIsBeingSet_) {
        const foundation::Data oldBytes = template_->templateBytes();
        const foundation::Data newBytes = view.data();
        const std::shared_ptr<foundation::UndoManager> undo = undoManager();
        const bool typing = view.model().isTyping();
        std::optional<uint64_t> continuing;
        if (typing && typingStep_ && typingStep_->run == view.model().typingRun()) continuing = typingStep_->step;
        const uint64_t stepBefore = undo ? undo->undoStepIdentity() : 0;
        try {
            EditStep step(undo, continuing);
            struct Applying {
                bool& flag;
                explicit Applying(bool& f) : flag(f) { flag = true; }
                ~Applying() { flag = false; }
            } applying(applyingEdit_);
            bool declined = false;
            std::optional<QRBMIDIRange> inserted;
            if (newBytes.size() > oldBytes.size()) {
                inserted =
                    QRBMIDIRange{int64_t(lastSelectionRange_.location), int64_t(newBytes.size() - oldBytes.size())};
            } else if (newBytes.size() < oldBytes.size()) {
                const QRBMIDIRange removed{int64_t(view.selectionRange().location),
                                           int64_t(oldBytes.size() - newBytes.size())};
                const auto affected = template_->substitutionsAffectingTemplateBytesInRange(removed);
                if (!affected.empty() && !confirmDeletingBytes(affected.size())) {
                    declined = true;
                } else {
                    for (const auto& s : affected) template_->removeSubstitution(s);
                    template_->adjustSubstitutionsForRemovedBytesInRange(removed);
                }
            }
            if (!declined) {
                template_->setTemplateBytes(newBytes);
                // An edit that keeps the length moves nothing.
                if (inserted) template_->adjustSubstitutionsForAddedBytesInRange(*inserted);
            }
        } catch (const std::exception& e) {
            // Never through the window system's frames: the field shows the template again.
            foundation::logf("The message template edit failed: %s", e.what());
        }
        // The next digit of this run adds to the step this one made (or continued).
        typingStep_.reset();
        const uint64_t stepAfter = undo ? undo->undoStepIdentity() : 0;
        if (typing && stepAfter != 0 && (stepAfter != stepBefore || continuing == stepAfter))
            typingStep_ = TypingStep{view.model().typingRun(), stepAfter};
        // Declined or failed, the field shows the template's bytes again; otherwise they are equal.
        templateChanged();
    }
    if (properties & QRBHexEditModel::SelectedRanges) lastSelectionRange_ = view.selectionRange();
}

// ---- new substitutions ------------------------------------------------------------------------------

QRBHexRange QRBMIDITemplateController::bestRangeForNewSubstitution() const {
    const QRBHexRange selection = messageField_->selectionRange();
    if (selection.length > 0) return selection;
    const size_t length = template_->templateBytes().size();
    if (length == 0) return {};
    int64_t last = 0;
    if (!template_->substitutions().empty()) {
        std::vector<QRBMIDISubstitutionPtr> sorted = template_->substitutions();
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a->orderingIndex() < b->orderingIndex(); });
        last = std::max<int64_t>(0, sorted.back()->substitutedBytesRange().location);
    }
    const size_t position = template_->nextNonConflictingSubstitutionBytePositionAfter(size_t(last));
    return {position < length ? position : length - 1, 1};
}

void QRBMIDITemplateController::resetMessageFieldSelection() {
    messageField_->setSelectionRange({messageField_->selectionRange().location, 0});
}

void QRBMIDITemplateController::addSubstitution(const QRBMIDISubstitutionPtr& substitution, const char* undoName) {
    {
        NamedStep step(undoManager(), undoName);
        template_->addSubstitution(substitution);
    }
    resetMessageFieldSelection();
}

void QRBMIDITemplateController::addChannelSubstitution() {
    if (!canAddSubstitution_) return;
    const QRBHexRange r = bestRangeForNewSubstitution();
    addSubstitution(
        QRBMIDIByteSubstitution::make(QRBMIDIByteSubstitution::Channel, 0, 15, {0, 4}, 0, int64_t(r.location)),
        "Create Channel Substitution");
}

void QRBMIDITemplateController::addNumberSubstitution() {
    if (!canAddSubstitution_ || !canAddNumberOrTextSubstitution()) return;
    const QRBHexRange r = bestRangeForNewSubstitution();
    addSubstitution(
        QRBMIDIByteSubstitution::make(QRBMIDIByteSubstitution::Number, 0, 127, {0, 7}, 0, int64_t(r.location)),
        "Create Number Value Substitution");
}

void QRBMIDITemplateController::addTextSubstitution() {
    if (!canAddSubstitution_ || !canAddNumberOrTextSubstitution()) return;
    const QRBHexRange r = bestRangeForNewSubstitution();
    addSubstitution(QRBMIDITextSubstitution::make(int64_t(r.location), int64_t(r.end()) - 1),
                    "Create String Value Substitution");
}

void QRBMIDITemplateController::addChecksumSubstitution() {
    if (!canAddChecksumSubstitution()) return;
    const ChecksumPlacement p = checksumPlacement(bestRangeForNewSubstitution(), template_->templateBytes().size());
    addSubstitution(QRBMIDIChecksumSubstitution::make(QRBMIDIChecksumSubstitution::NegatedSum, p.from, p.to, p.byte),
                    "Create Checksum Substitution");
}

void QRBMIDITemplateController::deleteSubstitution(const QRBMIDISubstitutionPtr& substitution) {
    NamedStep step(undoManager(), "Delete Substitution");
    template_->removeSubstitution(substitution);
}

// ---- settings -------------------------------------------------------------------------------------------

void QRBMIDITemplateController::changeArgumentValueRange(bool isMin) {
    QLineEdit* field = isMin ? minValueRangeField_ : maxValueRangeField_;
    bool ok = false;
    const qlonglong number = field->text().trimmed().toLongLong(&ok);
    // Text that is no integer is no number: the template refuses it as such.
    const foundation::Value value = ok ? foundation::Value(int64_t(number)) : foundation::Value();
    std::string error;
    const bool valid = isMin ? template_->validateDataMin(value, &error) : template_->validateDataMax(value, &error);
    if (!valid) {
        QMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(error));
        box.addButton(QMessageBox::Ok);
        ModalPresenter::current().runModal(box);
        updateArgumentValueRangeControls();
        return;
    }
    NamedStep step(undoManager(), foundation::format("Set %s Argument Value", isMin ? "Min" : "Max"));
    if (isMin)
        template_->setDataMin(number);
    else
        template_->setDataMax(number);
    updateArgumentValueRangeControls();
}

void QRBMIDITemplateController::changeTolerateRedundantOutput(bool on) {
    UndoGroup group(undoManager());
    template_->setToleratesRedundantOutputValues(on);
}

void QRBMIDITemplateController::changeTestInputMatching(bool on) {
    UndoGroup group(undoManager());
    template_->setShouldTestInputMatching(on);
}

void QRBMIDITemplateController::changeOSCPath() {
    UndoGroup group(undoManager());
    template_->setOSCPathForInputMatching(OSCPathField_->text().toStdString());
    // A refused (empty) path switched matching off: the controls follow.
    updateInputMatchingControls();
}

void QRBMIDITemplateController::changeTriggerMode(unsigned tag) {
    UndoGroup group(undoManager());
    template_->setTriggerMode(tag);
}

}  // namespace ui

// The MIDI template editor: byte edits typed into its hex field move or remove substitutions (the
// latter after a warning), new substitutions land where the selection says, the trigger menu
// names the middle of the value range, and a refused value range shows why and records nothing.
#include "TemplateEditorFixture.h"
#include "TemplateEditorTestSupport.h"
#include "UiTestSupport.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/templates/QRBMIDIChecksumSubstitutionController.h"
#include "ui/templates/QRBMIDISubstitutionCollectionView.h"
#include "ui/templates/QRBMIDISubstitutionController.h"
#include "ui/templates/QRBMIDISubstitutionView.h"
#include "ui/templates/QRBMIDITemplateController.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sstream>

using namespace templatesui;
using ui::QRBHexRange;
using ui::QRBMIDITemplateController;

namespace {

using templatetest::channelAt;
using templatetest::hex;

// What the scripted user answers to a question, and what the questions said.
struct Answers {
    bool yes = false;
    bool tickSuppression = false;
    std::vector<std::string> texts;
};

class MIDITemplateEditor : public TemplateEditorFixture {
protected:
    void SetUp() override {
        clearWarningDefault();
        TemplateEditorFixture::SetUp();
        ui::ModalPresenter::install(&presenter);
    }
    void TearDown() override {
        TemplateEditorFixture::TearDown();
        ui::ModalPresenter::install(nullptr);
        clearWarningDefault();
    }
    static void clearWarningDefault() {
        foundation::UserDefaults::standard().setObject(foundation::Value(),
                                                       QRBMIDITemplateController::kDontWarnOnDeleteKey);
    }
    void open(const std::string& bytes, std::vector<QRBMIDISubstitutionPtr> substitutions = {}) {
        openEditor(bytes, substitutions, 560, 480);
        field().setFocus();
    }
    ui::QRBHexTextView& field() { return *editor->messageField(); }
    std::string bytes() const {
        std::string text;
        for (uint8_t b : midiTemplate->templateBytes())
            text += (text.empty() ? "" : " ") + QString::asprintf("%02X", b).toStdString();
        return text;
    }

    Answers answers;
    ui::ScriptedModalPresenter presenter{[this](QDialog& dialog) {
        auto& box = static_cast<QMessageBox&>(dialog);
        answers.texts.push_back(box.text().toStdString());
        if (box.checkBox() && answers.tickSuppression) box.checkBox()->setChecked(true);
        for (QAbstractButton* button : box.buttons())
            if (button->text() == (answers.yes ? "Yes" : "No") || button->text() == "OK" || button->text() == "&OK")
                button->click();
    }};
};

TEST_F(MIDITemplateEditor, TypingInTheMiddleMovesALaterSubstitutionOn) {
    auto number = QRBMIDIByteSubstitution::make(QRBMIDIByteSubstitution::Number, 0, 127, {0, 7}, 0, 2);
    open("B0 07 00", {number});
    field().setSelectionRange({1, 0});
    type(field(), "55");
    EXPECT_EQ(bytes(), "B0 55 07 00");
    EXPECT_EQ(number->templateByteIndex(), 3) << "the inserted byte went before it";
    EXPECT_EQ(undo->undoActionName(), "Edit Message Template");

    // Completing the byte kept the length: nothing moved. One typing run is one step: a single
    // Undo puts all back, and bytes the editor sets itself raise no warning.
    undo->undo();
    EXPECT_EQ(bytes(), "B0 07 00");
    EXPECT_EQ(number->templateByteIndex(), 2);
    EXPECT_EQ(field().data(), midiTemplate->templateBytes());
    EXPECT_FALSE(undo->canUndo());
    EXPECT_EQ(presenter.presented(), 0);
}

// A typing run is one step to undo, as in a text field; moving the caret, deleting or undoing
// starts another. Typing over a selection is part of the run that types the first digit.
TEST_F(MIDITemplateEditor, ATypingRunIsOneUndoStep) {
    open("B0 07 00");
    field().setSelectionRange({3, 0});
    type(field(), "1122");
    EXPECT_EQ(bytes(), "B0 07 00 11 22");
    key(field(), Qt::Key_Left);
    key(field(), Qt::Key_Left);
    type(field(), "33");
    EXPECT_EQ(bytes(), "B0 07 00 33 11 22");
    field().setSelectionRange({0, 2});
    type(field(), "C0");
    EXPECT_EQ(bytes(), "C0 00 33 11 22");

    const char* const afterEachUndo[] = {"B0 07 00 33 11 22", "B0 07 00 11 22", "B0 07 00"};
    for (const char* expected : afterEachUndo) {
        ASSERT_TRUE(undo->canUndo());
        EXPECT_EQ(undo->undoActionName(), "Edit Message Template");
        undo->undo();
        EXPECT_EQ(bytes(), expected);
    }
    EXPECT_FALSE(undo->canUndo());
    // Redone, each run comes back whole; typing after an undo does not join the run undone.
    undo->redo();
    EXPECT_EQ(bytes(), "B0 07 00 11 22");
    field().setSelectionRange({5, 0});
    type(field(), "44");
    undo->undo();
    EXPECT_EQ(bytes(), "B0 07 00 11 22");
}

// A digit typed over selected bytes that substitutions write asks first; declined, the field and
// the template stay as they were and nothing is recorded.
TEST_F(MIDITemplateEditor, TypingOverSubstitutedBytesDeclinedChangesNothing) {
    auto number = QRBMIDIByteSubstitution::make(QRBMIDIByteSubstitution::Number, 0, 127, {0, 7}, 0, 1);
    open("B0 07 00", {number});
    field().setSelectionRange({1, 1});
    answers.yes = false;
    type(field(), "5");
    EXPECT_EQ(answers.texts, std::vector<std::string>{"Delete bytes containing 1 substitution?"});
    EXPECT_EQ(bytes(), "B0 07 00");
    EXPECT_EQ(field().data(), midiTemplate->templateBytes());
    EXPECT_EQ(number->templateByteIndex(), 1);
    EXPECT_EQ(midiTemplate->substitutions().size(), 1u);
    EXPECT_FALSE(undo->canUndo()) << "a declined edit records nothing";

    // Accepted, the byte replaces the selection and the substitution goes with its byte.
    answers.yes = true;
    field().setSelectionRange({1, 1});
    type(field(), "55");
    EXPECT_EQ(bytes(), "B0 55 00");
    EXPECT_TRUE(midiTemplate->substitutions().empty());
    undo->undo();
    EXPECT_EQ(bytes(), "B0 07 00");
    EXPECT_EQ(midiTemplate->substitutions().size(), 1u);
}

TEST_F(MIDITemplateEditor, DeletingBytesUnderSubstitutionsAsksFirst) {
    struct Case {
        const char* name;
        bool yes, tick, suppressedBefore;
        int substitutions;  // on the deleted bytes
        int questions;
        bool deleted;
        const char* text;
    };
    const Case cases[] = {
        {"No keeps everything", false, false, false, 1, 1, false, "Delete bytes containing 1 substitution?"},
        {"Yes deletes bytes and substitution", true, false, false, 1, 1, true,
         "Delete bytes containing 1 substitution?"},
        {"a suppressed warning is not asked", false, false, true, 1, 0, true, ""},
        {"two substitutions, No with the box ticked", false, true, false, 2, 1, false,
         "Delete bytes containing 2 substitutions?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        midiTemplate = std::make_shared<QRBMIDITemplate>();
        undo = std::make_shared<foundation::UndoManager>();
        SetUp();
        answers = {c.yes, c.tick, {}};
        if (c.suppressedBefore)
            foundation::UserDefaults::standard().setBool(true, QRBMIDITemplateController::kDontWarnOnDeleteKey);
        std::vector<QRBMIDISubstitutionPtr> subs{channelAt(2)};
        if (c.substitutions == 2) subs.push_back(channelAt(3));
        auto after = channelAt(5);  // beyond the deleted bytes: moves back when they go
        subs.push_back(after);
        open("F0 01 02 03 05 06 F7", subs);
        const int presentedBefore = presenter.presented();
        field().setSelectionRange({1, 3});
        key(field(), Qt::Key_Backspace);

        EXPECT_EQ(presenter.presented() - presentedBefore, c.questions);
        if (c.questions) {
            EXPECT_EQ(answers.texts.back(), c.text);
        }
        EXPECT_EQ(field().data(), midiTemplate->templateBytes()) << "the field shows the template";
        if (c.deleted) {
            EXPECT_EQ(bytes(), "F0 05 06 F7");
            EXPECT_EQ(midiTemplate->substitutions().size(), 1u);
            EXPECT_EQ(after->templateByteIndex(), 2);
            EXPECT_EQ(undo->undoActionName(), "Edit Message Template");
            undo->undo();
            EXPECT_EQ(bytes(), "F0 01 02 03 05 06 F7") << "one step undoes all";
            EXPECT_EQ(midiTemplate->substitutions().size(), subs.size());
            EXPECT_EQ(after->templateByteIndex(), 5);
            EXPECT_FALSE(undo->canUndo());
        } else {
            EXPECT_EQ(bytes(), "F0 01 02 03 05 06 F7");
            EXPECT_EQ(midiTemplate->substitutions().size(), subs.size());
            EXPECT_EQ(after->templateByteIndex(), 5);
            EXPECT_FALSE(undo->canUndo()) << "a declined edit records nothing";
        }
        EXPECT_EQ(foundation::UserDefaults::standard().boolForKey(QRBMIDITemplateController::kDontWarnOnDeleteKey),
                  c.tick || c.suppressedBefore);
    }
}

// Bytes past what the output can send are refused as a whole, with a word, and nothing changes;
// up to the limit they go in, and a typed byte past it is refused as well.
TEST_F(MIDITemplateEditor, BytesPastWhatTheOutputCanSendAreRefusedWithAWord) {
    const auto hexOf = [](size_t count) {
        QString text;
        for (size_t i = 0; i < count; ++i) text += i ? " 01" : "01";
        return text;
    };
    const size_t limit = QRBMIDITemplate::kMaxLength;
    struct Case {
        const char* what;
        size_t pasted;
        QRBHexRange selection;  // of "F0 01 F7"
        size_t length;          // afterwards
        std::string word;       // empty: none
    };
    const Case cases[] = {
        {"70000 bytes",
         70000,
         {3, 0},
         3,
         "The MIDI message would have 70003 bytes, more than the 65535 a template can send. Nothing was changed."},
        {"one byte too many",
         limit - 2,
         {3, 0},
         3,
         "The MIDI message would have 65536 bytes, more than the 65535 a template can send. Nothing was changed."},
        {"up to the limit", limit - 3, {3, 0}, limit, ""},
        {"up to the limit in place of a selection", limit - 2, {1, 1}, limit, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        midiTemplate = std::make_shared<QRBMIDITemplate>();
        undo = std::make_shared<foundation::UndoManager>();
        SetUp();
        answers = {};
        open("F0 01 F7");
        field().setSelectionRange(c.selection);
        QApplication::clipboard()->setText(hexOf(c.pasted));
        key(field(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(midiTemplate->templateBytes().size(), c.length);
        EXPECT_EQ(field().data(), midiTemplate->templateBytes());
        if (c.word.empty()) {
            EXPECT_TRUE(answers.texts.empty());
            continue;
        }
        ASSERT_EQ(answers.texts.size(), 1u);
        EXPECT_EQ(answers.texts[0], c.word);
        EXPECT_FALSE(undo->canUndo()) << "a refused paste records nothing";
    }
    // Full: a typed byte is refused too.
    answers = {};
    field().setSelectionRange({limit, 0});
    type(field(), "7");
    EXPECT_EQ(midiTemplate->templateBytes().size(), limit);
    ASSERT_EQ(answers.texts.size(), 1u);
}

TEST_F(MIDITemplateEditor, ChecksumPlacements) {
    struct Case {
        const char* bytes;
        QRBHexRange selection;
        int64_t from, to, byte;
    };
    const Case cases[] = {
        {"F0 01 02 03 04 F7", {3, 1}, 2, 2, 3},  // one byte: checks the byte before it
        {"F0 01 02 03 04 F7", {1, 3}, 1, 3, 4},
        {"F0 01 02 03 F7", {2, 3}, 1, 3, 4},  // past the end: moved back by one
    };
    for (const Case& c : cases) {
        const auto p = QRBMIDITemplateController::checksumPlacement(c.selection, hex(c.bytes).size());
        EXPECT_EQ(p, (QRBMIDITemplateController::ChecksumPlacement{c.from, c.to, c.byte})) << c.bytes;
    }
    // Through the editor: the substitution made, its undo step, and the selection collapsed.
    open("F0 01 02 03 04 F7");
    field().setSelectionRange({1, 3});
    editor->addChecksumSubstitution();
    ASSERT_EQ(midiTemplate->substitutions().size(), 1u);
    auto checksum = std::dynamic_pointer_cast<QRBMIDIChecksumSubstitution>(midiTemplate->substitutions()[0]);
    ASSERT_TRUE(checksum);
    EXPECT_EQ(checksum->checkFromIndex(), 1);
    EXPECT_EQ(checksum->checkToIndex(), 3);
    EXPECT_EQ(checksum->templateByteIndex(), 4);
    EXPECT_EQ(checksum->type(), QRBMIDIChecksumSubstitution::NegatedSum);
    EXPECT_EQ(undo->undoActionName(), "Create Checksum Substitution");
    EXPECT_EQ(field().selectionRange(), (QRBHexRange{1, 0}));
}

TEST_F(MIDITemplateEditor, NewByteSubstitutionsWithoutASelection) {
    open("B0 07 00");
    editor->addChannelSubstitution();
    ASSERT_EQ(midiTemplate->substitutions().size(), 1u);
    EXPECT_EQ(midiTemplate->substitutions()[0]->substitutedBytesRange().location, 0);
    EXPECT_EQ(undo->undoActionName(), "Create Channel Substitution");
    // The next goes to the next free byte.
    editor->addNumberSubstitution();
    ASSERT_EQ(midiTemplate->substitutions().size(), 2u);
    EXPECT_EQ(midiTemplate->substitutions()[1]->substitutedBytesRange().location, 1);
    EXPECT_EQ(undo->undoActionName(), "Create Number Value Substitution");

    editor.reset();
    midiTemplate = std::make_shared<QRBMIDITemplate>();
    midiTemplate->setUndoManager(undo);
    open("C0", {channelAt(0)});
    editor->addNumberSubstitution();
    ASSERT_EQ(midiTemplate->substitutions().size(), 2u);
    EXPECT_EQ(midiTemplate->substitutions()[1]->substitutedBytesRange().location, 0) << "a one-byte template";
    EXPECT_FALSE(editor->canAddChecksumSubstitution());
}

TEST_F(MIDITemplateEditor, TriggerMenuTitlesNameTheMiddleOfTheRange) {
    struct Case {
        int64_t min, max;
        const char* upwards;
    };
    for (Case c : {Case{0, 127, "The value crosses 64 upwards"}, Case{0, 1, "The value crosses 1 upwards"},
                   Case{10, 20, "The value crosses 15 upwards"}}) {
        undo->disableUndoRegistration();
        midiTemplate->setDataMax(c.max);
        midiTemplate->setDataMin(c.min);
        undo->enableUndoRegistration();
        if (!editor) open("B0 07 00");
        editor->menuWillOpen(editor->triggerModeMenu());
        const auto actions = editor->triggerModeMenu()->actions();
        ASSERT_EQ(actions.size(), 10);
        EXPECT_EQ(actions[1]->text().toStdString(), c.upwards);
        EXPECT_EQ(actions[0]->text().toStdString(), "Any value is processed");
    }
    // The model's default mode (every change) is offered and shown, so that a user who chose
    // another can come back to it.
    const auto actions = editor->triggerModeMenu()->actions();
    EXPECT_EQ(actions[9]->text().toStdString(), "The value changes");
    EXPECT_EQ(actions[9]->data().toUInt(), 9u);
    EXPECT_TRUE(actions[9]->isChecked());
    EXPECT_EQ(editor->triggerModeButton()->text(), actions[9]->text());
    editor->triggerModeMenu()->actions()[2]->trigger();
    EXPECT_EQ(midiTemplate->triggerMode(), 2u);
    EXPECT_EQ(undo->undoActionName(), "Set Trigger Mode");
    EXPECT_TRUE(editor->triggerModeMenu()->actions()[2]->isChecked());
    EXPECT_EQ(editor->triggerModeButton()->text(), editor->triggerModeMenu()->actions()[2]->text());
    editor->menuWillOpen(editor->triggerModeMenu());
    editor->triggerModeMenu()->actions()[9]->trigger();
    EXPECT_EQ(midiTemplate->triggerMode(), 9u);
    EXPECT_EQ(editor->triggerModeButton()->text().toStdString(), "The value changes");
}

TEST_F(MIDITemplateEditor, ARefusedValueRangeShowsWhyAndRecordsNothing) {
    open("B0 07 00");
    struct Case {
        bool min;
        const char* text;
        const char* error;
    };
    const Case refused[] = {
        {true, "-5", "Value must be a positive number"},
        {false, "0", "Range must not be empty."},
        {true, "127", "Range must not be empty."},
        {true, "abc", "Invalid value"},
    };
    for (const Case& c : refused) {
        QLineEdit* field = c.min ? editor->minValueRangeField() : editor->maxValueRangeField();
        field->setText(c.text);
        editor->changeArgumentValueRange(c.min);
        ASSERT_FALSE(answers.texts.empty()) << c.text;
        EXPECT_EQ(answers.texts.back(), c.error) << c.text;
        EXPECT_EQ(midiTemplate->dataMin(), 0);
        EXPECT_EQ(midiTemplate->dataMax(), 127);
        EXPECT_EQ(field->text(), c.min ? "0" : "127") << "the field shows the template again";
        EXPECT_FALSE(undo->canUndo()) << c.text;
    }
    editor->maxValueRangeField()->setText("100");
    editor->changeArgumentValueRange(false);
    EXPECT_EQ(midiTemplate->dataMax(), 100);
    EXPECT_EQ(undo->undoActionName(), "Set Max Argument Value");
    undo->undo();
    EXPECT_EQ(editor->maxValueRangeField()->text(), "127") << "undo shows in the field";
}

TEST_F(MIDITemplateEditor, InputMatchingAndRepeatedValuesFollowTheirControls) {
    undo->disableUndoRegistration();
    midiTemplate->setName(std::string("Volume"));
    undo->enableUndoRegistration();
    open("B0 07 00");
    editor->toggleInputMatchingButton()->click();
    EXPECT_TRUE(midiTemplate->shouldTestInputMatching());
    EXPECT_TRUE(editor->OSCPathField()->isEnabled());
    EXPECT_EQ(editor->OSCPathField()->text().toStdString(), midiTemplate->OSCPathForInputMatching().value_or("?"))
        << "switched on without a path, the default path shows";
    // An empty path switches matching off, and the controls say so.
    editor->OSCPathField()->setText("");
    editor->changeOSCPath();
    EXPECT_FALSE(midiTemplate->shouldTestInputMatching());
    EXPECT_FALSE(editor->toggleInputMatchingButton()->isChecked());
    EXPECT_FALSE(editor->OSCPathField()->isEnabled());

    editor->toggleTolerateRedundantOutputButton()->click();
    EXPECT_TRUE(midiTemplate->toleratesRedundantOutputValues());
    undo->undo();
    EXPECT_FALSE(midiTemplate->toleratesRedundantOutputValues());
    EXPECT_FALSE(editor->toggleTolerateRedundantOutputButton()->isChecked()) << "undo shows in the check box";
}

TEST_F(MIDITemplateEditor, ShowsConflictsAndWritesItsPicture) {
    // Two substitutions on byte 1 conflict; the checksum covers bytes 1 to 3 and writes byte 4.
    open("F0 43 10 4C 00 F7",
         {channelAt(1), QRBMIDIByteSubstitution::make(QRBMIDIByteSubstitution::Number, 0, 127, {0, 7}, 0, 1),
          QRBMIDIChecksumSubstitution::make(QRBMIDIChecksumSubstitution::NegatedSum, 1, 3, 4)});
    auto& representer = field().hexRepresenter();
    EXPECT_EQ(representer.diffInsertionRanges(), (std::vector<QRBHexRange>{{1, 1}, {1, 1}}));
    ASSERT_EQ(representer.underlinedBytesRanges().size(), 1u);
    EXPECT_EQ(representer.underlinedBytesRanges()[0].range, (QRBHexRange{1, 3}));
    EXPECT_FALSE(editor->noSubstitutionView()->isVisible());
    uitest::spinUntil([&] { return editor->substitutionsView()->listViewItems().size() == 3; }, 2.0);
    uitest::spinFor(0.4);  // rows in place
    screenshot(*editor, "midi-template-editor-conflict");
    // Tall enough for every row: the number, channel and checksum editors.
    editor->resize(600, 720);
    uitest::spinFor(0.4);
    screenshot(*editor, "midi-template-editor-number-channel-checksum");
    // The checksum's destination menu as it opens: the bytes it checks are not offered.
    for (const auto& item : editor->substitutionsView()->listViewItems())
        if (auto* row = dynamic_cast<ui::QRBMIDIChecksumSubstitutionController*>(item.get())) {
            row->byteButton()->prepareMenu();
            row->byteButton()->popUpMenu()->adjustSize();
            screenshot(*row->byteButton()->popUpMenu(), "midi-template-editor-checksum-byte-menu");
        }

    // Deleting the conflicting substitutions through their rows clears the marks.
    auto rows = editor->substitutionsView()->listViewItems();
    for (const auto& item : rows) {
        auto* row = static_cast<ui::QRBMIDISubstitutionController*>(item.get());
        if (std::dynamic_pointer_cast<QRBMIDIByteSubstitution>(row->substitution())) row->deleteButton()->click();
    }
    EXPECT_TRUE(representer.diffInsertionRanges().empty());
    EXPECT_EQ(undo->undoActionName(), "Delete Substitution");
}

TEST_F(MIDITemplateEditor, WritesThePictureOfATextRow) {
    // A string over bytes 5 to 8 of a device name request, its checksum after it; the channel
    // in the status byte.
    open("F0 41 10 42 12 53 79 6E 74 00 F7",
         {channelAt(2), QRBMIDITextSubstitution::make(5, 8),
          QRBMIDIChecksumSubstitution::make(QRBMIDIChecksumSubstitution::Sum, 4, 8, 9)});
    editor->resize(600, 640);
    uitest::spinUntil([&] { return editor->substitutionsView()->listViewItems().size() == 3; }, 2.0);
    uitest::spinFor(0.4);  // rows in place
    screenshot(*editor, "midi-template-editor-channel-text-checksum");
}

TEST(MIDIElementController, ANullElementIsRefused) {
    try {
        ui::QRBMIDITemplateController editor(nullptr);
        FAIL() << "made an editor without a template";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot init controller with nil QRBMIDIElement"), std::string::npos)
            << e.what();
    }
}

}  // namespace

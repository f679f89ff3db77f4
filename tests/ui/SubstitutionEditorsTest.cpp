// The rows of the template editor's substitution list: byte menus that list the template's bytes
// (and a destination past its end), items the model's validators refuse shown disabled and refused
// when chosen anyway, every command of each kind of row as one named undo step, the value range
// text, conflicts in red, and deleting a row with undo bringing it back.
#include "TemplateEditorFixture.h"
#include "UiTestSupport.h"
#include "foundation/Exception.h"
#include "foundation/UndoManager.h"
#include "midi/templates/QRBMIDITemplate.h"
#include "ui/templates/QRBBitRangeSelectorView.h"
#include "ui/templates/QRBMIDIChecksumSubstitutionController.h"
#include "ui/templates/QRBMIDINumberSubstitutionController.h"
#include "ui/templates/QRBMIDISubstitutionCollectionView.h"
#include "ui/templates/QRBMIDISubstitutionView.h"
#include "ui/templates/QRBMIDITemplateController.h"
#include "ui/templates/QRBMIDITextSubstitutionController.h"

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace ui;

namespace {

using templatetest::hex;

std::shared_ptr<QRBMIDIByteSubstitution> number(int64_t index, int64_t max = 127) {
    return templatetest::numberAt(index, {0, 7}, max);
}
std::shared_ptr<QRBMIDIByteSubstitution> channel(int64_t index) { return templatetest::channelAt(index); }
std::shared_ptr<QRBMIDIChecksumSubstitution> checksum(int64_t from, int64_t to, int64_t index) {
    return QRBMIDIChecksumSubstitution::make(QRBMIDIChecksumSubstitution::NegatedSum, from, to, index);
}

using Items = std::vector<QRBPopUpButton::Item>;

class SubstitutionEditors : public templatesui::TemplateEditorFixture {
protected:
    void open(const std::string& bytes, std::vector<QRBMIDISubstitutionPtr> substitutions) {
        openEditor(bytes, substitutions, 600, 640);
    }
    // The row showing a substitution, none when it has none.
    template <class Row = QRBMIDISubstitutionController> Row* rowFor(const QRBMIDISubstitutionPtr& s) const {
        for (const auto& item : editor->substitutionsView()->listViewItems())
            if (item->representedObject() == s) return dynamic_cast<Row*>(item.get());
        return nullptr;
    }
    static std::vector<bool> enabled(const QRBPopUpButton& button) {
        std::vector<bool> flags;
        for (const auto& item : button.items())
            if (!item.isSeparator()) flags.push_back(item.enabled);
        return flags;
    }
    // What the user sees on opening the pop-up's menu.
    static QStringList menuTitles(QRBPopUpButton& button) {
        button.prepareMenu();
        QStringList titles;
        for (QAction* action : button.popUpMenu()->actions())
            titles << (action->isSeparator() ? QString("-") : action->text());
        return titles;
    }
    // Chooses the menu item with that title, as a click in the open menu does.
    static void choose(QRBPopUpButton& button, const QString& title) {
        button.prepareMenu();
        for (QAction* action : button.popUpMenu()->actions())
            if (action->text() == title) return action->trigger();
        ADD_FAILURE() << "no item " << title.toStdString();
    }
};

TEST_F(SubstitutionEditors, ByteMenusListTheTemplateBytesAndADestinationPastTheEnd) {
    auto n = number(1);
    open("F0 43 F7", {n});
    auto* row = rowFor<QRBMIDINumberSubstitutionController>(n);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->byteButton()->items(), (Items{{"1\t$F0", 0}, {"2\t$43", 1}, {"3\t$F7", 2}}));
    EXPECT_EQ(menuTitles(*row->byteButton()), (QStringList{"1\t$F0", "2\t$43", "3\t$F7"}));
    EXPECT_EQ(row->byteButton()->selectedTag(), 1);
    EXPECT_TRUE(row->byteButton()->popUpMenu()->actions()[1]->isChecked());
    EXPECT_EQ(row->byteButton()->text(), "2   $43");

    // The template is shortened behind the destination: the position stays in sight, after a
    // separator, with no byte value to show.
    undo->disableUndoRegistration();
    n->setTemplateByteIndex(4);
    undo->enableUndoRegistration();
    EXPECT_EQ(menuTitles(*row->byteButton()), (QStringList{"1\t$F0", "2\t$43", "3\t$F7", "-", "5\t$--"}));
    EXPECT_EQ(row->byteButton()->selectedTag(), 4);
    EXPECT_TRUE(row->byteButton()->popUpMenu()->actions()[4]->isChecked());

    // Bytes typed later show in the menus at once.
    undo->disableUndoRegistration();
    midiTemplate->setTemplateBytes(hex("F0 43 10 4C 7F F7"));
    undo->enableUndoRegistration();
    EXPECT_EQ(menuTitles(*row->byteButton()),
              (QStringList{"1\t$F0", "2\t$43", "3\t$10", "4\t$4C", "5\t$7F", "6\t$F7"}));
}

// Only a damaged document holds substitutions on a template without bytes: the row still shows,
// with the destination alone in its menu.
TEST_F(SubstitutionEditors, ATemplateWithoutBytesStillShowsItsSubstitutions) {
    auto n = number(2);
    open("", {n});
    auto* row = rowFor<QRBMIDINumberSubstitutionController>(n);
    ASSERT_TRUE(row);
    EXPECT_EQ(menuTitles(*row->byteButton()), (QStringList{"3\t$--"}));
    EXPECT_EQ(row->byteButton()->selectedTag(), 2);
}

TEST_F(SubstitutionEditors, ItemsTheValidatorsRefuseAreDisabled) {
    auto c = checksum(1, 3, 4);
    auto t = QRBMIDITextSubstitution::make(1, 3);
    auto n = number(0);
    open("F0 01 02 03 04 F7", {c, t, n});
    auto* cr = rowFor<QRBMIDIChecksumSubstitutionController>(c);
    auto* tr = rowFor<QRBMIDITextSubstitutionController>(t);
    auto* nr = rowFor<QRBMIDINumberSubstitutionController>(n);
    ASSERT_TRUE(cr && tr && nr);
    struct Case {
        const char* name;
        QRBPopUpButton* button;
        std::vector<bool> enabled;  // per template byte
    };
    const Case cases[] = {
        {"checksum: the end not before the start", cr->toIndexButton(), {0, 1, 1, 1, 1, 1}},
        {"checksum: the start not after the end", cr->fromIndexButton(), {1, 1, 1, 1, 0, 0}},
        {"checksum: never written into the bytes it checks", cr->byteButton(), {1, 0, 0, 0, 1, 1}},
        {"text: the end not before the start", tr->toIndexButton(), {0, 1, 1, 1, 1, 1}},
        {"text: the start not after the end", tr->fromIndexButton(), {1, 1, 1, 1, 0, 0}},
        {"number: any byte", nr->byteButton(), {1, 1, 1, 1, 1, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(enabled(*k.button), k.enabled);
        // The open menu says the same.
        k.button->prepareMenu();
        std::vector<bool> shown;
        for (QAction* action : k.button->popUpMenu()->actions()) shown.push_back(action->isEnabled());
        EXPECT_EQ(shown, k.enabled);
    }
    // The kinds of checksum are all offered.
    EXPECT_EQ(enabled(*cr->kindButton()), (std::vector<bool>{1, 1, 1}));

    // Moving the start moves what the end may be.
    choose(*cr->fromIndexButton(), "1\t$F0");
    EXPECT_EQ(c->checkFromIndex(), 0);
    EXPECT_EQ(enabled(*cr->toIndexButton()), (std::vector<bool>{1, 1, 1, 1, 1, 1}));
    choose(*cr->fromIndexButton(), "3\t$02");
    EXPECT_EQ(c->checkFromIndex(), 2);
    EXPECT_EQ(enabled(*cr->toIndexButton()), (std::vector<bool>{0, 0, 1, 1, 1, 1}));
}

// A command chosen anyway (a stale menu) with a value the model's rules refuse changes nothing and
// records nothing; the control shows the stored value again.
TEST_F(SubstitutionEditors, RefusedChoicesLeaveTheSubstitutionAsItWas) {
    auto c = checksum(1, 3, 4);
    auto t = QRBMIDITextSubstitution::make(2, 3);
    open("F0 01 02 03 04 F7", {c, t});
    auto* cr = rowFor<QRBMIDIChecksumSubstitutionController>(c);
    auto* tr = rowFor<QRBMIDITextSubstitutionController>(t);
    ASSERT_TRUE(cr && tr);
    struct Case {
        const char* name;
        std::function<void()> choose;
        QRBPopUpButton* button;
        int64_t shown;
    };
    const Case cases[] = {
        {"checksum end before its start", [&] { cr->changeToIndex(0); }, cr->toIndexButton(), 3},
        {"checksum start after its end", [&] { cr->changeFromIndex(5); }, cr->fromIndexButton(), 1},
        {"checksum written into its own range", [&] { cr->changeByte(2); }, cr->byteButton(), 4},
        {"text end before its start", [&] { tr->changeToIndex(1); }, tr->toIndexButton(), 3},
        {"text start after its end", [&] { tr->changeFromIndex(4); }, tr->fromIndexButton(), 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.choose();
        EXPECT_EQ(c->checkFromIndex(), 1);
        EXPECT_EQ(c->checkToIndex(), 3);
        EXPECT_EQ(c->templateByteIndex(), 4);
        EXPECT_EQ(t->templateBytesFromIndex(), 2);
        EXPECT_EQ(t->templateBytesToIndex(), 3);
        EXPECT_FALSE(undo->canUndo());
        EXPECT_EQ(k.button->selectedTag(), k.shown);
    }
}

// Every command of every kind of row, chosen as the user does: one step with the command's name,
// and undo puts the field back and shows it.
TEST_F(SubstitutionEditors, EachCommandIsOneNamedUndoStep) {
    auto n = number(1);
    auto ch = channel(0);
    auto c = checksum(1, 2, 4);
    open("B0 07 10 20 00 F7", {n, ch, c});
    auto* nr = rowFor<QRBMIDINumberSubstitutionController>(n);
    auto* chr = rowFor<QRBMIDINumberSubstitutionController>(ch);
    auto* cr = rowFor<QRBMIDIChecksumSubstitutionController>(c);
    ASSERT_TRUE(nr && chr && cr);

    // Drags over a bit selector's cells, from one column to another.
    auto drag = [](QRBBitRangeSelectorView* view, unsigned from, unsigned to) {
        auto send = [&](QEvent::Type type, unsigned column) {
            const QPointF at(view->centerOfColumn(column));
            QMouseEvent e(type, at, view->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &e);
        };
        send(QEvent::MouseButtonPress, from);
        for (unsigned col = from; col != to; col += (to > from ? 1 : -1)) send(QEvent::MouseMove, col);
        send(QEvent::MouseMove, to);
        send(QEvent::MouseButtonRelease, to);
    };

    struct Case {
        const char* undoName;
        std::function<void()> command;
        std::function<std::string()> field;
        std::string before, after;
        std::function<std::string()> shown;  // what the control shows of the field
    };
    auto str = [](auto v) { return std::to_string(v); };
    const Case cases[] = {
        {"Set Destination Byte", [&] { choose(*nr->byteButton(), "4\t$20"); },
         [&] { return str(n->templateByteIndex()); }, "1", "3",
         [&] { return str(nr->byteButton()->selectedTag().value_or(-1)); }},
        // The value's top 3 bits of 7: columns 0 to 2 of the 7-bit slice selector.
        {"Select Slice", [&] { drag(nr->sliceSelector(), 0, 2); }, [&] { return n->slice().toString(); }, "{0, 7}",
         "{4, 3}", [&] { return nr->sliceSelector()->range().toString(); }},
        // The channel's 4 bits moved up by 3 in its byte: the slice keeps its width.
        {"Set Slice Position", [&] { drag(chr->positionSelector(), 5, 2); },
         [&] { return str(ch->templateByteBitOffset()); }, "0", "3",
         [&] { return str(chr->positionSelector()->range().location); }},
        {"Choose Checksum Method", [&] { choose(*cr->kindButton(), "7-bit Exclusive Or"); },
         [&] { return str(c->type()); }, "200", "300",
         [&] { return str(cr->kindButton()->selectedTag().value_or(-1)); }},
        {"Set From Position", [&] { choose(*cr->fromIndexButton(), "1\t$B0"); },
         [&] { return str(c->checkFromIndex()); }, "1", "0",
         [&] { return str(cr->fromIndexButton()->selectedTag().value_or(-1)); }},
        {"Set To Position", [&] { choose(*cr->toIndexButton(), "4\t$20"); }, [&] { return str(c->checkToIndex()); },
         "2", "3", [&] { return str(cr->toIndexButton()->selectedTag().value_or(-1)); }},
        {"Set Destination Byte", [&] { choose(*cr->byteButton(), "6\t$F7"); },
         [&] { return str(c->templateByteIndex()); }, "4", "5",
         [&] { return str(cr->byteButton()->selectedTag().value_or(-1)); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.undoName);
        ASSERT_EQ(k.field(), k.before);
        k.command();
        EXPECT_EQ(k.field(), k.after);
        EXPECT_EQ(k.shown(), k.after);
        EXPECT_EQ(undo->undoActionName(), k.undoName);
        undo->undo();
        EXPECT_EQ(k.field(), k.before);
        EXPECT_EQ(k.shown(), k.before);
        EXPECT_FALSE(undo->canUndo()) << "one step";
    }

    // The text row, in a template of its own (only one argument-reading substitution per template).
    editor.reset();
    midiTemplate = std::make_shared<QRBMIDITemplate>();
    midiTemplate->setUndoManager(undo);
    auto t = QRBMIDITextSubstitution::make(1, 2);
    open("F0 41 42 43 F7", {t});
    auto* tr = rowFor<QRBMIDITextSubstitutionController>(t);
    ASSERT_TRUE(tr);
    choose(*tr->toIndexButton(), "4\t$43");
    EXPECT_EQ(t->templateBytesToIndex(), 3);
    EXPECT_EQ(undo->undoActionName(), "Set To Position");
    choose(*tr->fromIndexButton(), "3\t$42");
    EXPECT_EQ(t->templateBytesFromIndex(), 2);
    EXPECT_EQ(undo->undoActionName(), "Set From Position");
    undo->undo();
    undo->undo();
    EXPECT_EQ(t->substitutedBytesRange(), (QRBMIDIRange{1, 2}));
    EXPECT_EQ(tr->fromIndexButton()->selectedTag(), 1);
    EXPECT_EQ(tr->toIndexButton()->selectedTag(), 2);
}

TEST_F(SubstitutionEditors, TheRangeTextNamesThePrecision) {
    struct Case {
        int64_t max;
        const char* text;
    };
    for (const Case& k : {Case{1, "range: 0 - 1 (1 bit)"}, Case{127, "range: 0 - 127 (7 bits)"},
                          Case{16383, "range: 0 - 16383 (14 bits)"}}) {
        EXPECT_EQ(QRBMIDINumberSubstitutionController::describeDataRange(*number(0, k.max)).toStdString(), k.text);
    }
    // A new value range of the template reaches the row: its text and the value bits offered.
    auto n = number(1);
    open("B0 07 00", {n});
    auto* row = rowFor<QRBMIDINumberSubstitutionController>(n);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->titleField()->text(), "Substitute Number Value");
    EXPECT_EQ(row->rangeField()->text(), "range: 0 - 127 (7 bits)");
    EXPECT_EQ(row->sliceSelector()->selector().bitCount(), 7u);
    editor->maxValueRangeField()->setText("1");
    editor->changeArgumentValueRange(false);
    EXPECT_EQ(row->rangeField()->text(), "range: 0 - 1 (1 bit)");
    EXPECT_EQ(row->sliceSelector()->selector().bitCount(), 1u);
    EXPECT_EQ(row->sliceSelector()->range(), n->slice());
}

TEST_F(SubstitutionEditors, ConflictsShowInRedUntilResolved) {
    auto n = number(1);
    auto ch = channel(1);
    open("B0 07 00", {n, ch});
    auto* nr = rowFor<QRBMIDINumberSubstitutionController>(n);
    auto* chr = rowFor<QRBMIDINumberSubstitutionController>(ch);
    ASSERT_TRUE(nr && chr);
    EXPECT_EQ(chr->titleField()->text(), "Substitute Output Channel");
    // Both write bits 0 to 3 of byte 2.
    EXPECT_TRUE(nr->byteButton()->selectedItemConflicting());
    EXPECT_TRUE(chr->byteButton()->selectedItemConflicting());
    EXPECT_EQ(nr->positionSelector()->selector().errorBits(), (QRBMIDIBitSet{0, 1, 2, 3}));
    EXPECT_EQ(nr->byteButton()->palette().color(QPalette::ButtonText), QColor(Qt::red));

    choose(*chr->byteButton(), "1\t$B0");
    EXPECT_FALSE(nr->byteButton()->selectedItemConflicting());
    EXPECT_FALSE(chr->byteButton()->selectedItemConflicting());
    EXPECT_TRUE(nr->positionSelector()->selector().errorBits().empty());
    EXPECT_NE(nr->byteButton()->palette().color(QPalette::ButtonText), QColor(Qt::red));
    undo->undo();
    EXPECT_TRUE(nr->byteButton()->selectedItemConflicting()) << "undo brings the conflict back";
}

TEST_F(SubstitutionEditors, DeletingARowIsOneUndoStepThatBringsItBack) {
    auto n = number(1);
    auto c = checksum(0, 1, 2);
    open("B0 07 00", {n, c});
    auto* row = rowFor(c);
    ASSERT_TRUE(row && row->deleteButton());
    EXPECT_EQ(row->view()->objectName(), "QRBMIDIChecksumSubstitution");

    // Faint, until the pointer comes over it.
    QRBDeleteSubstitutionButton* button = row->deleteButton();
    EXPECT_DOUBLE_EQ(button->alphaValue(), QRBDeleteSubstitutionButton::kRestingAlpha);
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), button->mapToGlobal(QPointF(4, 4)));
    QApplication::sendEvent(button, &enter);
    EXPECT_DOUBLE_EQ(button->targetAlphaValue(), QRBDeleteSubstitutionButton::kHoverAlpha);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_DOUBLE_EQ(button->targetAlphaValue(), QRBDeleteSubstitutionButton::kRestingAlpha);
    // At the row's top right corner.
    const QRect frame = button->geometry();
    EXPECT_EQ(frame.size(), QSize(14, 14));
    EXPECT_EQ(frame.right(), row->view()->width() - 24 + 13);
    EXPECT_EQ(frame.top(), 10);

    QPointer<QRBDeleteSubstitutionButton> guard(button);
    button->click();
    // The button goes dim at once; its row goes with the substitution.
    ASSERT_TRUE(guard);
    EXPECT_FALSE(guard->isEnabled());
    EXPECT_EQ(midiTemplate->substitutions().size(), 1u);
    EXPECT_EQ(rowFor(c), nullptr);
    EXPECT_EQ(undo->undoActionName(), "Delete Substitution");

    undo->undo();
    ASSERT_EQ(midiTemplate->substitutions().size(), 2u);
    auto* back = rowFor<QRBMIDIChecksumSubstitutionController>(c);
    ASSERT_TRUE(back) << "undo brings the row back";
    EXPECT_TRUE(back->deleteButton()->isEnabled());
    EXPECT_EQ(back->byteButton()->selectedTag(), 2);
    EXPECT_FALSE(undo->canUndo());
}

// A substitution kind the list does not know.
class UnknownSubstitution : public QRBMIDISubstitution {
public:
    QRBMIDISubstitutionPtr copy() const override { return std::make_shared<UnknownSubstitution>(); }
    void adjustForAddedTemplateBytesInRange(QRBMIDIRange) override {}
    void adjustForRemovedTemplateBytesInRange(QRBMIDIRange) override {}
    bool applySubstitutionOnBuffer(foundation::Data&, const QRBAction*, QRBMIDIBufferLayout&) override { return false; }
    bool isAffectingTemplateBytesInRange(QRBMIDIRange) const override { return false; }
    int64_t convertTemplateBitIndexToLocalBitIndex(int64_t bit) const override { return bit; }
    void substituteZerosInBuffer(foundation::Data&) const override {}
    void extractValuesFromBuffer(const foundation::Data&, QRBMIDIExtractedValues&) const override {}
};

TEST_F(SubstitutionEditors, RowsAreMadeOnlyForWhatTheyEdit) {
    open("B0 07 00", {});
    QRBMIDITemplateController* parent = editor.get();
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a number row for a text",
         [&] { QRBMIDINumberSubstitutionController(QRBMIDITextSubstitution::make(0, 1), parent); },
         QRBMIDISubstitutionController::kWrongClass},
        {"a text row for a checksum", [&] { QRBMIDITextSubstitutionController(checksum(0, 1, 2), parent); },
         QRBMIDISubstitutionController::kWrongClass},
        {"no substitution", [&] { QRBMIDIChecksumSubstitutionController(nullptr, parent); },
         QRBMIDISubstitutionController::kNilSubstitution},
        {"no editor", [&] { QRBMIDINumberSubstitutionController(number(0), nullptr); },
         QRBMIDISubstitutionController::kNilParent},
        {"an unknown kind",
         [&] {
             QRBMIDISubstitutionController::controllerWithSubstitution(std::make_shared<UnknownSubstitution>(), parent);
         },
         "Unhandled substitution class: QRBMIDISubstitution"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        try {
            k.make();
            ADD_FAILURE() << "made";
        } catch (const foundation::Exception& e) {
            EXPECT_EQ(e.reason(), k.reason);
        }
    }
    // Each kind gets its row.
    EXPECT_TRUE(dynamic_cast<QRBMIDINumberSubstitutionController*>(
        QRBMIDISubstitutionController::controllerWithSubstitution(channel(0), parent).get()));
    EXPECT_TRUE(dynamic_cast<QRBMIDITextSubstitutionController*>(
        QRBMIDISubstitutionController::controllerWithSubstitution(QRBMIDITextSubstitution::make(0, 1), parent).get()));
    EXPECT_TRUE(dynamic_cast<QRBMIDIChecksumSubstitutionController*>(
        QRBMIDISubstitutionController::controllerWithSubstitution(checksum(0, 1, 2), parent).get()));
}

}  // namespace

// The hex field's editing without a display: the bytes and reports each edit gives (which the
// template editor turns into moved and removed substitutions), the field's height, the mouse's
// selections and which end of a selection the view follows.
#include "ui/templates/QRBHexEditModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

using ui::QRBHexEditModel;
using ui::QRBHexRange;

namespace {

constexpr unsigned kEdit =
    QRBHexEditModel::ContentValue | QRBHexEditModel::ContentLength | QRBHexEditModel::SelectedRanges;  // 0xB
constexpr unsigned kValue = QRBHexEditModel::ContentValue;

struct Recorder {
    QRBHexEditModel model;
    std::vector<unsigned> reports;
    Recorder(foundation::Data bytes, QRBHexRange selection) {
        model.setBytes(bytes);
        model.setSelection(selection);
        model.setReporter([this](unsigned bits) { reports.push_back(bits); });
    }
};

struct EditCase {
    std::string name;
    foundation::Data bytes;
    QRBHexRange selection;
    std::function<void(QRBHexEditModel&)> edit;
    foundation::Data expectedBytes;
    std::vector<unsigned> expectedReports;
    QRBHexRange expectedSelection;
};

class HexEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(HexEdits, GiveTheseBytesReportsAndSelection) {
    const EditCase& c = GetParam();
    Recorder r(c.bytes, c.selection);
    c.edit(r.model);
    EXPECT_EQ(r.model.bytes(), c.expectedBytes);
    EXPECT_EQ(r.reports, c.expectedReports);
    EXPECT_EQ(r.model.selection(), c.expectedSelection);
}

void type(QRBHexEditModel& m, const char* digits) {
    for (const char* d = digits; *d; ++d) m.typeHexDigit(*d);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, HexEdits,
    ::testing::Values(
        EditCase{"InsertInTheMiddle", {1, 2, 3}, {1, 0}, [](auto& m) { m.insertBytes({0xAA, 0xBB}); },
                 {1, 0xAA, 0xBB, 2, 3}, {kEdit}, {3, 0}},
        EditCase{"DeleteASelection", {1, 2, 3, 4}, {1, 2}, [](auto& m) { m.deleteBackward(); }, {1, 4}, {kEdit}, {1, 0}},
        EditCase{"BackspaceRemovesTheByteBefore", {1, 2, 3}, {2, 0}, [](auto& m) { m.deleteBackward(); }, {1, 3},
                 {kEdit}, {1, 0}},
        EditCase{"ForwardDeleteRemovesTheByteAfter", {1, 2, 3}, {0, 0}, [](auto& m) { m.deleteForward(); }, {2, 3},
                 {kEdit}, {0, 0}},
        EditCase{"BackspaceAtTheStartDoesNothing", {1, 2}, {0, 0}, [](auto& m) { m.deleteBackward(); }, {1, 2}, {},
                 {0, 0}},
        EditCase{"ForwardDeleteAtTheEndDoesNothing", {1, 2}, {2, 0}, [](auto& m) { m.deleteForward(); }, {1, 2}, {},
                 {2, 0}},
        // A replacement is a removal, then an insertion where the removed bytes stood.
        EditCase{"ReplaceASelection", {1, 2, 3, 4}, {1, 2}, [](auto& m) { m.insertBytes({0xAA}); }, {1, 0xAA, 4},
                 {kEdit, kEdit}, {2, 0}},
        // The first digit inserts a byte, the second completes it in place.
        EditCase{"TwoNibblesMakeOneByte", {1, 2}, {1, 0}, [](auto& m) { type(m, "F7"); }, {1, 0xF7, 2},
                 {kEdit, kValue}, {2, 0}},
        EditCase{"NibblesOverASelection", {1, 2, 3}, {0, 2}, [](auto& m) { type(m, "4a"); }, {0x4A, 3},
                 {kEdit, kEdit, kValue}, {1, 0}},
        EditCase{"ThreeNibblesStartASecondByte", {}, {0, 0}, [](auto& m) { type(m, "F04"); }, {0xF0, 0x04},
                 {kEdit, kValue, kEdit}, {2, 0}},
        // Moving the caret ends a half-typed byte: the next digit starts a new one.
        EditCase{"AMoveEndsTheNibble", {}, {0, 0},
                 [](auto& m) {
                     type(m, "A");
                     m.move(QRBHexEditModel::Move::End, false);
                     type(m, "B");
                 },
                 {0x0A, 0x0B}, {kEdit, kEdit}, {2, 0}},
        EditCase{"NotADigitChangesNothing", {1}, {0, 1}, [](auto& m) { EXPECT_FALSE(m.typeHexDigit('g')); }, {1}, {},
                 {0, 1}},
        EditCase{"OwnerPushOfEqualBytesReportsNothing", {1, 2}, {2, 0}, [](auto& m) { m.setBytes({1, 2}); }, {1, 2},
                 {}, {2, 0}},
        // Pushed shorter content pulls the caret in with it.
        EditCase{"OwnerPushOfShorterBytes", {1, 2, 3}, {3, 0}, [](auto& m) { m.setBytes({9}); }, {9}, {kEdit},
                 {1, 0}},
        EditCase{"OwnerPushOfSameLength", {1, 2}, {1, 0}, [](auto& m) { m.setBytes({3, 4}); }, {3, 4}, {kValue},
                 {1, 0}}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST(HexFieldHeight, LinesForContentLengths) {
    struct Case {
        size_t length, bytesPerLine, lines;
    };
    const Case cases[] = {
        {0, 16, 3},   {16, 16, 3},
        {47, 16, 3},  {48, 16, 4},
        {100, 8, 13}, {std::numeric_limits<size_t>::max(), 1, std::numeric_limits<size_t>::max()},  // saturates
    };
    for (const Case& c : cases)
        EXPECT_EQ(QRBHexEditModel::lineCount(c.length, c.bytesPerLine), c.lines) << c.length << "/" << c.bytesPerLine;
    EXPECT_DOUBLE_EQ(QRBHexEditModel::heightForLines(QRBHexEditModel::lineCount(0, 16), 20.0), 67.0);
}

TEST(HexFieldMouse, DoubleAndTripleClickSelections) {
    struct Case {
        const char* name;
        foundation::Data bytes;
        std::function<void(QRBHexEditModel&)> click;
        QRBHexRange selection;
    };
    const Case cases[] = {
        {"double click selects the byte", {1, 2, 3, 4}, [](auto& m) { m.doubleClick(2); }, {2, 1}},
        {"past the end selects the last byte", {1, 2, 3, 4}, [](auto& m) { m.doubleClick(9); }, {3, 1}},
        {"on empty content selects nothing", {}, [](auto& m) { m.doubleClick(0); }, {0, 0}},
        {"triple click selects all", {1, 2, 3, 4}, [](auto& m) { m.tripleClick(); }, {0, 4}},
        {"drag from 1 to 3",
         {1, 2, 3, 4},
         [](auto& m) {
             m.mouseDown(1, false);
             m.mouseDragged(3);
         },
         {1, 2}},
        {"drag backwards from 3 to 0",
         {1, 2, 3, 4},
         [](auto& m) {
             m.mouseDown(3, false);
             m.mouseDragged(0);
         },
         {0, 3}},
    };
    for (const Case& c : cases) {
        QRBHexEditModel m;
        m.setBytes(c.bytes);
        c.click(m);
        EXPECT_EQ(m.selection(), c.selection) << c.name;
    }
}

TEST(HexFieldCaret, ShiftExtensionsFollowTheMovingEnd) {
    using Move = QRBHexEditModel::Move;
    struct Case {
        const char* name;
        size_t start;
        std::vector<std::pair<Move, bool>> moves;
        QRBHexRange selection;
        size_t followed;
    };
    const Case cases[] = {
        {"Shift-right grows at the end, which is followed", 2, {{Move::Right, true}, {Move::Right, true}}, {2, 2}, 4},
        {"Shift-left grows at the start, which is followed", 5, {{Move::Left, true}, {Move::Left, true}}, {3, 2}, 3},
        {"a move without Shift collapses to the selection's edge",
         2,
         {{Move::Right, true}, {Move::Right, true}, {Move::Right, false}},
         {4, 0},
         4},
        {"down a line", 3, {{Move::Down, false}}, {7, 0}, 7},
        {"Shift-down selects a line", 1, {{Move::Down, true}}, {1, 4}, 5},
        {"down past the end stops at the end", 9, {{Move::Down, false}}, {10, 0}, 10},
        {"Shift-line start selects back to the line's first byte", 5, {{Move::LineStart, true}}, {4, 1}, 4},
        {"line end", 5, {{Move::LineEnd, false}}, {8, 0}, 8},
    };
    for (const Case& c : cases) {
        QRBHexEditModel m;
        m.setBytesPerLine(4);
        m.setBytes(foundation::Data(10, 0));
        m.mouseDown(c.start, false);
        for (auto [move, shift] : c.moves) m.move(move, shift);
        EXPECT_EQ(m.selection(), c.selection) << c.name;
        EXPECT_EQ(m.bytePositionForCentering(), c.followed) << c.name;
    }
}

}  // namespace

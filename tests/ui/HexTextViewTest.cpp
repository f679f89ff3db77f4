// The hex byte field on screen: typed keys become bytes and reports, the height follows the
// content, clicks select, the caret stays in sight inside a scroll area, and marked ranges get
// their dashed underlines.
#include "TemplateEditorTestSupport.h"
#include "UiTestSupport.h"
#include "ui/templates/QRBHexTextView.h"

#include <QImage>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace templatesui;
using ui::QRBHexRange;
using ui::QRBHexTextView;

namespace {

struct Reports : ui::QRBHexTextViewDelegate {
    std::vector<unsigned> bits;
    void hexTextViewDidChangeProperties(QRBHexTextView&, unsigned properties) override { bits.push_back(properties); }
};

class HexTextView : public ::testing::Test {
protected:
    void SetUp() override {
        view.setDelegate(&reports);
        view.setBytesPerLine(16);
        view.show();
        view.setFocus();
    }
    QPoint centreOfByte(size_t i) {
        const QPoint o = view.originForCharacterAtByteIndex(i);
        return o + QPoint(view.charWidth(), static_cast<int>(view.lineHeight() / 2));
    }
    QRBHexTextView view;
    Reports reports;
};

TEST_F(HexTextView, TypedPairsBecomeBytesWithAReportForEachChange) {
    type(view, "F0 43");
    EXPECT_EQ(view.data(), (foundation::Data{0xF0, 0x43}));
    EXPECT_EQ(reports.bits, (std::vector<unsigned>{0xB, 0x1, 0xB, 0x1}));
    key(view, Qt::Key_Left, Qt::ShiftModifier);
    key(view, Qt::Key_Backspace);
    EXPECT_EQ(view.data(), (foundation::Data{0xF0}));
    EXPECT_EQ(reports.bits.back(), 0xBu);
}

TEST_F(HexTextView, ClipboardTextIsHexPairsWithBlanksBetweenThem) {
    const std::pair<const char*, std::optional<std::vector<uint8_t>>> cases[] = {
        {"F0 43 f7", std::vector<uint8_t>{0xF0, 0x43, 0xF7}},
        {"f043\n10", std::vector<uint8_t>{0xF0, 0x43, 0x10}},
        {"  7F  ", std::vector<uint8_t>{0x7F}},
        {"", std::vector<uint8_t>{}},
        {"F0 4", std::nullopt},
        {"F 04", std::nullopt},
        {"0xF0", std::nullopt},
        {"G0", std::nullopt},
        {"\u00e90", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto bytes = ui::QRBHexTextView::bytesFromHexText(QString::fromUtf8(text));
        if (expected) {
            EXPECT_EQ(bytes, foundation::Data(expected->begin(), expected->end())) << text;
        } else
            EXPECT_FALSE(bytes) << text;
    }
    EXPECT_EQ(ui::QRBHexTextView::hexTextFromBytes({0xB0, 0x07, 0x00}).toStdString(), "B0 07 00");
}

TEST_F(HexTextView, TheHeightFollowsTheContentWithThreeLinesAtLeast) {
    const double lh = view.lineHeight();
    struct Case {
        size_t length;
        int lines;
    };
    for (Case c : {Case{0, 3}, Case{16, 3}, Case{48, 4}, Case{60, 4}, Case{64, 5}}) {
        view.setData(foundation::Data(c.length, 0x11));
        EXPECT_EQ(view.height(), static_cast<int>(std::ceil(lh * c.lines + 7))) << c.length;
    }
}

TEST_F(HexTextView, DoubleClickSelectsTheByteAndATripleClickAll) {
    view.setData({1, 2, 3, 4, 5});
    doubleClick(view, centreOfByte(2));
    EXPECT_EQ(view.selectionRange(), (QRBHexRange{2, 1}));
    click(view, centreOfByte(2));
    EXPECT_EQ(view.selectionRange(), (QRBHexRange{0, 5}));
    // A click long after is a plain click again: a caret.
    uitest::spinFor(QApplication::doubleClickInterval() / 1000.0 + 0.1);
    click(view, centreOfByte(1));
    EXPECT_EQ(view.selectionRange().length, 0u);
}

TEST_F(HexTextView, TheCaretStaysInSightOfTheEnclosingScrollArea) {
    QScrollArea area;
    auto* field = new QRBHexTextView;
    area.setWidget(field);
    area.setWidgetResizable(true);
    area.resize(400, 80);
    field->setBytesPerLine(8);
    field->setData(foundation::Data(200, 0x7F));
    area.show();
    field->setFocus();
    QScrollBar* bar = area.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    key(*field, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    key(*field, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    // Extending downwards follows the selection's end.
    for (int i = 0; i < 10; ++i) key(*field, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_GT(bar->value(), 0);
}

// Counts the pixels of a colour family along the underline row of one byte.
int tinted(const QImage& image, QPoint origin, int width, int y, bool red) {
    int count = 0;
    for (int x = origin.x(); x < origin.x() + width; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (red ? (c.red() > c.blue() + 60) : (c.blue() > c.red() + 60)) ++count;
    }
    return count;
}

TEST_F(HexTextView, MarkedRangesAreUnderlinedRedWhenConflictingElseBlue) {
    view.setData({0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0xF7});
    view.clearFocus();
    view.hexRepresenter().addUnderlinedBytesRange({{1, 3}, false});
    view.hexRepresenter().addUnderlinedBytesRange({{5, 2}, true});
    view.representerChangedProperties();
    const QImage image = view.grab().toImage();
    const int y = static_cast<int>(view.originForCharacterAtByteIndex(0).y() + view.lineHeight() - 1);
    const int cw = view.charWidth();
    EXPECT_GT(tinted(image, view.originForCharacterAtByteIndex(1), 2 * cw, y, false), 0) << "blue under byte 1";
    EXPECT_GT(tinted(image, view.originForCharacterAtByteIndex(5), 2 * cw, y, true), 0) << "red under byte 5";
    EXPECT_EQ(tinted(image, view.originForCharacterAtByteIndex(0), 2 * cw, y, false) +
                  tinted(image, view.originForCharacterAtByteIndex(0), 2 * cw, y, true),
              0)
        << "nothing under byte 0";
    EXPECT_EQ(tinted(image, view.originForCharacterAtByteIndex(7), 2 * cw, y, true), 0) << "nothing under byte 7";

    // The picture: a range underlined across a line break, marked bytes, a selection.
    QRBHexTextView shown;
    shown.setBytesPerLine(16);
    foundation::Data sysex(40);
    for (size_t i = 0; i < sysex.size(); ++i) sysex[i] = static_cast<uint8_t>(i * 7);
    shown.setData(sysex);
    shown.hexRepresenter().addUnderlinedBytesRange({{12, 9}, false});
    shown.hexRepresenter().addUnderlinedBytesRange({{30, 4}, true});
    shown.hexRepresenter().addWritableRange({21, 1});
    shown.hexRepresenter().addWritableRange({32, 2});
    shown.hexRepresenter().addDiffInsertionRange({33, 1});
    shown.setSelectionRange({2, 3});
    shown.show();
    screenshot(shown, "hex-byte-view");
}

}  // namespace

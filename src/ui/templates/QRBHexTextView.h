#pragma once
// The hex byte field: a short byte string as hex pairs, a fixed number of bytes per line. The
// user types, inserts and deletes bytes (QRBHexEditModel does the editing); every change goes to
// the delegate with its property bits. The field grows in height with its content, keeps the
// caret in sight inside an enclosing scroll area, and marks byte ranges its owner names: bytes
// a substitution writes, bytes in conflict, and dashed underlines under checksummed ranges.
//
// Main thread only.

#include "ui/templates/QRBHexEditModel.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <limits>

#include <optional>
#include <vector>

namespace ui {

class QRBHexTextView;

class QRBHexTextViewDelegate {
public:
    virtual ~QRBHexTextViewDelegate() = default;
    virtual void hexTextViewDidChangeProperties(QRBHexTextView& view, unsigned properties) = 0;
};

// The marks the field draws over its bytes.
class QRBHexTextRepresenter {
public:
    struct UnderlinedRange {
        QRBHexRange range;
        bool isConflicting = false;
    };

    const std::vector<UnderlinedRange>& underlinedBytesRanges() const { return underlined_; }
    void addUnderlinedBytesRange(UnderlinedRange range) { underlined_.push_back(range); }
    void clearUnderlinedBytesRanges() { underlined_.clear(); }

    // Bytes a substitution writes, and the bytes among them in conflict (drawn over the first).
    const std::vector<QRBHexRange>& writableRanges() const { return writable_; }
    const std::vector<QRBHexRange>& diffInsertionRanges() const { return diffInsertion_; }
    void addWritableRange(QRBHexRange range) { writable_.push_back(range); }
    void addDiffInsertionRange(QRBHexRange range) { diffInsertion_.push_back(range); }
    void removeAttributes() {
        writable_.clear();
        diffInsertion_.clear();
    }

    // An optional bar behind the line of one byte range.
    const std::optional<QColor>& highlightColor() const { return highlightColor_; }
    QRBHexRange highlightRange() const { return highlightRange_; }
    void setHighlightColor(std::optional<QColor> color) { highlightColor_ = color; }
    void setHighlightRange(QRBHexRange range) { highlightRange_ = range; }

private:
    std::vector<UnderlinedRange> underlined_;
    std::vector<QRBHexRange> writable_;
    std::vector<QRBHexRange> diffInsertion_;
    std::optional<QColor> highlightColor_;
    QRBHexRange highlightRange_;
};

class QRBHexTextView : public QWidget {
public:
    static constexpr const char* kBytesPerLineZeroError = "bytesPerLine can't be 0";
    // The left and top margins of the text.
    static constexpr int kMargin = 4;

    explicit QRBHexTextView(QWidget* parent = nullptr);

    const foundation::Data& data() const { return model_.bytes(); }
    // Equal bytes are ignored and report nothing.
    void setData(const foundation::Data& data) { model_.setBytes(data); }
    QRBHexRange selectionRange() const { return model_.selection(); }
    void setSelectionRange(QRBHexRange range) { model_.setSelection(range); }
    QRBHexEditModel& model() { return model_; }

    // 0: as many as fit the width; a width too narrow for one is an internal error.
    void setBytesPerLine(size_t n);
    size_t bytesPerLine() const { return model_.bytesPerLine(); }

    QRBHexTextRepresenter& hexRepresenter() { return representer_; }
    // The owner changed the marks: redraw them.
    void representerChangedProperties() { update(); }

    QRBHexTextViewDelegate* delegate() const { return delegate_; }
    void setDelegate(QRBHexTextViewDelegate* delegate) { delegate_ = delegate; }

    // The most bytes the field may hold: a paste or a typed byte past it is refused as a whole,
    // with the bell and lengthRefused (told the length it would have made).
    size_t maximumLength() const { return maximumLength_; }
    void setMaximumLength(size_t length) { maximumLength_ = length; }
    std::function<void(size_t length)> lengthRefused;

    void setTextFont(const QFont& font);
    double lineHeight() const;
    // A byte takes two characters and a space.
    int charWidth() const;
    int cellWidth() const { return 3 * charWidth(); }
    // Layout: the top left of the character pair of byte `index` (the caret position `index`).
    QPoint originForCharacterAtByteIndex(size_t index) const;
    // The caret position nearest a point.
    size_t indexOfCharacterAtPoint(QPoint point) const;
    // The byte under a point (may be past the end).
    size_t byteIndexAtPoint(QPoint point) const;
    // The width n bytes a line take, and the bytes a width holds.
    int minimumViewWidthForBytesPerLine(size_t n) const;
    size_t maximumBytesPerLineForViewWidth(int width) const;
    // Scrolls the enclosing scroll area when the byte's character is out of sight.
    void centerScrollViewAtBytePosition(size_t position);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The clipboard commands, on the selected bytes: copied as hex pairs ("B0 07 00"); pasted
    // text that holds anything but hex pairs (blanks between them allowed) changes nothing.
    // Another program's text is pasted when its answer comes.
    void copy();
    void cut();
    void paste();
    // The bytes a text holds as hex pairs; none when it holds anything else.
    static std::optional<foundation::Data> bytesFromHexText(const QString& text);
    static QString hexTextFromBytes(const foundation::Data& bytes);

    // The field's own font: the desktop's monospaced one.
    static QFont defaultFont();

private:
    void pasteText(const QString& text);
    // Whether `count` more bytes in place of the selection would pass the maximum: then refused.
    bool refusesInserting(size_t count);

protected:
    // While the field has the focus, it owns the keys it edits with: the window's and the pane's
    // shortcuts for the same keys (Delete, the clipboard, Duplicate, Select All) do not see them.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Whether the field takes this key press itself.
    static bool ownsKey(const QKeyEvent& event);
    void modelChanged(unsigned properties);
    void updateHeight();

    QRBHexEditModel model_;
    QRBHexTextRepresenter representer_;
    QRBHexTextViewDelegate* delegate_ = nullptr;
    size_t maximumLength_ = std::numeric_limits<size_t>::max();
    QFont font_;
    // 0 asked for: the bytes per line follow the width.
    bool fitsWidth_ = true;
    // Triple clicks: Qt reports the second press of a double click; a third press soon after,
    // near the same place, selects all.
    QElapsedTimer sinceDoubleClick_;
    QPoint doubleClickPoint_;
};

}  // namespace ui

#pragma once
// What the hex byte field edits, without a display: the bytes, the caret and selection, typing
// in nibbles, insertion and deletion, and the change reports the field hands to its delegate.
//
// Every change is reported once, after it is complete, with the bits of what changed: 0x1 the
// content's value, 0x2 its length, 0x8 the selection. The template editor works out what bytes
// were inserted or removed from those reports alone (the selection before the edit for an
// insertion, the selection after it for a removal), so an edit that both removes and inserts
// (typing over a selection, pasting over one) is reported as two edits: first the removal, then
// the insertion. That way substitutions on the replaced bytes are dealt with as a deletion and
// those after them move by the net change.
//
// Main thread only.

#include "foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

namespace ui {

struct QRBHexRange {
    size_t location = 0;
    size_t length = 0;

    size_t end() const { return location + length; }
    bool operator==(const QRBHexRange&) const = default;
};

class QRBHexEditModel {
public:
    enum Property : unsigned { ContentValue = 0x1, ContentLength = 0x2, SelectedRanges = 0x8 };
    using Reporter = std::function<void(unsigned properties)>;

    enum class Move { Left, Right, Up, Down, LineStart, LineEnd, Start, End };

    // Lines the field shows for `length` bytes at `bytesPerLine` a line: a full last line adds an
    // empty one for the caret, and there are never fewer than three. Saturates instead of
    // wrapping for absurd lengths.
    static size_t lineCount(size_t length, size_t bytesPerLine);
    // The field's height: the lines plus a margin of 7 points.
    static double heightForLines(size_t lines, double lineHeight) { return lineHeight * double(lines) + 7.0; }

    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }

    const foundation::Data& bytes() const { return bytes_; }
    // The owner's push of new content: the caret keeps its place where it still can. Equal bytes
    // change nothing and report nothing.
    void setBytes(const foundation::Data& bytes);

    QRBHexRange selection() const;
    // Caret at one end of the selection, anchor at the other; both are positions between bytes.
    size_t caret() const { return caret_; }
    size_t anchor() const { return anchor_; }
    void setSelection(QRBHexRange range);
    void selectAll();

    size_t bytesPerLine() const { return bytesPerLine_; }
    void setBytesPerLine(size_t n) { bytesPerLine_ = n == 0 ? 1 : n; }

    // ---- typing
    // A hex digit: the first starts a byte (replacing the selection), the second completes it.
    // Anything else is refused (false) and changes nothing.
    bool typeHexDigit(char digit);
    bool hasPendingNibble() const { return pendingNibble_; }
    // Replaces the selection with `bytes`.
    void insertBytes(const foundation::Data& bytes);
    // Backspace and forward delete: the selection, else the byte before or after the caret.
    void deleteBackward();
    void deleteForward();

    // Whether the change being reported was typed (a hex digit), and the typing run it belongs
    // to: digits typed one after another share a run, as a text field's typing is one step to
    // undo; anything else (a move, a click, a deletion, a paste, bytes the owner pushes) ends it.
    bool isTyping() const { return typing_; }
    uint64_t typingRun() const { return typingRun_; }

    // ---- caret movement; `extend` (Shift) moves the caret and keeps the anchor
    void move(Move move, bool extend);

    // ---- the mouse, in caret positions (between bytes) and byte indexes
    void mouseDown(size_t position, bool extend);
    void mouseDragged(size_t position);
    void doubleClick(size_t byteIndex);
    void tripleClick() { selectAll(); }

    // The selection as it stood when the user last pressed the mouse or moved without Shift:
    // it tells which end of the selection the view follows.
    QRBHexRange previousSelection() const { return previous_; }
    // The byte the view keeps in sight: the end of a selection growing at its end, else its start.
    size_t bytePositionForCentering() const;

private:
    void report(unsigned properties) const {
        if (properties && reporter_) reporter_(properties);
    }
    // Removes the selection's bytes; the reported bits.
    unsigned removeSelection();
    // Anything but typing ends the typing run.
    void endTypingRun() {
        if (!typing_) ++typingRun_;
    }
    void replaceSelection(const foundation::Data& bytes, bool startsNibble);
    unsigned setCaretAndAnchor(size_t caret, size_t anchor);

    foundation::Data bytes_;
    size_t caret_ = 0;
    size_t anchor_ = 0;
    bool pendingNibble_ = false;
    bool typing_ = false;
    uint64_t typingRun_ = 0;
    // Counts the owner's pushes of new bytes: an edit whose first report made the owner put other
    // bytes back (a declined deletion) goes no further.
    uint64_t pushes_ = 0;
    size_t bytesPerLine_ = 16;
    QRBHexRange previous_;
    Reporter reporter_;
};

}  // namespace ui

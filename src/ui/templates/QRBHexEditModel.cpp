#include "ui/templates/QRBHexEditModel.h"

#include <algorithm>

namespace ui {

namespace {
int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}
}  // namespace

size_t QRBHexEditModel::lineCount(size_t length, size_t bytesPerLine) {
    const size_t n = std::max<size_t>(bytesPerLine, 1);
    const size_t full = length / n;
    const size_t lines = full == std::numeric_limits<size_t>::max() ? full : full + 1;
    return std::max<size_t>(lines, 3);
}

QRBHexRange QRBHexEditModel::selection() const {
    const size_t from = std::min(caret_, anchor_);
    return {from, std::max(caret_, anchor_) - from};
}

unsigned QRBHexEditModel::setCaretAndAnchor(size_t caret, size_t anchor) {
    const QRBHexRange before = selection();
    caret_ = std::min(caret, bytes_.size());
    anchor_ = std::min(anchor, bytes_.size());
    return selection() == before ? 0u : unsigned(SelectedRanges);
}

void QRBHexEditModel::setBytes(const foundation::Data& bytes) {
    if (bytes == bytes_) return;
    ++pushes_;
    ++typingRun_;
    const bool lengthChanged = bytes.size() != bytes_.size();
    bytes_ = bytes;
    pendingNibble_ = false;
    unsigned bits = ContentValue | (lengthChanged ? unsigned(ContentLength) : 0u);
    bits |= setCaretAndAnchor(caret_, anchor_);
    report(bits);
}

void QRBHexEditModel::setSelection(QRBHexRange range) {
    pendingNibble_ = false;
    endTypingRun();
    const size_t from = std::min(range.location, bytes_.size());
    const size_t to = std::min(range.location + std::min(range.length, bytes_.size()), bytes_.size());
    report(setCaretAndAnchor(to, from));
}

void QRBHexEditModel::selectAll() { setSelection({0, bytes_.size()}); }

unsigned QRBHexEditModel::removeSelection() {
    const QRBHexRange range = selection();
    if (range.length == 0) return 0;
    bytes_.erase(bytes_.begin() + std::ptrdiff_t(range.location), bytes_.begin() + std::ptrdiff_t(range.end()));
    caret_ = anchor_ = range.location;
    pendingNibble_ = false;
    return ContentValue | ContentLength | SelectedRanges;
}

bool QRBHexEditModel::typeHexDigit(char digit) {
    const int value = hexValue(digit);
    if (value < 0) return false;
    struct Typing {
        bool& flag;
        explicit Typing(bool& f) : flag(f) { flag = true; }
        ~Typing() { flag = false; }
    } typing(typing_);
    if (pendingNibble_ && caret_ == anchor_ && caret_ > 0) {
        uint8_t& byte = bytes_[caret_ - 1];
        byte = static_cast<uint8_t>((byte << 4) | value);
        pendingNibble_ = false;
        report(ContentValue);
        return true;
    }
    replaceSelection({static_cast<uint8_t>(value)}, true);
    return true;
}

void QRBHexEditModel::insertBytes(const foundation::Data& bytes) {
    endTypingRun();
    replaceSelection(bytes, false);
}

void QRBHexEditModel::replaceSelection(const foundation::Data& bytes, bool startsNibble) {
    // The removal is a change of its own: see the header. When the owner answered it by putting
    // its own bytes back (the user declined), the edit ends there.
    const uint64_t pushes = pushes_;
    report(removeSelection());
    if (pushes_ != pushes) return;
    pendingNibble_ = false;
    if (bytes.empty()) return;
    bytes_.insert(bytes_.begin() + std::ptrdiff_t(caret_), bytes.begin(), bytes.end());
    caret_ = anchor_ = caret_ + bytes.size();
    // Set before the report: the delegate may push other bytes, which ends the typing.
    pendingNibble_ = startsNibble;
    report(ContentValue | ContentLength | SelectedRanges);
}

void QRBHexEditModel::deleteBackward() {
    pendingNibble_ = false;
    endTypingRun();
    if (caret_ != anchor_) return report(removeSelection());
    if (caret_ == 0) return;
    anchor_ = caret_ - 1;
    report(removeSelection());
}

void QRBHexEditModel::deleteForward() {
    pendingNibble_ = false;
    endTypingRun();
    if (caret_ != anchor_) return report(removeSelection());
    if (caret_ >= bytes_.size()) return;
    anchor_ = caret_ + 1;
    report(removeSelection());
}

void QRBHexEditModel::move(Move move, bool extend) {
    pendingNibble_ = false;
    endTypingRun();
    const QRBHexRange range = selection();
    const size_t n = bytesPerLine_;
    size_t to = caret_;
    switch (move) {
    case Move::Left:
        // Without Shift an arrow collapses a selection to its edge, as text fields do.
        to = !extend && range.length ? range.location : (caret_ ? caret_ - 1 : 0);
        break;
    case Move::Right: to = !extend && range.length ? range.end() : caret_ + 1; break;
    case Move::Up: to = caret_ >= n ? caret_ - n : 0; break;
    case Move::Down: to = caret_ + n; break;
    case Move::LineStart: to = caret_ - caret_ % n; break;
    case Move::LineEnd: to = caret_ - caret_ % n + n; break;
    case Move::Start: to = 0; break;
    case Move::End: to = bytes_.size(); break;
    }
    const unsigned bits = setCaretAndAnchor(to, extend ? anchor_ : to);
    if (!extend) previous_ = selection();
    report(bits);
}

void QRBHexEditModel::mouseDown(size_t position, bool extend) {
    pendingNibble_ = false;
    endTypingRun();
    const unsigned bits = setCaretAndAnchor(position, extend ? anchor_ : position);
    previous_ = selection();
    report(bits);
}

void QRBHexEditModel::mouseDragged(size_t position) { report(setCaretAndAnchor(position, anchor_)); }

void QRBHexEditModel::doubleClick(size_t byteIndex) {
    pendingNibble_ = false;
    endTypingRun();
    if (bytes_.empty()) return report(setCaretAndAnchor(0, 0));
    const size_t i = std::min(byteIndex, bytes_.size() - 1);
    report(setCaretAndAnchor(i + 1, i));
}

size_t QRBHexEditModel::bytePositionForCentering() const {
    const QRBHexRange range = selection();
    return range.location + (range.location == previous_.location ? range.length : 0);
}

}  // namespace ui

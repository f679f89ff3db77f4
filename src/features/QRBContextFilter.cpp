#include "features/QRBContextFilter.h"

#include "core/mapping/QRBContext.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <string_view>

namespace {

// A text as the address condition compares it: case folded (full folding, so "ß" meets "ss"),
// then decomposed, then stripped of its non-spacing marks, so "É", "é" and "e" are one letter.
// Folding before decomposing lets the decomposition see the marks that folding brings out.
icu::UnicodeString foldedForSearch(const std::string& utf8) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString decomposed = decomposition->normalize(text, status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString folded;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) folded.append(c);
        i += U16_LENGTH(c);
    }
    return folded;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `text` holds `part` (folded, lower case), both ASCII, case ignored.
bool containsAsciiFolded(std::string_view text, std::string_view part) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (part.size() > text.size()) return false;
    for (size_t at = 0; at + part.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < part.size() && lower(text[at + i]) == part[i]) ++i;
        if (i == part.size()) return true;
    }
    return false;
}

}  // namespace

QRBContextFilterPtr QRBContextFilter::contextFilterWithMode(unsigned long mode,
                                                            const std::optional<std::string>& address) {
    return std::make_shared<QRBContextFilter>(mode, address);
}

QRBContextFilter::QRBContextFilter(unsigned long mode, const std::optional<std::string>& address)
    : mode_(mode), address_(address) {
    // The conditions are fixed here, and the text folded once: the window tests every context of
    // the list against the same filter.
    std::optional<bool> assigned;
    if (mode == kAssigned) assigned = true;
    if (mode == kUnassigned) assigned = false;
    std::optional<icu::UnicodeString> part;
    if (address && !address->empty()) part = foldedForSearch(*address);
    // An address of ASCII alone (nearly every one) folds to its own lower case, with nothing to
    // decompose: it is compared without ICU, which the window does for every context at each key
    // typed in the filter field. It can hold the folded text only when that is ASCII too.
    std::optional<std::string> asciiPart;
    if (part) {
        std::string ascii;
        for (int32_t i = 0; i < part->length() && ascii.size() == size_t(i); ++i)
            if (part->charAt(i) < 0x80) ascii.push_back(static_cast<char>(part->charAt(i)));
        if (ascii.size() == size_t(part->length())) asciiPart = std::move(ascii);
    }
    predicate_ = [assigned, part, asciiPart](const QRBContext& context) {
        if (assigned && context.hasAssignedEventSource() != *assigned) return false;
        if (!part) return true;
        // A top-level context's address is its name, read where it is; a nested one's is made.
        std::string made;
        const std::string& address =
            context.isTopLevel() && context.name() ? *context.name() : (made = context.address());
        // ASCII letters fold to their own lower case and no decomposition touches ASCII: text
        // found byte by byte is found by ICU's comparison too, whatever else the address holds.
        if (asciiPart && containsAsciiFolded(address, *asciiPart)) return true;
        if (isAscii(address)) return false;
        return foldedForSearch(address).indexOf(*part) >= 0;
    };
}

bool QRBContextFilter::test(const QRBContext& context) const { return !predicate_ || predicate_(context); }

#pragma once
// The notes' styled text as it is stored in a document: rich-text data (RTF) holding the text
// with its bold, italic and underlined runs. Documents may come from elsewhere, so the reader
// takes any bytes: it finds the rich text inside a flattened package as well as on its own,
// skips what it does not show (font and colour tables, pictures, attachments, ignorable groups),
// and never fails on broken input (unbalanced groups, cut-off data, deep nesting); data without
// rich text in it reads as nothing, so that the caller keeps it as it was.
//
// Plain C++: the notes window converts the runs to and from its text document.

#include <optional>
#include <string>
#include <vector>

namespace notes {

struct TextRun {
    std::string text;  // UTF-8; "\n" ends a paragraph
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const TextRun&) const = default;
};

// The runs as rich text: 7-bit text, with braces, backslashes, tabs, line breaks and every
// character past ASCII escaped.
std::string writeRichText(const std::vector<TextRun>& runs);

// The runs of the first rich text in `data` (neighbouring runs of the same style joined); none
// when `data` holds no rich text.
std::optional<std::vector<TextRun>> readRichText(const std::string& data);

}  // namespace notes

#pragma once
// The informative text of an alert, as its label is to show it. A file's path or a document's
// name is quoted in the system's sentences (“…”); the label breaks such a span only after a slash,
// never at a space inside it, so that a reader sees where the path ends and can copy it whole.

#include <QString>

#include <string>

namespace ui {

// Rich text when `text` quotes something, else `text` unchanged as plain text.
QString alertInformativeText(const std::string& text);

}  // namespace ui

#pragma once
// The tip that shows the whole of a name a person typed (an address, a template's or a mapping's
// name) where the view cuts it. A tip shows its text as one line as wide as the text, so a name
// of thousands of characters would cross the screen: the tip breaks it into lines of a readable
// width (after a space or a slash where one is near, anywhere in a run without one) and, past a
// few hundred characters, ends it with an ellipsis. A name that would read as markup is shown as
// the characters it holds.

#include <QString>

namespace ui {

// Characters a line of the tip holds at most.
inline constexpr int kToolTipLineLength = 80;
// Characters of a name the tip shows at most; a longer one is cut and ends in "…".
inline constexpr int kToolTipNameLength = 400;

QString nameToolTip(const QString& name);

}  // namespace ui

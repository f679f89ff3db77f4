#pragma once
// The width the longest key combination text takes in a font: every modifier held with the key
// of the longest name in the keyboard layout in use ("Ctrl+Alt+Shift+Super+Page Down"). Fields and
// columns that show a combination are at least this wide, so that none is cut.

class QFontMetrics;

namespace ui {

int widestKeyComboTextWidth(const QFontMetrics& metrics);

}  // namespace ui

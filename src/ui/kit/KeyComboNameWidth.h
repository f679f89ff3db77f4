#pragma once
// The key combination names' memo column, measured as the menus draw it: the interface's font at
// the small size menus of key combinations use, in points, a tab reaching the next tab stop.

// Installs the measure for every key combination name made from now on.
void installKeyComboNameWidthMeasure();

#pragma once
// The application's menus as the key combination check searches them: every action with a
// shortcut becomes an item whose key equivalent is the shortcut's key named as the key texts name
// it ("S", "F5", "Space", "↩"), with its modifiers as Cocoa flags (Ctrl is control, Alt option,
// Meta command); a submenu's actions are searched through. So a combination recorded in the
// dialog is refused when one of the application's own menu items already answers to it.

#include "controllers/SRValidator.h"

#include <QList>

class QAction;

SRMenu QRBValidatorMenuFromActions(const QList<QAction*>& actions);

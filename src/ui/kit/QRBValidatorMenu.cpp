#include "ui/kit/QRBValidatorMenu.h"

#include "controllers/devices/EventPoster.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include <map>

namespace {

// The keys whose text is a symbol rather than what they type.
std::string keyText(Qt::Key key) {
    static const std::map<Qt::Key, std::string> symbols = {
        {Qt::Key_Space, "Space"}, {Qt::Key_Backspace, "⌫"}, {Qt::Key_Delete, "⌦"},   {Qt::Key_Left, "←"},
        {Qt::Key_Right, "→"},     {Qt::Key_Up, "↑"},        {Qt::Key_Down, "↓"},     {Qt::Key_End, "↘"},
        {Qt::Key_Home, "↖"},      {Qt::Key_Escape, "⎋"},    {Qt::Key_PageDown, "⇟"}, {Qt::Key_PageUp, "⇞"},
        {Qt::Key_Return, "↩"},    {Qt::Key_Enter, "⌅"},     {Qt::Key_Tab, "⇥"},      {Qt::Key_Backtab, "⇥"},
        {Qt::Key_Help, "?"},
    };
    if (auto found = symbols.find(key); found != symbols.end()) return found->second;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F16) return "F" + std::to_string(key - Qt::Key_F1 + 1);
    return QKeySequence(key).toString(QKeySequence::PortableText).toUpper().toStdString();
}

}  // namespace

SRMenu QRBValidatorMenuFromActions(const QList<QAction*>& actions) {
    SRMenu items;
    for (const QAction* action : actions) {
        if (action->isSeparator()) continue;
        SRMenuItem item;
        item.title = action->text().remove('&').toStdString();
        if (QMenu* submenu = action->menu()) item.submenu = QRBValidatorMenuFromActions(submenu->actions());
        const QKeySequence shortcut = action->shortcut();
        if (!shortcut.isEmpty()) {
            const QKeyCombination combination = shortcut[0];
            const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
            item.keyEquivalent = keyText(combination.key());
            if (modifiers & Qt::ShiftModifier) item.keyEquivalentModifierMask |= devices::kShiftKeyFlag;
            if (modifiers & Qt::ControlModifier) item.keyEquivalentModifierMask |= devices::kControlKeyFlag;
            if (modifiers & Qt::AltModifier) item.keyEquivalentModifierMask |= devices::kOptionKeyFlag;
            if (modifiers & Qt::MetaModifier) item.keyEquivalentModifierMask |= devices::kCommandKeyFlag;
        }
        items.push_back(std::move(item));
    }
    return items;
}

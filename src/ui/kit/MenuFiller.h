#pragma once
// Puts a built item list (QRBMenuBuilder) into a real QMenu.
//
// Qt menus have no alternate items, so the pair is made here: both actions go into the menu, and a
// watcher on the menu shows the alternate in place of the item before it while Control is held
// (looked at when the menu opens and on every press and release of Control while it is open).
// Indentation is shown as leading space in the item's text; a title's '&' stays a plain '&'.
//
// Choosing an item calls back with a copy of its QRBMenuItem (title, action, represented object),
// so the receiver acts on plain data.

#include "ui/kit/QRBMenuBuilder.h"

#include <QObject>

#include <functional>
#include <vector>

class QAction;
class QMenu;

namespace ui {

using MenuItemChosen = std::function<void(const QRBMenuItem& item)>;

// Appends the items to `menu` and answers their actions, one per item (separators included), in
// item order. Header items (no action) and disabled items cannot be chosen.
std::vector<QAction*> fillMenu(QMenu& menu, const std::vector<QRBMenuItem>& items, MenuItemChosen chosen);

// The text an item shows: its title with its indentation before it, '&' escaped.
QString menuItemText(const QRBMenuItem& item);

// Shows each alternate in place of its item while Control is held. Made by fillMenu, owned by the
// menu.
class MenuAlternates : public QObject {
public:
    explicit MenuAlternates(QMenu& menu);
    // The pair (item, alternate) to switch.
    void addPair(QAction* item, QAction* alternate);
    // Shows the alternates (Control held) or the items.
    void showAlternates(bool alternates);
    bool showingAlternates() const { return showing_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu& menu_;
    std::vector<std::pair<QAction*, QAction*>> pairs_;
    bool showing_ = false;
};

}  // namespace ui

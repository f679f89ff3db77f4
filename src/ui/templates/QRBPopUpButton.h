#pragma once
// A button that shows one chosen item of a list and offers the whole list as a menu when pressed.
// Items carry an integer tag, which is what the owner reads and sets. The menu is made from the
// item list each time it is about to open, never while one of its commands is being handled, so
// the owner may change the list from inside a choice.
//
// Main thread only.

#include <QPushButton>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

class QMenu;

namespace ui {

class QRBPopUpButton : public QPushButton {
public:
    // A separator's tag: no position or kind ever has it.
    static constexpr int64_t kSeparatorTag = std::numeric_limits<int64_t>::max();

    struct Item {
        QString title;
        int64_t tag = 0;
        bool enabled = true;
        bool isSeparator() const { return tag == kSeparatorTag; }
        bool operator==(const Item&) const = default;
    };

    explicit QRBPopUpButton(QWidget* parent = nullptr);

    const std::vector<Item>& items() const { return items_; }
    void removeAllItems();
    void addItem(const QString& title, int64_t tag);
    void addSeparatorItem();
    bool hasItemWithTag(int64_t tag) const;
    // Shows the item with that tag as chosen; nothing is chosen when none has it.
    void selectItemWithTag(int64_t tag);
    std::optional<int64_t> selectedTag() const { return selectedTag_; }
    // Marks the chosen item's title as in conflict (red), or not.
    void setSelectedItemConflicting(bool conflicting);
    bool selectedItemConflicting() const { return conflicting_; }

    // Asked when the menu is about to open, before the menu is made (to rebuild the items).
    std::function<void()> willOpen;
    // Asked per item when the menu is made: false disables it.
    std::function<bool(int64_t tag)> validateItem;
    // The user chose an item.
    std::function<void(int64_t tag)> chose;

    // What opening the menu does: asks willOpen, then makes the menu's commands from the items.
    void prepareMenu();
    // Applies validateItem to the items now.
    void validateItems();
    QMenu* popUpMenu() const { return menu_; }

private:
    void updateTitle();

    QMenu* menu_ = nullptr;
    std::vector<Item> items_;
    std::optional<int64_t> selectedTag_;
    bool conflicting_ = false;
};

}  // namespace ui

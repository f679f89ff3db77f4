#include "ui/templates/QRBPopUpButton.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <algorithm>

namespace ui {

QRBPopUpButton::QRBPopUpButton(QWidget* parent) : QPushButton(parent) {
    menu_ = new QMenu(this);
    setMenu(menu_);
    // The chosen item in the small system font, as every pop-up of a substitution row.
    QFont small = QApplication::font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.0));
    setFont(small);
    connect(menu_, &QMenu::aboutToShow, this, [this] { prepareMenu(); });
}

void QRBPopUpButton::removeAllItems() {
    items_.clear();
    updateTitle();
}

void QRBPopUpButton::addItem(const QString& title, int64_t tag) {
    items_.push_back({title, tag, true});
    if (selectedTag_ == tag) updateTitle();
}

void QRBPopUpButton::addSeparatorItem() { items_.push_back({QString(), kSeparatorTag, false}); }

bool QRBPopUpButton::hasItemWithTag(int64_t tag) const {
    return std::any_of(items_.begin(), items_.end(), [&](const Item& i) { return i.tag == tag; });
}

void QRBPopUpButton::selectItemWithTag(int64_t tag) {
    selectedTag_ = hasItemWithTag(tag) ? std::optional<int64_t>(tag) : std::nullopt;
    updateTitle();
}

void QRBPopUpButton::setSelectedItemConflicting(bool conflicting) {
    conflicting_ = conflicting;
    QPalette p = palette();
    const QPalette normal = QApplication::palette(this);
    p.setColor(QPalette::ButtonText, conflicting ? QColor(Qt::red) : normal.color(QPalette::ButtonText));
    setPalette(p);
}

void QRBPopUpButton::updateTitle() {
    QString title;
    for (const Item& i : items_)
        if (selectedTag_ && i.tag == *selectedTag_) title = i.title;
    // The tab splits a menu item's title into two columns; on the button a few spaces do.
    setText(title.replace('\t', "   "));
}

void QRBPopUpButton::validateItems() {
    for (Item& i : items_)
        if (!i.isSeparator()) i.enabled = validateItem ? validateItem(i.tag) : true;
}

void QRBPopUpButton::prepareMenu() {
    if (willOpen) willOpen();
    validateItems();
    menu_->clear();
    for (const Item& i : items_) {
        if (i.isSeparator()) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(i.title);
        action->setData(QVariant::fromValue<qlonglong>(i.tag));
        action->setEnabled(i.enabled);
        // Only the chosen item carries a mark; the others are plain choices.
        if (selectedTag_ == i.tag) {
            action->setCheckable(true);
            action->setChecked(true);
            QFont f = menu_->font();
            f.setBold(true);
            action->setFont(f);
        }
        const int64_t tag = i.tag;
        connect(action, &QAction::triggered, this, [this, tag] {
            if (chose) chose(tag);
        });
    }
}

}  // namespace ui

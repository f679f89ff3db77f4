#pragma once
// A button that pops up its menu under itself, the way a pull-down shows its list. Unlike
// QPushButton::setMenu, pressing the button does not open the menu by itself: a click sends the
// button's clicked() signal, and popUpMenu() opens the menu (ZZButtonWithHeldMenu calls it after
// a held press). An arrow at its right end tells that it has a menu.

#include <QMenu>
#include <QPointer>
#include <QPushButton>

class ZZMenuButton : public QPushButton {
public:
    explicit ZZMenuButton(QWidget* parent = nullptr) : QPushButton(parent) {}

    // The menu to pop up (not owned).
    QMenu* popUpMenuToShow() const { return menu_; }
    void setPopUpMenu(QMenu* menu) { menu_ = menu; }

    // Opens the menu with its top-left corner at the button's bottom-left corner; nothing without
    // a menu. Does not wait for the menu to close.
    void popUpMenu();
    // Where popUpMenu() opens the menu, in screen coordinates.
    QPoint popUpPosition() const { return mapToGlobal(QPoint(0, height())); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Shows that the button has a menu: a down arrow at its right end.
    virtual void paintMenuIndicator(QPainter& painter);
    // The room the indicator takes at the right end.
    virtual int menuIndicatorWidth() const;

private:
    QPointer<QMenu> menu_;
};

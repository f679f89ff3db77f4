#include "ui/kit/MenuFiller.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

#include <memory>

namespace ui {

QString menuItemText(const QRBMenuItem& item) {
    QString title = QString::fromStdString(item.title);
    title.replace('&', "&&");
    // Four spaces a level: about the indentation step of a menu's own sections.
    return QString(static_cast<qsizetype>(item.indentationLevel) * 4, ' ') + title;
}

std::vector<QAction*> fillMenu(QMenu& menu, const std::vector<QRBMenuItem>& items, MenuItemChosen chosen) {
    std::vector<QAction*> actions;
    actions.reserve(items.size());
    MenuAlternates* alternates = nullptr;
    for (const QRBMenuItem& item : items) {
        if (item.kind == QRBMenuItem::Kind::Separator) {
            actions.push_back(menu.addSeparator());
            continue;
        }
        QAction* action = menu.addAction(menuItemText(item));
        action->setEnabled(item.enabled && !item.action.empty());
        if (action->isEnabled() && chosen) {
            // Each action keeps its own copy: the list the menu was filled from may be gone.
            QObject::connect(action, &QAction::triggered, action, [chosen, item] { chosen(item); });
        }
        if (item.alternate && !actions.empty() && actions.back() && !actions.back()->isSeparator()) {
            if (!alternates) alternates = new MenuAlternates(menu);
            alternates->addPair(actions.back(), action);
        }
        actions.push_back(action);
    }
    if (alternates) {
        // Wide enough for the alternates too, so the menu keeps its width when Control is pressed.
        for (QAction* action : actions) action->setVisible(true);
        menu.setMinimumWidth(menu.sizeHint().width());
        alternates->showAlternates(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier));
    }
    return actions;
}

MenuAlternates::MenuAlternates(QMenu& menu) : QObject(&menu), menu_(menu) { menu.installEventFilter(this); }

void MenuAlternates::addPair(QAction* item, QAction* alternate) {
    pairs_.emplace_back(item, alternate);
    item->setVisible(!showing_);
    alternate->setVisible(showing_);
}

void MenuAlternates::showAlternates(bool alternates) {
    showing_ = alternates;
    QAction* active = menu_.activeAction();
    QAction* nowActive = nullptr;
    for (auto& [item, alternate] : pairs_) {
        item->setVisible(!alternates);
        alternate->setVisible(alternates);
        // The highlight stays on the same row, so Return chooses what the row shows now.
        if (active == item && alternates) nowActive = alternate;
        if (active == alternate && !alternates) nowActive = item;
    }
    if (nowActive) menu_.setActiveAction(nowActive);
}

bool MenuAlternates::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show: showAlternates(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier)); break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Control && !key->isAutoRepeat()) showAlternates(event->type() == QEvent::KeyPress);
        break;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ui

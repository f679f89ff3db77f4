#include "ui/kit/QRBButtonToolbarItem.h"

#include <QAction>
#include <QToolButton>

QRBButtonToolbarItem::QRBButtonToolbarItem(QString identifier, QObject* parent)
    : QObject(parent), identifier_(std::move(identifier)), button_(new QToolButton()) {
    button_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(button_, &QToolButton::clicked, this, [this] { send(); });
}

QRBButtonToolbarItem::~QRBButtonToolbarItem() {
    // A button nobody took is the item's own.
    if (button_ && !button_->parent()) delete button_;
}

namespace {
// Buttons and menus read '&' as the mark of a shortcut letter; a label shows it as it is.
QString shownText(QString label) { return label.replace('&', "&&"); }
}  // namespace

void QRBButtonToolbarItem::setLabel(const QString& label) {
    label_ = label;
    if (button_) button_->setText(shownText(label));
}

bool QRBButtonToolbarItem::targetAllows() {
    auto* validation = dynamic_cast<QRBToolbarItemValidation*>(target_.data());
    return validation ? validation->validateToolbarItem(*this) : true;
}

void QRBButtonToolbarItem::validate() {
    enabled_ = targetAllows();
    if (button_) button_->setEnabled(enabled_);
}

void QRBButtonToolbarItem::send() {
    if (action_) action_(*this);
}

QAction* QRBButtonToolbarItem::menuFormRepresentation(QObject* parent) {
    auto* entry = new QAction(shownText(label_), parent);
    entry->setEnabled(targetAllows());
    QPointer<QRBButtonToolbarItem> self(this);
    connect(entry, &QAction::triggered, entry, [self] {
        if (self) self->send();
    });
    return entry;
}

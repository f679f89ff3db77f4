#pragma once
// A toolbar item whose view is a button. Its target decides whether it can be used: when the
// target answers validateToolbarItem(), the item is enabled as it says, otherwise it is enabled.
// When the toolbar has no room for the button, the item shows as a menu entry (its label) that
// sends the same action and is enabled by the same rule.
//
// The window calls validate() whenever what the target's answer depends on may have changed.

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QRBButtonToolbarItem;
class QToolButton;

// Implemented by targets that enable their toolbar items themselves.
class QRBToolbarItemValidation {
public:
    virtual ~QRBToolbarItemValidation() = default;
    virtual bool validateToolbarItem(const QRBButtonToolbarItem& item) = 0;
};

class QRBButtonToolbarItem : public QObject {
public:
    using Action = std::function<void(QRBButtonToolbarItem& sender)>;

    // The button is made here; it is the item's view (owned by whoever the caller gives it to).
    explicit QRBButtonToolbarItem(QString identifier, QObject* parent = nullptr);
    ~QRBButtonToolbarItem() override;

    const QString& itemIdentifier() const { return identifier_; }
    QString label() const { return label_; }
    void setLabel(const QString& label);
    // The target's QObject (held weakly: a target that went away validates nothing).
    QObject* target() const { return target_; }
    void setTarget(QObject* target) { target_ = target; }
    void setAction(Action action) { action_ = std::move(action); }

    QToolButton* view() const { return button_; }
    bool isEnabled() const { return enabled_; }

    // Enables the item (and its button) as the target says.
    void validate();
    // The entry of the toolbar's overflow menu: the label, the same action, enabled by the same
    // rule (asked now). Owned by `parent`.
    QAction* menuFormRepresentation(QObject* parent);

private:
    bool targetAllows();
    void send();

    QString identifier_;
    QString label_;
    QPointer<QObject> target_;
    Action action_;
    QPointer<QToolButton> button_;
    bool enabled_ = true;
};

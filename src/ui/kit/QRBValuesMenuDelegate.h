#pragma once
// The menu-builder delegate of an action's output menu. Its elements are the not-available title,
// the separator marker and the ready-made outputs of the action's type. An output equal by display
// name to the one the action uses is replaced by the very object the action uses, so that the menu
// marks and hands back that object; when the proposals do not hold it, it is added at the end. An
// output type that people can create ends the menu with "New..." and "Edit...".

#include "ui/kit/QRBMenuBuilder.h"

#include <memory>

class QRBAction;

class QRBValuesMenuDelegate : public QRBMenuBuilderDelegate {
public:
    static constexpr const char* kNewTitle = "New...";
    static constexpr const char* kEditTitle = "Edit...";
    static constexpr const char* kInsertAction = "insertEventSource:";
    static constexpr const char* kEditAction = "editEventSource:";

    explicit QRBValuesMenuDelegate(std::shared_ptr<QRBAction> action) : action_(std::move(action)) {}

    std::optional<std::string> titleForObject(QRBMenuBuilder& builder, const foundation::Value& object) override;
    std::optional<std::string> alternateTitleForObject(QRBMenuBuilder& builder,
                                                       const foundation::Value& object) override;
    foundation::Value representedObjectForObject(QRBMenuBuilder& builder, const foundation::Value& object) override;
    std::optional<foundation::Value> checkPresenceByComparingObject(QRBMenuBuilder& builder,
                                                                    const foundation::Value& object) override;
    void menuBuilderWillFinish(QRBMenuBuilder& builder) override;

    const std::shared_ptr<QRBAction>& action() const { return action_; }

private:
    std::shared_ptr<QRBAction> action_;
};

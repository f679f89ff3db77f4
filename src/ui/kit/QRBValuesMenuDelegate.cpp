#include "ui/kit/QRBValuesMenuDelegate.h"

#include "core/mapping/QRBAction.h"
#include "core/outputs/QRBEventSource.h"

namespace {

QRBEventSourcePtr eventSourceOf(const foundation::Value& object) { return object.object<QRBEventSource>(); }

}  // namespace

std::optional<std::string> QRBValuesMenuDelegate::titleForObject(QRBMenuBuilder&, const foundation::Value& object) {
    if (const std::string* title = object.stringValue()) return *title;
    if (QRBEventSourcePtr source = eventSourceOf(object)) return source->name();
    return std::nullopt;
}

std::optional<std::string> QRBValuesMenuDelegate::alternateTitleForObject(QRBMenuBuilder&,
                                                                          const foundation::Value& object) {
    if (QRBEventSourcePtr source = eventSourceOf(object)) return source->alternateName();
    return std::nullopt;
}

foundation::Value QRBValuesMenuDelegate::representedObjectForObject(QRBMenuBuilder&, const foundation::Value& object) {
    if (object.stringValue()) return {};
    return object;
}

std::optional<foundation::Value> QRBValuesMenuDelegate::checkPresenceByComparingObject(
    QRBMenuBuilder& builder, const foundation::Value& object) {
    QRBEventSourcePtr source = eventSourceOf(object);
    if (!source || source == builder.separatorMarker() || !action_) return std::nullopt;
    const QRBEventSourcePtr& current = action_->eventSource();
    if (!current) return std::nullopt;
    // Outputs without a display name stand for nothing in particular: they match nothing.
    const std::optional<std::string> name = source->displayName();
    if (!name || name != current->displayName()) return std::nullopt;
    return foundation::Value(current);
}

void QRBValuesMenuDelegate::menuBuilderWillFinish(QRBMenuBuilder& builder) {
    if (!action_) return;
    const QRBEventSourcePtr current = action_->eventSource();
    // The menu always shows the output in use, offered or not.
    if (current && !builder.objectFound()) builder.addMenuItemForObject(foundation::Value(current));

    const QRBEventSourceClass* type = action_->type();
    if (!type || !type->canBeCreatedByUser()) return;
    builder.addSeparator();
    const unsigned level = builder.indentationLevel();
    builder.setIndentationLevel(1);
    QRBMenuItem& insert = builder.addItemWithTitle(kNewTitle, kInsertAction);
    if (QRBEventSourcePtr made = type->create()) insert.representedObject = foundation::Value(made);
    QRBMenuItem& edit = builder.addItemWithTitle(kEditTitle, kEditAction);
    if (current && current->canBeEditedByUser())
        edit.representedObject = foundation::Value(current);
    else
        edit.enabled = false;
    builder.setIndentationLevel(level);
}

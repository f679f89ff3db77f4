#include "ui/main/QRBOutlinePopUps.h"

#include "core/outputs/QRBEventSource.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/UndoManager.h"
#include "ui/kit/QRBValuesMenuDelegate.h"
#include "ui/kit/UndoScope.h"

namespace {

// Titles: type names and the not-available title as they are; outputs by their display name.
class CollectionDelegate : public QRBMenuBuilderDelegate {
public:
    std::optional<std::string> titleForObject(QRBMenuBuilder&, const foundation::Value& object) override {
        if (const std::string* text = object.stringValue()) return *text;
        if (auto source = std::dynamic_pointer_cast<QRBEventSource>(object.objectValue()))
            return source->displayName().value_or(QRBEventSource::notAvailableString());
        return std::nullopt;
    }
    std::optional<std::string> alternateTitleForObject(QRBMenuBuilder&, const foundation::Value&) override {
        return std::nullopt;
    }
    foundation::Value representedObjectForObject(QRBMenuBuilder&, const foundation::Value& object) override {
        return object;
    }
};

std::vector<QRBMenuItem> build(const foundation::Value& collection, const char* action) {
    CollectionDelegate delegate;
    QRBMenuBuilder builder;
    builder.setDelegate(&delegate);
    builder.setSeparatorMarker(QRBEventSource::menuSeparatorMarker());
    builder.setMenuItemAction(action);
    return builder.newMenuForCollection(collection);
}

// Opens one step; names it `name()` on closing only when the choice registered something.
class ChoiceStep {
public:
    explicit ChoiceStep(const std::shared_ptr<foundation::UndoManager>& undo) : undo_(undo) {
        if (!undo_) return;
        undo_->beginUndoGrouping();
        before_ = undo_->openGroupRegistrationCount();
    }
    ~ChoiceStep() {
        if (!undo_) return;
        if (!name.empty() && undo_->openGroupRegistrationCount() > before_) undo_->setActionName(name);
        undo_->endUndoGrouping();
    }
    std::string name;

private:
    std::shared_ptr<foundation::UndoManager> undo_;
    size_t before_ = 0;
};

}  // namespace

std::vector<QRBMenuItem> QRBOutlinePopUps::typeMenu(const QRBAction& item, std::optional<size_t>* selected) {
    std::vector<QRBMenuItem> menu = build(item.typesMenuCollection(), kSelectTypeAction);
    if (selected) {
        const std::string current = item.type()
                                        ? item.type()->typeDescription().value_or(QRBEventSource::notAvailableString())
                                        : QRBEventSource::notAvailableString();
        *selected = std::nullopt;
        for (size_t i = 0; i < menu.size(); ++i)
            if (menu[i].kind == QRBMenuItem::Kind::Item && !menu[i].action.empty() && menu[i].title == current) {
                *selected = i;
                break;
            }
    }
    return menu;
}

std::vector<QRBMenuItem> QRBOutlinePopUps::eventMenu(const QRBAction& item, std::optional<size_t>* selected) {
    std::vector<QRBMenuItem> menu = build(item.valuesMenuCollection(), kSelectEventAction);
    // Outputs people make themselves end the menu with "New..." and "Edit...", which the
    // parameters window carries out.
    if (const QRBEventSourceClass* type = item.type(); type && type->canBeCreatedByUser()) {
        QRBMenuItem separator;
        separator.kind = QRBMenuItem::Kind::Separator;
        menu.push_back(separator);
        QRBMenuItem insert;
        insert.title = QRBValuesMenuDelegate::kNewTitle;
        insert.action = QRBValuesMenuDelegate::kInsertAction;
        insert.indentationLevel = 1;
        if (QRBEventSourcePtr made = type->create()) insert.representedObject = foundation::Value(made);
        menu.push_back(insert);
        QRBMenuItem edit;
        edit.title = QRBValuesMenuDelegate::kEditTitle;
        edit.action = QRBValuesMenuDelegate::kEditAction;
        edit.indentationLevel = 1;
        if (item.eventSource() && item.eventSource()->canBeEditedByUser())
            edit.representedObject = foundation::Value(item.eventSource());
        else
            edit.enabled = false;
        menu.push_back(edit);
    }
    if (selected) {
        *selected = std::nullopt;
        for (size_t i = 0; i < menu.size(); ++i) {
            if (menu[i].kind != QRBMenuItem::Kind::Item || menu[i].action != kSelectEventAction) continue;
            if (!*selected) *selected = i;  // the first: the row has no output
            if (item.eventSource() && menu[i].representedObject.objectValue() == item.eventSource()) {
                *selected = i;
                break;
            }
        }
    }
    return menu;
}

std::vector<QRBMenuItem> QRBOutlinePopUps::channelMenu(QRBAction& item, std::optional<size_t>* selected) {
    if (!item.type() || item.type()->channelCount() == 0) FND_INTERNAL_ERROR(kNoChannels);
    std::vector<QRBMenuItem> menu;
    if (selected) *selected = std::nullopt;
    for (const QRBChannelMenuItem& entry : item.channelMenu()) {
        if (!entry.channel) continue;
        QRBMenuItem menuItem;
        menuItem.title = entry.title;
        menuItem.action = kSelectChannelAction;
        menuItem.representedObject = foundation::Value(static_cast<long long>(*entry.channel));
        if (entry.on && selected) *selected = menu.size();
        menu.push_back(std::move(menuItem));
    }
    return menu;
}

void QRBOutlinePopUps::selectItemType(const std::string& typeDescription, const std::vector<QRBActionPtr>& actions,
                                      const std::shared_ptr<foundation::UndoManager>& undo) {
    const QRBEventSourceClass* type = typeDescription == QRBEventSource::notAvailableString()
                                          ? nullptr
                                          : QRBEventSource::typeForTypeDescription(typeDescription);
    if (!type && typeDescription != QRBEventSource::notAvailableString()) return;
    ChoiceStep step(undo);
    step.name = kSetType;
    for (const QRBActionPtr& action : actions) {
        if (!action) continue;
        std::optional<std::string> previous;
        if (action->eventSource()) previous = action->eventSource()->name();
        action->setType(type);
        if (!previous) continue;
        if (QRBEventSourcePtr same =
                QRBEventSource::findEventSourceWithName(*previous, action->proposedEventSourcesCollection()))
            action->setEventSource(same);
    }
}

std::string QRBOutlinePopUps::selectItemEventSource(QRBEventSourcePtr source, const std::vector<QRBActionPtr>& actions,
                                                    QRBStepModifiers modifiers,
                                                    const std::shared_ptr<foundation::UndoManager>& undo) {
    ChoiceStep step(undo);
    const QRBEventSourceClass* type = source ? &source->eventSourceClass().type() : nullptr;
    bool reset = false;
    for (const QRBActionPtr& action : actions) {
        if (!action) continue;
        if (!source) {
            action->setEventSource(nullptr);
            reset = true;
            continue;
        }
        if (action->type() != &source->eventSourceClass().type()) continue;
        action->setEventSource(source);
        if (modifiers.step) {
            source = modifiers.downward ? source->previousProposedEventSource() : source->nextProposedEventSource();
            if (!source) reset = true;
        }
    }
    if (reset || !type)
        step.name = kResetEvent;
    else
        step.name = foundation::format(kAssignEventFormat, type->typeDescription().value_or(std::string()).c_str());
    return step.name;
}

void QRBOutlinePopUps::selectItemChannel(int64_t channel, const std::vector<QRBActionPtr>& actions,
                                         QRBStepModifiers modifiers,
                                         const std::shared_ptr<foundation::UndoManager>& undo) {
    if (channel < 1) FND_INTERNAL_ERROR(kChannelBelowOne);
    ChoiceStep step(undo);
    step.name = kSetChannel;
    for (const QRBActionPtr& action : actions) {
        if (!action) continue;
        const int64_t count = action->type() ? action->type()->channelCount() : 0;
        if (count >= channel) action->setChannel(channel);
        if (!modifiers.step || count <= 0) continue;
        channel += modifiers.downward ? -1 : 1;
        // Around the type's channels, both ways: below 1 continues at the last channel (16 for
        // MIDI), past the last at 1.
        if (channel <= 0) channel = count;
        if (channel > count) channel = 1;
    }
}

#include "ui/kit/QRBTypesMenuDelegate.h"

#include "core/outputs/QRBEventSource.h"
#include "foundation/Log.h"
#include "foundation/Resources.h"

#include <exception>

QRBTypesMenuDelegate::QRBTypesMenuDelegate() : labels_(resourceLabels()) {}

const foundation::Dictionary& QRBTypesMenuDelegate::resourceLabels() {
    static const foundation::Dictionary labels = [] {
        const auto path = foundation::Resources::pathForResource(kLabelsTable, "plist");
        if (!path) return foundation::Dictionary();
        try {
            const foundation::Value table = foundation::propertyListFromData(foundation::readFile(*path));
            if (const foundation::Dictionary* d = table.dictionaryValue()) return *d;
        } catch (const std::exception&) {}
        // The menus still work: they show the descriptions themselves.
        foundation::logf("Warning: %s.plist is damaged; type menus show the type descriptions", kLabelsTable);
        return foundation::Dictionary();
    }();
    return labels;
}

std::optional<std::string> QRBTypesMenuDelegate::titleForObject(QRBMenuBuilder&, const foundation::Value& object) {
    const std::string* description = object.stringValue();
    if (!description) return std::nullopt;
    auto label = labels_.find(*description);
    if (label != labels_.end() && label->second.stringValue()) return *label->second.stringValue();
    return *description;
}

std::optional<std::string> QRBTypesMenuDelegate::alternateTitleForObject(QRBMenuBuilder&, const foundation::Value&) {
    return std::nullopt;
}

foundation::Value QRBTypesMenuDelegate::representedObjectForObject(QRBMenuBuilder&, const foundation::Value& object) {
    const std::string* description = object.stringValue();
    if (!description) return {};
    const QRBEventSourceClass* type = QRBEventSource::typeForTypeDescription(*description);
    return type ? foundation::Value(type->name()) : foundation::Value();
}

const QRBEventSourceClass* QRBTypesMenuDelegate::typeForMenuItem(const QRBMenuItem& item) {
    const std::string* name = item.representedObject.stringValue();
    return name ? QRBEventSourceClass::classNamed(*name) : nullptr;
}

#pragma once
// The menu-builder delegate of an action's output-type menu. Its elements are type descriptions
// (the "typeDesc" names of the output registry): each becomes an item titled with its label from
// the strings table "TypeDescriptionLabels" (the description itself when the table has none), and
// the item stands for the output class registered under that description.
//
// A menu item carries values, not class objects: the represented object is the class's name,
// which typeForMenuItem() turns back into the class.

#include "ui/kit/QRBMenuBuilder.h"

class QRBEventSourceClass;

class QRBTypesMenuDelegate : public QRBMenuBuilderDelegate {
public:
    static constexpr const char* kLabelsTable = "TypeDescriptionLabels";

    // Titles from the resource table.
    QRBTypesMenuDelegate();
    // Titles from `labels` (description → label).
    explicit QRBTypesMenuDelegate(foundation::Dictionary labels) : labels_(std::move(labels)) {}

    std::optional<std::string> titleForObject(QRBMenuBuilder& builder, const foundation::Value& object) override;
    std::optional<std::string> alternateTitleForObject(QRBMenuBuilder& builder,
                                                       const foundation::Value& object) override;
    foundation::Value representedObjectForObject(QRBMenuBuilder& builder, const foundation::Value& object) override;

    // The output class an item of this menu stands for; null for the not-available item.
    static const QRBEventSourceClass* typeForMenuItem(const QRBMenuItem& item);
    // The table of the resources folder (read once; empty when missing or damaged).
    static const foundation::Dictionary& resourceLabels();

private:
    foundation::Dictionary labels_;
};

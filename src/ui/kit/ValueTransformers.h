#pragma once
// Value transformers: what a window puts between a model value and the control that shows it, in
// both directions where the control edits it. Registered by name, so that a window can name the
// one it wants (registerValueTransformers() registers the three below under their class names).
//
// Main thread only.

#include "foundation/Value.h"

#include <memory>
#include <string>

class QRBValueTransformer {
public:
    virtual ~QRBValueTransformer() = default;
    // The kind of value transformedValue() makes.
    virtual foundation::Value::Type transformedValueClass() const = 0;
    virtual bool allowsReverseTransformation() const = 0;
    virtual foundation::Value transformedValue(const foundation::Value& value) const = 0;
    // Null for a transformer that does not reverse.
    virtual foundation::Value reverseTransformedValue(const foundation::Value& value) const { return {}; }

    // Registers `transformer` under `name`, replacing any other; null removes the name.
    static void setValueTransformer(std::shared_ptr<QRBValueTransformer> transformer, const std::string& name);
    // The transformer registered under `name`, or null.
    static std::shared_ptr<QRBValueTransformer> valueTransformerForName(const std::string& name);
};

// The name of a value's class as messages show it ("String", "Array", an object's archived class).
std::string valueClassName(const foundation::Value& value);

// Number ↔ text, for fields that edit whole numbers: forward a number (or a text) gives its text;
// back, a text gives the whole number it starts with (0 when none), a number its whole part, both
// limited to the 32-bit range. Nothing gives nothing. Any other value is a programming error.
class StringToNumberTransformer : public QRBValueTransformer {
public:
    static constexpr const char* kNoStringValue = "Value (%s) does not respond to -stringValue.";
    static constexpr const char* kNoIntValue = "Value (%s) does not respond to -intValue.";

    foundation::Value::Type transformedValueClass() const override { return foundation::Value::Type::Integer; }
    bool allowsReverseTransformation() const override { return true; }
    foundation::Value transformedValue(const foundation::Value& value) const override;
    foundation::Value reverseTransformedValue(const foundation::Value& value) const override;
};

// A script's text for the script editor. Forward a text is shown as it is (scripts are plain
// shell text; there is no styled form of it), anything else gives nothing; back a text is kept
// as it is, anything else gives nothing.
class AppleScriptSourceTransformer : public QRBValueTransformer {
public:
    foundation::Value::Type transformedValueClass() const override { return foundation::Value::Type::String; }
    bool allowsReverseTransformation() const override { return true; }
    foundation::Value transformedValue(const foundation::Value& value) const override;
    foundation::Value reverseTransformedValue(const foundation::Value& value) const override;
};

// A running application's name: the "localizedName" of a dictionary that describes it; nothing
// for anything else. One way only.
class NSApplicationNameTransformer : public QRBValueTransformer {
public:
    static constexpr const char* kLocalizedNameKey = "localizedName";

    foundation::Value::Type transformedValueClass() const override { return foundation::Value::Type::String; }
    bool allowsReverseTransformation() const override { return false; }
    foundation::Value transformedValue(const foundation::Value& value) const override;
};

// Registers one of each under its class name, in this order: "StringToNumberTransformer",
// "AppleScriptSourceTransformer", "NSApplicationNameTransformer". Before any window is made.
void registerValueTransformers();

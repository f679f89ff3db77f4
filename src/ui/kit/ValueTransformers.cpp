#include "ui/kit/ValueTransformers.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Object.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>

namespace {

std::map<std::string, std::shared_ptr<QRBValueTransformer>>& registry() {
    static std::map<std::string, std::shared_ptr<QRBValueTransformer>> transformers;
    return transformers;
}

int32_t clampToInt(long double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<long double>(INT32_MAX)) return INT32_MAX;
    if (value <= static_cast<long double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The whole number a text starts with, after blanks and an optional sign; 0 when none, limited
// to the 32-bit range however many digits follow.
int32_t leadingInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t magnitude = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > int64_t(INT32_MAX) + 1) magnitude = int64_t(INT32_MAX) + 1;  // saturated: no overflow
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The shortest text that reads back as the same number.
std::string numberText(const foundation::Value& value) {
    if (value.type() == foundation::Value::Type::Real) {
        const double d = *value.realValue();
        if (std::isnan(d)) return "nan";
        if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        return std::string(buffer, result.ptr);
    }
    return std::to_string(*value.integerValue());
}

}  // namespace

void QRBValueTransformer::setValueTransformer(std::shared_ptr<QRBValueTransformer> transformer,
                                              const std::string& name) {
    if (transformer)
        registry()[name] = std::move(transformer);
    else
        registry().erase(name);
}

std::shared_ptr<QRBValueTransformer> QRBValueTransformer::valueTransformerForName(const std::string& name) {
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

std::string valueClassName(const foundation::Value& value) {
    using Type = foundation::Value::Type;
    switch (value.type()) {
    case Type::Null: return "null";
    case Type::Bool: return "Bool";
    case Type::Integer: return "Integer";
    case Type::Real: return "Real";
    case Type::String: return "String";
    case Type::Data: return "Data";
    case Type::Date: return "Date";
    case Type::Array: return "Array";
    case Type::Dictionary: return "Dictionary";
    case Type::Object: return value.objectValue() ? value.objectValue()->archivedClassName() : "null";
    }
    return "?";
}

foundation::Value StringToNumberTransformer::transformedValue(const foundation::Value& value) const {
    if (value.isNull()) return {};
    if (value.isNumber()) return foundation::Value(numberText(value));
    if (value.stringValue()) return value;
    FND_INTERNAL_ERROR(foundation::format(kNoStringValue, valueClassName(value).c_str()));
}

foundation::Value StringToNumberTransformer::reverseTransformedValue(const foundation::Value& value) const {
    // A field that was emptied may hand over nothing: that is no number, not a fault.
    if (value.isNull()) return {};
    if (const std::string* text = value.stringValue()) return foundation::Value(leadingInteger(*text));
    if (value.type() == foundation::Value::Type::Real) return foundation::Value(clampToInt(*value.realValue()));
    if (value.isNumber()) return foundation::Value(clampToInt(static_cast<long double>(*value.integerValue())));
    FND_INTERNAL_ERROR(foundation::format(kNoIntValue, valueClassName(value).c_str()));
}

foundation::Value AppleScriptSourceTransformer::transformedValue(const foundation::Value& value) const {
    return value.stringValue() ? value : foundation::Value();
}

foundation::Value AppleScriptSourceTransformer::reverseTransformedValue(const foundation::Value& value) const {
    return value.stringValue() ? value : foundation::Value();
}

foundation::Value NSApplicationNameTransformer::transformedValue(const foundation::Value& value) const {
    const foundation::Dictionary* application = value.dictionaryValue();
    if (!application) return {};
    auto name = application->find(kLocalizedNameKey);
    if (name == application->end() || !name->second.stringValue()) return {};
    return name->second;
}

void registerValueTransformers() {
    QRBValueTransformer::setValueTransformer(std::make_shared<StringToNumberTransformer>(),
                                             "StringToNumberTransformer");
    QRBValueTransformer::setValueTransformer(std::make_shared<AppleScriptSourceTransformer>(),
                                             "AppleScriptSourceTransformer");
    QRBValueTransformer::setValueTransformer(std::make_shared<NSApplicationNameTransformer>(),
                                             "NSApplicationNameTransformer");
}

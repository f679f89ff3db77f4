#include "AppleEventDescriptor.h"

#include <cstdio>
#include <cstring>

namespace penmond {

std::string fourCharText(FourCharCode code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>(code >> shift);
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

namespace {

template <class T> std::vector<uint8_t> nativeBytes(T value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

}  // namespace

AppleEventDescriptor AppleEventDescriptor::descriptorWithUInt32(uint32_t value) {
    return {ae::typeUInt32, nativeBytes(value)};
}

AppleEventDescriptor AppleEventDescriptor::descriptorWithInt32(int32_t value) {
    return {ae::typeSInt32, nativeBytes(value)};
}

AppleEventDescriptor AppleEventDescriptor::descriptorWithTypeCode(FourCharCode code) {
    return {ae::typeType, nativeBytes(code)};
}

AppleEventDescriptor AppleEventDescriptor::descriptorWithEnumCode(FourCharCode code) {
    return {ae::typeEnumerated, nativeBytes(code)};
}

AppleEventDescriptor AppleEventDescriptor::descriptorWithBoolean(bool value) {
    return {ae::typeBoolean, {static_cast<uint8_t>(value ? 1 : 0)}};
}

AppleEventDescriptor AppleEventDescriptor::recordDescriptor(DescType type) { return {type, {}}; }

AppleEventDescriptor AppleEventDescriptor::descriptorForObjectOfType(DescType objectClass,
                                                                     const AppleEventDescriptor& key, DescType form) {
    return descriptorForObjectOfType(objectClass, key, form, nullDescriptor());
}

AppleEventDescriptor AppleEventDescriptor::descriptorForObjectOfType(DescType objectClass,
                                                                     const AppleEventDescriptor& key, DescType form,
                                                                     const AppleEventDescriptor& container) {
    AppleEventDescriptor specifier = recordDescriptor(ae::typeObjectSpecifier);
    specifier.setParamDescriptor(ae::keyAEDesiredClass, descriptorWithTypeCode(objectClass));
    specifier.setParamDescriptor(ae::keyAEKeyForm, descriptorWithEnumCode(form));
    specifier.setParamDescriptor(ae::keyAEKeyData, key);
    specifier.setParamDescriptor(ae::keyAEContainer, container);
    return specifier;
}

void AppleEventDescriptor::setParamDescriptor(AEKeyword keyword, AppleEventDescriptor descriptor) {
    for (auto& [k, d] : fields_)
        if (k == keyword) {
            d = std::move(descriptor);
            return;
        }
    fields_.emplace_back(keyword, std::move(descriptor));
}

const AppleEventDescriptor* AppleEventDescriptor::paramDescriptorForKeyword(AEKeyword keyword) const {
    for (const auto& [k, d] : fields_)
        if (k == keyword) return &d;
    return nullptr;
}

std::optional<int32_t> AppleEventDescriptor::int32Value() const {
    if (data_.size() < sizeof(int32_t)) return std::nullopt;
    int32_t value;
    std::memcpy(&value, data_.data(), sizeof value);
    return value;
}

std::optional<uint32_t> AppleEventDescriptor::uint32Value() const {
    if (data_.size() < sizeof(uint32_t)) return std::nullopt;
    uint32_t value;
    std::memcpy(&value, data_.data(), sizeof value);
    return value;
}

std::optional<ObjectSpecifier> objectSpecifierParts(const AppleEventDescriptor& descriptor) {
    if (descriptor.descriptorType() != ae::typeObjectSpecifier) return std::nullopt;
    const auto* want = descriptor.paramDescriptorForKeyword(ae::keyAEDesiredClass);
    const auto* form = descriptor.paramDescriptorForKeyword(ae::keyAEKeyForm);
    const auto* key = descriptor.paramDescriptorForKeyword(ae::keyAEKeyData);
    const auto* from = descriptor.paramDescriptorForKeyword(ae::keyAEContainer);
    if (!want || !form || !key || !want->typeCodeValue() || !form->typeCodeValue()) return std::nullopt;
    return ObjectSpecifier{*want->typeCodeValue(), *form->typeCodeValue(), *key,
                           from ? *from : AppleEventDescriptor::nullDescriptor()};
}

std::string AppleEventDescriptor::description() const {
    if (auto object = objectSpecifierParts(*this)) {
        std::string text;
        if (object->form == ae::formPropertyID) {
            text.append("prop(").append(fourCharText(object->key.typeCodeValue().value_or(0))).append(")");
        } else {
            text = fourCharText(object->objectClass) + "(";
            const auto number = object->key.uint32Value();
            if (object->form == ae::formAbsolutePosition && number) {
                text.append("#").append(std::to_string(*number));
            } else if (object->form == ae::formUniqueID && number) {
                text.append("id ").append(std::to_string(*number));
            } else {
                text.append(fourCharText(object->form)).append(" ").append(object->key.description());
            }
            text += ")";
        }
        if (object->container.descriptorType() != ae::typeNull)
            text.append(" of ").append(object->container.description());
        return text;
    }
    std::string text = fourCharText(type_) + "(";
    if (!fields_.empty()) {
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (i) text += " ";
            text.append(fourCharText(fields_[i].first)).append("=").append(fields_[i].second.description());
        }
    } else if (type_ == ae::typeType || type_ == ae::typeEnumerated) {
        text += typeCodeValue() ? fourCharText(*typeCodeValue()) : "?";
    } else if (type_ == ae::typeUInt32 && data_.size() == 4) {
        text += std::to_string(*uint32Value());
    } else if (type_ == ae::typeSInt32 && data_.size() == 4) {
        text += std::to_string(*int32Value());
    } else if (type_ == ae::typeBoolean && data_.size() == 1) {
        text += std::to_string(data_[0]);
    } else if (type_ == ae::typeQDRectangle32 && data_.size() == 16) {
        for (size_t i = 0; i < 4; ++i) {
            int32_t v;
            std::memcpy(&v, data_.data() + 4 * i, 4);
            text.append(i ? "," : "").append(std::to_string(v));
        }
    } else {
        for (size_t i = 0; i < data_.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%s%02X", i ? " " : "", data_[i]);
            text += hex;
        }
    }
    return text + ")";
}

std::string AppleEvent::description() const {
    std::string text = fourCharText(eventClass) + "/" + fourCharText(eventID);
    for (const auto& [keyword, descriptor] : parameters.fields())
        text.append(" ").append(fourCharText(keyword)).append("=").append(descriptor.description());
    return text;
}

}  // namespace penmond

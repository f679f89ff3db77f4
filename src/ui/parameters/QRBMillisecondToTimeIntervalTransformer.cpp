#include "ui/parameters/QRBMillisecondToTimeIntervalTransformer.h"

#include <cmath>
#include <cstdlib>
#include <string>

foundation::Value QRBMillisecondToTimeIntervalTransformer::transformedValue(const foundation::Value& value) const {
    if (!value.isNumber()) return {};
    double seconds = 0;
    if (value.type() == foundation::Value::Type::Real)
        seconds = *value.realValue();
    else
        seconds = static_cast<double>(*value.integerValue());
    return foundation::Value(seconds * 1000.0);
}

foundation::Value QRBMillisecondToTimeIntervalTransformer::reverseTransformedValue(
    const foundation::Value& value) const {
    double entry = 0;
    if (const std::string* text = value.stringValue()) {
        const char* begin = text->c_str();
        char* end = nullptr;
        entry = std::strtod(begin, &end);
        if (end == begin) return {};
    } else if (value.type() == foundation::Value::Type::Real) {
        entry = *value.realValue();
    } else if (value.isNumber()) {
        entry = static_cast<double>(*value.integerValue());
    } else {
        return {};
    }
    // Whole milliseconds; a larger entry than 2^53 ms (285 000 years) cannot mean anything.
    if (!std::isfinite(entry) || entry < 0 || entry > 9007199254740992.0) return {};
    return foundation::Value(std::trunc(entry) / 1000.0);
}

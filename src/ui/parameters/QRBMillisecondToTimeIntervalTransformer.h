#pragma once
// Delays are stored in seconds and typed in milliseconds. Forward (model to view) a number of
// seconds gives milliseconds as a floating-point number (0.25 gives 250, 0.0125 gives 12.5).
// Back (view to model) an entry, a number or a text, is taken as a whole number of milliseconds
// (fractions dropped) and gives seconds (250 gives 0.25, 1.7 gives 0.001).
//
// A negative entry, or one that is no finite number, gives nothing: the delay keeps its value
// (read as unsigned it would otherwise become a delay of half a billion years).
//
// Main thread only.

#include "ui/kit/ValueTransformers.h"

class QRBMillisecondToTimeIntervalTransformer : public QRBValueTransformer {
public:
    static constexpr const char* kName = "QRBMillisecondToTimeIntervalTransformer";

    foundation::Value::Type transformedValueClass() const override { return foundation::Value::Type::Real; }
    bool allowsReverseTransformation() const override { return true; }
    foundation::Value transformedValue(const foundation::Value& value) const override;
    foundation::Value reverseTransformedValue(const foundation::Value& value) const override;
};

// The value transformers, both ways, as tables; the programming errors of the number transformer;
// and the names they are registered under.
#include "foundation/Exception.h"
#include "ui/kit/ValueTransformers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace {

struct Row {
    const char* name;
    Value in;
    Value out;
};

void expectRows(const std::vector<Row>& rows, const std::function<Value(const Value&)>& transform) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Value out = transform(row.in);
        EXPECT_EQ(out.type(), row.out.type()) << out.debugDescription();
        EXPECT_TRUE(out == row.out) << out.debugDescription() << " instead of " << row.out.debugDescription();
    }
}

TEST(StringToNumberTransformer, NumbersToTextAndBack) {
    StringToNumberTransformer t;
    expectRows(
        {
            {"whole number", Value(42), Value("42")},
            {"negative", Value(-7), Value("-7")},
            {"fraction", Value(0.5), Value("0.5")},
            {"real with no fraction", Value(3.0), Value("3")},
            {"yes", Value(true), Value("1")},
            {"text stays text", Value("12"), Value("12")},
            {"nothing", Value(), Value()},
        },
        [&](const Value& v) { return t.transformedValue(v); });
    expectRows(
        {
            {"text", Value("42"), Value(42)},
            {"blanks and sign", Value("  -17"), Value(-17)},
            {"digits then other text", Value("12abc"), Value(12)},
            {"decimal text keeps the whole part", Value("4.9"), Value(4)},
            {"no digits", Value("abc"), Value(0)},
            {"empty text", Value(""), Value(0)},
            {"too large a text", Value("99999999999999999999"), Value(INT32_MAX)},
            {"too small a text", Value("-99999999999999999999"), Value(INT32_MIN)},
            {"whole number", Value(42), Value(42)},
            {"real is truncated", Value(-3.7), Value(-3)},
            {"large integer", Value(int64_t(1) << 40), Value(INT32_MAX)},
            {"not a number", Value(std::nan("")), Value(0)},
            {"infinity", Value(std::numeric_limits<double>::infinity()), Value(INT32_MAX)},
            {"nothing", Value(), Value()},
        },
        [&](const Value& v) { return t.reverseTransformedValue(v); });
}

TEST(StringToNumberTransformer, ValuesWithoutANumberOrTextAreProgrammingErrors) {
    StringToNumberTransformer t;
    const struct {
        bool reverse;
        Value in;
        const char* reason;
    } rows[] = {
        {false, Value(Array{1}), "Value (Array) does not respond to -stringValue."},
        {false, Value(Dictionary{}), "Value (Dictionary) does not respond to -stringValue."},
        {true, Value(Array{}), "Value (Array) does not respond to -intValue."},
        {true, Value(foundation::Data{}), "Value (Data) does not respond to -intValue."},
    };
    for (const auto& row : rows) {
        try {
            row.reverse ? t.reverseTransformedValue(row.in) : t.transformedValue(row.in);
            ADD_FAILURE() << row.reason << ": nothing raised";
        } catch (const foundation::Exception& e) {
            EXPECT_EQ(e.name(), foundation::kInternalInconsistencyException);
            EXPECT_NE(e.reason().find(row.reason), std::string::npos) << e.reason();
        }
    }
}

TEST(TextTransformers, ScriptSourceAndApplicationName) {
    AppleScriptSourceTransformer script;
    EXPECT_TRUE(script.allowsReverseTransformation());
    const std::vector<Row> scriptRows = {
        {"script text", Value("echo hello\n"), Value("echo hello\n")},
        {"text that does not parse is kept as typed", Value("if then fi ((("), Value("if then fi (((")},
        {"not a text", Value(5), Value()},
        {"nothing", Value(), Value()},
    };
    expectRows(scriptRows, [&](const Value& v) { return script.transformedValue(v); });
    expectRows(scriptRows, [&](const Value& v) { return script.reverseTransformedValue(v); });

    NSApplicationNameTransformer application;
    EXPECT_FALSE(application.allowsReverseTransformation());
    expectRows(
        {
            {"a running application", Value(Dictionary{{"localizedName", "Synth"}, {"pid", 12}}), Value("Synth")},
            {"a name that is not a text", Value(Dictionary{{"localizedName", 3}}), Value()},
            {"no name", Value(Dictionary{}), Value()},
            {"a bare text", Value("Synth"), Value()},
        },
        [&](const Value& v) { return application.transformedValue(v); });
    EXPECT_TRUE(application.reverseTransformedValue(Value("Synth")).isNull());
}

TEST(ValueTransformers, RegisteredUnderTheirClassNames) {
    registerValueTransformers();
    EXPECT_TRUE(std::dynamic_pointer_cast<StringToNumberTransformer>(
        QRBValueTransformer::valueTransformerForName("StringToNumberTransformer")));
    EXPECT_TRUE(std::dynamic_pointer_cast<AppleScriptSourceTransformer>(
        QRBValueTransformer::valueTransformerForName("AppleScriptSourceTransformer")));
    EXPECT_TRUE(std::dynamic_pointer_cast<NSApplicationNameTransformer>(
        QRBValueTransformer::valueTransformerForName("NSApplicationNameTransformer")));
    EXPECT_EQ(QRBValueTransformer::valueTransformerForName("NoSuchTransformer"), nullptr);
}

}  // namespace

// The pane's pure rules: script values as text, and what is done with the engine's dialogs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dialog_rule.hpp"
#include "npframework.hpp"

namespace {

// Builds NPVariant values by hand and checks the text that VariantToText makes of them, then takes
// DialogRule through a pane's whole allowance of script dialogs. The only state between calls is
// the DialogState that the test passes in. make() sets just the type, so its caller fills in the
// matching value member before anything reads it.
NPVariant make(NPVariantType t) {
    NPVariant v;
    v.type = t;
    return v;
}
NPVariant dbl(double d) {
    auto v = make(NPVariantType_Double);
    v.value.doubleValue = d;
    return v;
}

TEST(VariantToText, EveryKind) {
    auto t = make(NPVariantType_Bool);
    t.value.boolValue = true;
    auto f = make(NPVariantType_Bool);
    f.value.boolValue = false;
    auto i = make(NPVariantType_Int32);
    // Written as a subtraction because 2147483648 does not fit an int, so the lowest value cannot
    // be written as a negated int literal.
    i.value.intValue = -2147483647 - 1;
    static const char bytes[] = "ab\0c\xe4\xbc\x9a";
    auto s = make(NPVariantType_String);
    s.value.stringValue.UTF8Characters = bytes;
    // Seven bytes: a, b, a zero byte, c and one character of three bytes. The text must follow
    // this length and not stop at the zero.
    s.value.stringValue.UTF8Length = 7;
    auto obj = make(NPVariantType_Object);
    obj.value.objectValue = nullptr;
    // Doubles appear without an exponent or trailing zeros, and -1e-9 rounds to "0" without a
    // minus sign.
    const std::vector<std::pair<NPVariant, std::string>> cases = {
        {t, "True"},
        {f, "False"},
        {i, "-2147483648"},
        {dbl(2.0), "2"},
        {dbl(1.25), "1.25"},
        {dbl(0.1), "0.1"},
        {dbl(-3.5), "-3.5"},
        {dbl(1e-9), "0"},
        {dbl(-1e-9), "0"},
        {dbl(123456789.123456789), "123456789.12345679"},
        {dbl(1e20), "100000000000000000000"},
        {s, std::string("ab\0c\xe4\xbc\x9a", 7)},
        {make(NPVariantType_Null), "Unknown"},
        {make(NPVariantType_Void), "Unknown"},
        {obj, "Unknown"},
    };
    for (size_t n = 0; n < cases.size(); ++n) EXPECT_EQ(webpane::VariantToText(cases[n].first), cases[n].second) << n;
}

TEST(DialogRule, ScriptDialogsAreClosedUpToTheCountAndSecurityIsNeverAnswered) {
    using webpane::DialogAnswer;
    using webpane::EngineDialog;
    webpane::DialogState state;
    const EngineDialog script[] = {EngineDialog::Alert, EngineDialog::Confirm, EngineDialog::Prompt};
    // Takes alert, confirm and prompt in turn, so the three have to share one count. With a count
    // for each kind, the check after the loop would still find them suppressed.
    for (int n = 0; n < webpane::kMaxSuppressedDialogs; ++n) {
        ASSERT_EQ(webpane::DialogRule(script[n % 3], state), DialogAnswer::Suppress) << n;
        // Whatever else comes between, it neither answers nor uses up the count.
        ASSERT_EQ(webpane::DialogRule(EngineDialog::TlsError, state), DialogAnswer::FailLoad);
        ASSERT_EQ(webpane::DialogRule(EngineDialog::Permission, state), DialogAnswer::Deny);
        ASSERT_EQ(webpane::DialogRule(EngineDialog::Authentication, state), DialogAnswer::LeaveToEngine);
        ASSERT_EQ(webpane::DialogRule(EngineDialog::BeforeUnload, state), DialogAnswer::LeaveToEngine);
    }
    // Past the count the engine shows them.
    for (auto kind : script) EXPECT_EQ(webpane::DialogRule(kind, state), DialogAnswer::LeaveToEngine);
    EXPECT_EQ(webpane::DialogRule(EngineDialog::TlsError, state), DialogAnswer::FailLoad);
    // The count is each pane's own.
    webpane::DialogState other;
    EXPECT_EQ(webpane::DialogRule(EngineDialog::Alert, other), DialogAnswer::Suppress);
}

}  // namespace

#include "platform/Format.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

using platform::Format;

TEST(Format, FillsDirectivesAsThePlatformDoes) {
    EXPECT_EQ(Format("(%6.6d)", {4512}), "(004512)");
    EXPECT_EQ(Format("%-7s|", {"Erro"}), "Erro   |");
    EXPECT_EQ(Format("%.4x%.4x", {0x416, 0x4b0}), "041604B0");
    EXPECT_EQ(Format("%d.%d.%d.%d", {9, 0, 3, 0}), "9.0.3.0");
    EXPECT_EQ(Format("%s: %s", {"EConvertError", "x"}), "EConvertError: x");
    EXPECT_EQ(Format("100%%", {}), "100%");
    EXPECT_EQ(Format("%d", {-42}), "-42");
    EXPECT_EQ(Format("%u", {4294967295u}), "4294967295");
}

TEST(Format, RaisesConvertErrorWhenArgumentsDoNotFit) {
    EXPECT_THROW(Format("%d", {"text"}), platform::EConvertError);
    EXPECT_THROW(Format("%s", {1}), platform::EConvertError);
    EXPECT_THROW(Format("%s %s", {"one"}), platform::EConvertError);
    EXPECT_THROW(Format("%q", {1}), platform::EConvertError);
    try {
        Format("%d", {"x"});
    } catch (const platform::Exception& e) {
        EXPECT_STREQ(e.ClassName(), "EConvertError");
    }
}

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "appearance.hh"

#include <gtest/gtest.h>
#include <string>

namespace vellix {
namespace {

// Only the exact lowercase "dark" and "light" force a scheme and pick rows 2 and 1. Every other
// stored string in the table, including case variants, a trailing space and the empty string, gets
// the default scheme and row 0.
TEST(Theme, StoredValueToSchemeAndRow) {
    struct Case {
        const char* stored;
        ColorScheme scheme;
        unsigned row;
    };
    // The comparison is exact: any other spelling follows the desktop.
    const Case cases[] = {{"dark", ColorScheme::ForceDark, 2}, {"light", ColorScheme::ForceLight, 1},
                          {"system", ColorScheme::Default, 0}, {"Dark", ColorScheme::Default, 0},
                          {"DARK", ColorScheme::Default, 0},   {"", ColorScheme::Default, 0},
                          {"dark ", ColorScheme::Default, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(color_scheme_for(c.stored), c.scheme);
        EXPECT_EQ(initial_theme_position(c.stored), c.row);
    }
}

// Rows map back as 0 "system", 1 "light", 2 "dark". A row past the end, such as 7, falls back to
// "system" and does not fail.
TEST(Theme, RowToStoredValue) {
    EXPECT_STREQ(theme_value_for_position(0), "system");
    EXPECT_STREQ(theme_value_for_position(1), "light");
    EXPECT_STREQ(theme_value_for_position(2), "dark");
    EXPECT_STREQ(theme_value_for_position(7), "system");
}

// Row 0 is the system entry, so the language at index i of supported_languages sits on row i + 1.
// For example, "uk" is row 19, and the native-name check below reads index 18. Upper-case,
// regional, unknown or padded codes all land on row 0.
TEST(Language, StoredValueToRowAndBack) {
    struct Case {
        const char* stored;
        unsigned row;
    };
    const Case cases[] = {{"", 0},   {"system", 0}, {"en", 1},    {"pt", 7},  {"uk", 19},
                          {"ms", 23}, {"EN", 0},     {"pt_BR", 0}, {"xx", 0}, {"de ", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(initial_language_position(c.stored), c.row);
    }
    EXPECT_STREQ(language_value_for_position(0), "system");
    // Round trip over each real row: the code that row 1 through supported_languages.size() stores
    // must lead back to the same row.
    for (unsigned row = 1; row <= supported_languages.size(); ++row)
        EXPECT_EQ(initial_language_position(language_value_for_position(row)), row);
    EXPECT_STREQ(language_value_for_position(24), "system");
    EXPECT_STREQ(supported_languages[18].native_name, "Українська");
}

// stylesheet_text(true) writes CSS custom properties and stylesheet_text(false) writes
// @define-color names. Each form must carry the accent colour and the 2px focus ring in its own
// syntax and none of the other's; the dark sheets are held to the same rule. Both forms must also
// style the five listed widget classes.
TEST(Stylesheet, BothFormsCarryTheAccentAndTheRing) {
    const std::string variables(stylesheet_text(true));
    EXPECT_NE(variables.find("--accent-bg-color: #247B8E;"), std::string::npos);
    EXPECT_NE(variables.find("box-shadow: 0 0 0 2px var(--accent-bg-color);"), std::string::npos);
    EXPECT_EQ(variables.find("@define-color"), std::string::npos);
    const std::string named(stylesheet_text(false));
    EXPECT_NE(named.find("@define-color accent_bg_color #247B8E;"), std::string::npos);
    EXPECT_NE(named.find("box-shadow: 0 0 0 2px @accent_bg_color;"), std::string::npos);
    EXPECT_EQ(named.find("var("), std::string::npos);
    EXPECT_EQ(std::string(dark_stylesheet_text(false)).find("var("), std::string::npos);
    EXPECT_EQ(std::string(dark_stylesheet_text(true)).find("@define-color"), std::string::npos);
    for (const auto* sheet : {&variables, &named})
        for (const char* cls : {".privacy-pill", ".app-footer", ".page-thumb", ".mode-card", ".tool-card"})
            EXPECT_NE(sheet->find(cls), std::string::npos) << cls;
}

} // namespace
} // namespace vellix

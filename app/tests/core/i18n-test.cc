// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "i18n.hh"
#include "isolated.hh"
#include "logger.hh"

#include <gtest/gtest.h>

namespace vellix {
namespace {

// Each case gives a message, its name and value pairs, and the text expected back. A matched token
// is replaced by its value between the isolates of ISOLATED, and every occurrence is replaced. A
// token with no pair, a missing closing brace, or empty braces stays as written. For example, "{n}
// and {n}" with n = 3 gives the isolated "3" twice.
TEST(FillPlaceholders, ReplacesInOnePass) {
    struct Case {
        const char* text;
        std::initializer_list<Placeholder> pairs;
        const char* expected;
    };
    const Case cases[] = {
        {"{n} files", {{"n", "3"}}, ISOLATED("3") " files"},
        {"{n} and {n}", {{"n", "3"}}, ISOLATED("3") " and " ISOLATED("3")},
        {"{n} PDFs will be saved to {folder}", {{"n", "2"}, {"folder", "Out"}},
         ISOLATED("2") " PDFs will be saved to " ISOLATED("Out")},
        // A substituted value is never scanned again.
        {"{name} split into {n} files", {{"name", "{n}.pdf"}, {"n", "4"}},
         ISOLATED("{n}.pdf") " split into " ISOLATED("4") " files"},
        {"{folder}", {{"folder", "{folder}"}}, ISOLATED("{folder}")},
        // Unknown or broken tokens stay as they are.
        {"{x} {n", {{"n", "1"}}, "{x} {n"},
        {"{}", {{"n", "1"}}, "{}"},
        {"", {{"n", "1"}}, ""},
        {"{n}{n}", {{"n", ""}}, ISOLATED("") ISOLATED("")},
        // The translated text may put the tokens in another order.
        {"{total}: {done}", {{"done", "1"}, {"total", "9"}}, ISOLATED("9") ": " ISOLATED("1")},
        // Right-to-left text around and inside the values.
        {"النطاق «{token}» معكوس", {{"token", "8-5"}}, "النطاق «" ISOLATED("8-5") "» معكوس"},
        {"{name} split into {n} files", {{"name", "דוח.pdf"}, {"n", "2"}},
         ISOLATED("דוח.pdf") " split into " ISOLATED("2") " files"},
    };
    for (const auto& c : cases) {
        // Names the message in a failure's output, so a failing case can be told apart in the
        // loop.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fill_placeholders(c.text, c.pairs), c.expected);
    }
}

// With no translation for the identifier, the message id itself is the text. tr_format still fills
// the placeholders and isolates their values.
TEST(Translate, UntranslatedMessageIsItsIdentifier) {
    EXPECT_STREQ(tr("Cancelled"), "Cancelled");
    EXPECT_EQ(tr_format("{n} files", {{"n", "7"}}), ISOLATED("7") " files");
}

// Only the exact lowercase names map to a level. A null name, an empty name and an upper-case name
// all fall back to Error.
TEST(Logger, LevelNames) {
    struct Case {
        const char* name;
        LogLevel level;
    };
    const Case cases[] = {{"debug", LogLevel::Debug}, {"info", LogLevel::Info}, {"warning", LogLevel::Warning},
                          {"error", LogLevel::Error}, {"off", LogLevel::Off},   {nullptr, LogLevel::Error},
                          {"WARNING", LogLevel::Error}, {"", LogLevel::Error}};
    for (const auto& c : cases) {
        // A null name is shown in the trace as "(null)" instead of being passed in as a string.
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(parse_log_level(c.name), c.level);
    }
}

// The level is shared state: set_log_level changes what every later log_enabled call sees.
TEST(Logger, FilterPassesOnlyAtOrAboveLevel) {
    set_log_level(LogLevel::Warning);
    EXPECT_FALSE(log_enabled(LogLevel::Info));
    EXPECT_TRUE(log_enabled(LogLevel::Warning));
    EXPECT_TRUE(log_enabled(LogLevel::Error));
    set_log_level(LogLevel::Off);
    // At Off nothing passes, not even a message whose own level is Off.
    EXPECT_FALSE(log_enabled(LogLevel::Error));
    EXPECT_FALSE(log_enabled(LogLevel::Off));
    // Leaves the shared level at Error and not at Off, so later tests in the same run are not
    // silenced.
    set_log_level(LogLevel::Error);
}

} // namespace
} // namespace vellix

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "appearance.hh"

namespace vellix {

ColorScheme color_scheme_for(std::string_view theme) {
    if (theme == "dark")
        return ColorScheme::ForceDark;
    if (theme == "light")
        return ColorScheme::ForceLight;
    return ColorScheme::Default;
}

unsigned initial_theme_position(std::string_view theme) {
    switch (color_scheme_for(theme)) {
    case ColorScheme::ForceDark: return 2;
    case ColorScheme::ForceLight: return 1;
    case ColorScheme::Default: break;
    }
    return 0;
}

const char* theme_value_for_position(unsigned position) {
    if (position == 2)
        return "dark";
    if (position == 1)
        return "light";
    return "system";
}

unsigned initial_language_position(std::string_view language) {
    for (unsigned i = 0; i < supported_languages.size(); ++i)
        if (language == supported_languages[i].code)
            return i + 1;
    return 0;
}

const char* language_value_for_position(unsigned position) {
    if (position == 0 || position > supported_languages.size())
        return "system";
    return supported_languages[position - 1].code;
}

namespace {

constexpr std::string_view own_classes = R"css(
.privacy-pill {
  background-color: alpha(currentColor, 0.08);
  border-radius: 9999px;
  padding: 2px 10px;
  font-size: 0.8em;
}
.app-footer {
  padding: 6px 12px;
  background-color: alpha(currentColor, 0.03);
  border-top: 1px solid alpha(currentColor, 0.08);
  font-size: 0.85em;
}
.page-grid {
  background: none;
}
.page-grid > child,
.page-grid > child:selected {
  padding: 3px;
  margin: 4px;
  background: none;
  color: inherit;
}
.page-thumb {
  border-radius: 6px;
  border: 1px solid alpha(currentColor, 0.12);
  background-color: #ffffff;
}
)css";

constexpr std::string_view cards = R"css(
.mode-card {
  border-radius: 10px;
  padding: 10px;
}
.tool-card {
  border-radius: 10px;
  padding: 12px;
  min-width: 96px;
}
)css";

// The accent: #247B8E behind white text (buttons, the selected page's
// ring); as a colour of its own, for text and lines on the window's
// background, a darker shade in the light scheme and a lighter one in the
// dark scheme (dark_accent below), so that it reaches 4.5:1 against every
// background it is shown on (#247B8E itself measures 3.9:1 on light grey
// buttons and 2.3:1 on dark ones).
constexpr std::string_view variables_accent = R"css(
:root {
  --accent-bg-color: #247B8E;
  --accent-fg-color: #ffffff;
  --accent-color: #1F6A7A;
}
)css";

// The selected page's ring; the chosen mode card filled with the accent and
// marked with a check, which no focus ring resembles; the keyboard focus on
// a card or the output preview, a ring of the accent colour around it (the
// toolkit's half-transparent ring falls below 3:1 on a light window); the
// page in focus in the grid, ringed.
constexpr std::string_view variables_marks = R"css(
.page-thumb.selected {
  border-color: var(--accent-bg-color);
  box-shadow: 0 0 0 2px var(--accent-bg-color);
}
.mode-card:checked,
.mode-card:checked:hover,
.mode-card:checked:active {
  background-color: var(--accent-bg-color);
  color: var(--accent-fg-color);
  background-image: -gtk-icontheme("object-select-symbolic");
  background-repeat: no-repeat;
  background-position: calc(100% - 6px) 6px;
  background-size: 14px 14px;
}
.mode-card:checked .dim-label {
  opacity: 0.9;
}
.mode-card:focus-visible {
  outline: 2px solid var(--accent-color);
  outline-offset: 2px;
}
.output-preview:focus-visible {
  outline: 2px solid var(--accent-color);
  outline-offset: -2px;
  border-radius: 12px;
}
.page-grid > child:focus-visible {
  outline: 3px solid var(--accent-color);
  outline-offset: -1px;
  border-radius: 10px;
}
)css";

constexpr std::string_view named_accent = R"css(
@define-color accent_bg_color #247B8E;
@define-color accent_fg_color #ffffff;
@define-color accent_color #1F6A7A;
)css";

constexpr std::string_view named_marks = R"css(
.page-thumb.selected {
  border-color: @accent_bg_color;
  box-shadow: 0 0 0 2px @accent_bg_color;
}
.mode-card:checked,
.mode-card:checked:hover,
.mode-card:checked:active {
  background-color: @accent_bg_color;
  color: @accent_fg_color;
  background-image: -gtk-icontheme("object-select-symbolic");
  background-repeat: no-repeat;
  background-position: calc(100% - 6px) 6px;
  background-size: 14px 14px;
}
.mode-card:checked .dim-label {
  opacity: 0.9;
}
.mode-card:focus-visible {
  outline: 2px solid @accent_color;
  outline-offset: 2px;
}
.output-preview:focus-visible {
  outline: 2px solid @accent_color;
  outline-offset: -2px;
  border-radius: 12px;
}
.page-grid > child:focus-visible {
  outline: 3px solid @accent_color;
  outline-offset: -1px;
  border-radius: 10px;
}
)css";

constexpr std::string_view variables_dark = R"css(
:root {
  --accent-color: #4CBAD2;
}
)css";

constexpr std::string_view named_dark = R"css(
@define-color accent_color #4CBAD2;
)css";

template <size_t N> constexpr auto join(const std::array<std::string_view, N>& parts) {
    std::array<char, 4096> out{};
    size_t at = 0;
    for (auto part : parts)
        for (char c : part)
            out[at++] = c;
    return std::pair{out, at};
}

constexpr auto variables_sheet = join(std::array{variables_accent, own_classes, cards, variables_marks});
constexpr auto named_sheet = join(std::array{named_accent, own_classes, cards, named_marks});

} // namespace

std::string_view stylesheet_text(bool css_variables) {
    const auto& sheet = css_variables ? variables_sheet : named_sheet;
    return {sheet.first.data(), sheet.second};
}

std::string_view dark_stylesheet_text(bool css_variables) {
    return css_variables ? variables_dark : named_dark;
}

} // namespace vellix

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "appearance.hh"

#include <gio/gio.h>
#include <string>

// Made by glib-compile-resources, in C.
extern "C" {
#include "style-resource.h"
}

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

// The stylesheet's files, compiled into the program.
std::string style_file(const char* name) {
    const std::string path = std::string("/me/vellix/splitpdf/style/") + name;
    GBytes* bytes = g_resource_lookup_data(vellix_style_get_resource(), path.c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    g_assert(bytes); // every name here is in the resource
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

} // namespace

// The classes first, then the accent and the marks of choice and focus,
// which must come after the rules they override at equal weight (a focused
// page in the grid over a selected one).
std::string stylesheet_text(bool css_variables) {
    return style_file("common.css") +
           style_file(css_variables ? "accent-variables.css" : "accent-named.css");
}

std::string dark_stylesheet_text(bool css_variables) {
    return style_file(css_variables ? "dark-variables.css" : "dark-named.css");
}

} // namespace vellix

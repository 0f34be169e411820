// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "settings.hh"

#include "config.h"
#include "paths.hh"

namespace vellix {

// Opens the application's settings schema and reads and writes its string keys. The output folder
// is stored twice: as lossy UTF-8 text in "output-dir" and, only when the path is not valid UTF-8,
// as raw bytes in "output-dir-bytes".
const char* settings_schema_id() {
    return APP_ID;
}

GSettings* open_settings() {
    return g_settings_new(settings_schema_id());
}

std::string read_string(GSettings* settings, const char* key) {
    char* value = g_settings_get_string(settings, key);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

std::string output_folder_path(GSettings* settings) {
    std::string text = read_string(settings, key::output_dir);
    GVariant* stored = g_settings_get_value(settings, key::output_dir_bytes);
    gsize length = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(stored, &length, 1));
    // A byte string ends in the NUL that g_variant_new_bytestring adds.
    std::string path(bytes ? bytes : "", length && bytes[length - 1] == '\0' ? length - 1 : length);
    g_variant_unref(stored);
    // The bytes win only while "output-dir" still equals their lossy text. If another writer
    // changes the text, the mismatch makes the text win.
    if (!text.empty() && !path.empty() && to_utf8_lossy(path) == text)
        return path;
    return text;
}

void store_output_folder(GSettings* settings, const std::string& path) {
    const std::string text = to_utf8_lossy(path);
    g_settings_set_string(settings, key::output_dir, text.c_str());
    // A path that is already valid UTF-8 stores an empty byte string, which clears any stale byte
    // copy from an earlier folder.
    g_settings_set_value(settings, key::output_dir_bytes, g_variant_new_bytestring(text == path ? "" : path.c_str()));
}

} // namespace vellix

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "about.hh"

#include "config.h"
#include "compat.hh"
#include "gobject-ptr.hh"
#include "renderer-client.hh"

#include <vector>

namespace vellix {

namespace {

constexpr const char* developer_name = "Corvane Internet & Quellan";

// The user data is the copy made by g_strdup in external_link_row. free_uri releases it when the
// handler goes with the row.
void link_row_activated_cb(AdwActionRow* row, gpointer uri) {
    open_uri(GTK_WIDGET(row), static_cast<const char*>(uri));
}

void free_uri(gpointer uri, GClosure*) {
    g_free(uri);
}

} // namespace

std::string website_address(const char* path) {
    // No separator is added, so path must start with "/".
    return std::string(product_website) + path;
}

const char* product_description() {
    return tr("vellix does not store documents — every operation runs locally on your device.");
}

void show_about_dialog(GtkWindow* parent) {
    // Filled in full before links take c_str() pointers into it, so no later push_back can move
    // them. They stay valid while show_about runs.
    std::vector<std::string> addresses;
    std::vector<ui::compat::AboutInfo::Link> links;
    for (const auto& page : legal_pages)
        addresses.push_back(website_address(page.path));
    for (size_t i = 0; i < legal_pages.size(); ++i)
        links.push_back({tr(legal_pages[i].title), addresses[i].c_str()});

    // For a user reporting a problem; not translated, as such reports are
    // read by the developers.
    const std::string debug_info =
        std::string("Page rendering: ") + ui::page_rendering_name(ui::page_rendering()) + "\n";
    // The dialog reads its copyright line as markup.
    ui::CharPtr copyright(g_markup_escape_text(copyright_notice, -1));
    const ui::compat::AboutInfo info{
        .application_name = APP_NAME,
        .application_icon = APP_ID,
        .version = APP_VERSION,
        .website = product_website,
        .developer_name = developer_name,
        .copyright = copyright.get(),
        .comments = product_description(),
        .links = links.data(),
        .link_count = links.size(),
        .debug_info = debug_info.c_str(),
    };
    ui::compat::show_about(parent, info);
}

GtkWidget* external_link_row(const char* title, const char* uri) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    // Titles are shown literally, so a translated title containing "&" or "<" needs no escaping.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row),
                              gtk_image_new_from_icon_name("adw-external-link-symbolic"));
    // The address is copied, so the caller's string need not outlive the row.
    g_signal_connect_data(row, "activated", G_CALLBACK(link_row_activated_cb), g_strdup(uri),
                          free_uri, GConnectFlags(0));
    return row;
}

GtkWindow* parent_window_of(GtkWidget* widget) {
    // Both a null widget and a root that is not a window give null.
    GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
    return GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

void open_uri(GtkWidget* widget, const char* uri) {
    ui::compat::launch_uri(parent_window_of(widget), uri);
}

} // namespace vellix

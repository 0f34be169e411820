// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "preferences.hh"

#include "about.hh"
#include "appearance.hh"
#include "config.h"
#include "i18n.hh"
#include "paths.hh"
#include "settings.hh"
#include "compat.hh"
#include "gobject-ptr.hh"
#include "window.hh"
#include "workbench.hh"

#include <string>
#include <vector>

namespace vellix::ui {

namespace {


// The vendor's web tools shown on the "Vellix" page: icon name and label.
struct ToolCard {
    // The icon is a themed icon name, given to gtk_image_new_from_icon_name in tool_card and drawn
    // there at 28 pixels.
    const char* icon;
    const char* label; // a product name, not translated
};

// Eight cards in the order the flow box lays them out: with two to four cards per line, they take
// two rows at the widest and four at the narrowest.
constexpr ToolCard tool_cards[] = {
    {"view-dual-symbolic", "Merge PDF"},
    {"package-x-generic-symbolic", "Compress PDF"},
    {"x-office-document-symbolic", "PDF to Word"},
    {"image-x-generic-symbolic", "PDF to JPG"},
    {"object-rotate-right-symbolic", "Rotate PDF"},
    {"security-high-symbolic", "Protect PDF"},
    {"document-edit-symbolic", "Sign PDF"},
    {"view-grid-symbolic", "Organize PDF"},
};

// The destroy notify of connect_settings. It drops the reference taken at connection, so the
// settings outlive every handler that receives them as user data.
void unref_settings(gpointer settings, GClosure*) {
    g_object_unref(settings);
}

// Connects callback with settings as its user data; the handler holds a
// reference of its own, released when it is disconnected.
void connect_settings(gpointer instance, const char* signal, GCallback callback,
                      GSettings* settings) {
    // The reference taken here becomes the handler's user data, and unref_settings releases it
    // when the handler is disconnected or its widget is finalized.
    g_signal_connect_data(instance, signal, callback, g_object_ref(settings), unref_settings,
                          GConnectFlags(0));
}

// Paths and translations are shown as written, never parsed as markup.
GtkWidget* plain_row(GtkWidget* row, const char* title) {
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    return row;
}

GtkWidget* group_new(const char* title) {
    GtkWidget* group = adw_preferences_group_new();
    // A null title leaves the group without a heading, as the website, identity and links groups
    // use it.
    if (title)
        adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), title);
    return group;
}

void group_add(GtkWidget* group, GtkWidget* child) {
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), child);
}

// The title and icon name label the page in the preferences window's page switcher.
GtkWidget* page_new(const char* title, const char* icon_name) {
    GtkWidget* page = adw_preferences_page_new();
    adw_preferences_page_set_title(ADW_PREFERENCES_PAGE(page), title);
    adw_preferences_page_set_icon_name(ADW_PREFERENCES_PAGE(page), icon_name);
    return page;
}

void page_add(GtkWidget* page, GtkWidget* group) {
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
}

GtkWidget* label_new(const char* text, const char* css_class) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_add_css_class(label, css_class);
    return label;
}

// A combo row over items, showing row `selected`; the caller connects its
// handler afterwards, so setting the initial row writes nothing.
GtkWidget* choice_row(const char* title, const std::vector<const char*>& items, unsigned selected) {
    // Held here only until the row takes its own reference in adw_combo_row_set_model; GObjectPtr
    // drops this one on return.
    GObjectPtr<GtkStringList> model(gtk_string_list_new(nullptr));
    for (const char* item : items)
        gtk_string_list_append(model.get(), item);
    GtkWidget* row = plain_row(adw_combo_row_new(), title);
    adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(model.get()));
    // No handler is connected yet, so the notify::selected this may emit reaches nobody. For
    // example, a stored theme at position 2 shows as the third label and does not write the key
    // back.
    adw_combo_row_set_selected(ADW_COMBO_ROW(row), selected);
    return row;
}

// Runs on every change of the selected row. It maps the position back to the stored theme string,
// writes that string, then applies it to the running process.
void theme_selected_cb(AdwComboRow* row, GParamSpec*, gpointer settings) {
    const char* value = theme_value_for_position(adw_combo_row_get_selected(row));
    // A refused write still changes the scheme of the running process.
    g_settings_set_string(G_SETTINGS(settings), key::theme, value);
    apply_theme(value);
}

// The positions follow the list built in build_appearance_group: 0 is the "System" entry, and 1
// onward are the supported languages in their order.
void language_selected_cb(AdwComboRow* row, GParamSpec*, gpointer settings) {
    // Read at the next start; the running process keeps its language.
    g_settings_set_string(G_SETTINGS(settings), key::language,
                          language_value_for_position(adw_combo_row_get_selected(row)));
}

GtkWidget* build_appearance_group(GSettings* settings) {
    GtkWidget* group = group_new(tr("Appearance"));

    // The labels are translated once, when the page is built, so they stay in the language the
    // process started with.
    std::vector<const char*> themes;
    for (const char* label : theme_labels)
        themes.push_back(tr(label));
    GtkWidget* theme =
        choice_row(tr("Theme"), themes, initial_theme_position(read_string(settings, key::theme)));
    connect_settings(theme, "notify::selected", G_CALLBACK(theme_selected_cb), settings);
    group_add(group, theme);

    // "System" is translated, but each language keeps its native name, so every entry reads the
    // same whatever the current language is.
    std::vector<const char*> languages{tr("System")};
    for (const auto& language : supported_languages)
        languages.push_back(language.native_name);
    GtkWidget* language = choice_row(
        tr("Language"), languages, initial_language_position(read_string(settings, key::language)));
    connect_settings(language, "notify::selected", G_CALLBACK(language_selected_cb), settings);
    group_add(group, language);
    return group;
}

void change_folder_clicked_cb(GtkButton* button, gpointer data) {
    guarded([&] {
        // The settings arrive as user data without ownership; this extra reference, captured by
        // the completion, keeps them alive until a folder is chosen.
        GObjectPtr<GSettings> settings(G_SETTINGS(data), Own::Ref);
        // Held by the completion: the dialog may outlive the window.
        GObjectPtr<AdwActionRow> row(
            ADW_ACTION_ROW(gtk_widget_get_ancestor(GTK_WIDGET(button), ADW_TYPE_ACTION_ROW)),
            Own::Ref);
        // The completion captures both references by value and hands them to
        // preferences_folder_chosen, which writes the key and updates this row's subtitle.
        compat::select_folder(parent_window_of(GTK_WIDGET(button)), nullptr,
                              [settings, row](GFile* folder) {
                                  preferences_folder_chosen(row.get(), settings.get(), folder);
                              });
    });
}

GtkWidget* build_output_group(GSettings* settings) {
    GtkWidget* group = group_new(tr("Output"));
    GtkWidget* row = plain_row(adw_action_row_new(), tr("Output:"));
    // While no folder is stored, the subtitle shows the button's "Change…" label in place of a
    // path.
    const std::string folder = read_string(settings, key::output_dir);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row),
                                folder.empty() ? tr("Change…") : folder.c_str());

    GtkWidget* change = gtk_button_new_with_label(tr("Change…"));
    gtk_widget_add_css_class(change, "flat");
    gtk_widget_set_valign(change, GTK_ALIGN_CENTER);
    // The click handler gets the settings through connect_settings, so it holds its own reference
    // for as long as the button is connected.
    connect_settings(change, "clicked", G_CALLBACK(change_folder_clicked_cb), settings);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), change);
    group_add(group, row);
    return group;
}

// A switch row showing a boolean key and writing every change back to it.
GtkWidget* key_switch_row(const char* title, GSettings* settings, const char* key) {
    // The switch's callback keeps this reference. It keeps key only as a pointer, so the key
    // string must outlive the row.
    GObjectPtr<GSettings> held(settings, Own::Ref);
    GtkWidget* row = compat::switch_row_new(
        title, g_settings_get_boolean(settings, key),
        [held, key](bool active) { g_settings_set_boolean(held.get(), key, active); });
    // Set after creation, so the switch's title is shown as plain text like the other rows.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    return row;
}

GtkWidget* build_finish_group(GSettings* settings) {
    GtkWidget* group = group_new(tr("On finish"));
    // Translators: the switch that opens the output folder in the file
    // manager once a split has finished.
    group_add(group, key_switch_row(tr("Reveal in Finder"), settings, key::reveal_on_done));
    group_add(group,
              key_switch_row(tr("Native notification on finish"), settings, key::notify_on_done));
    return group;
}

// The rows read the settings once, here; nothing in this page listens for changes made to the keys
// elsewhere while it is open.
GtkWidget* build_settings_page(GSettings* settings) {
    GtkWidget* page = page_new(tr("Settings"), "preferences-system-symbolic");
    page_add(page, build_appearance_group(settings));
    page_add(page, build_output_group(settings));
    page_add(page, build_finish_group(settings));
    return page;
}

// Centred on both axes, the card keeps its natural size inside the homogeneous flow box cell
// instead of stretching to fill it.
GtkWidget* tool_card(const ToolCard& tool) {
    GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_add_css_class(card, "card");
    gtk_widget_add_css_class(card, "tool-card");
    gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
    GtkWidget* icon = gtk_image_new_from_icon_name(tool.icon);
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 28);
    gtk_box_append(GTK_BOX(card), icon);
    gtk_box_append(GTK_BOX(card), gtk_label_new(tool.label));
    return card;
}

// The button is passed along so open_uri can find the window to open the link from.
void open_website_clicked_cb(GtkButton* button, gpointer) {
    open_uri(GTK_WIDGET(button), product_website);
}

GtkWidget* build_vellix_page() {
    GtkWidget* page = page_new("Vellix", "applications-graphics-symbolic");

    // Kept in a variable: the same translated title heads the group and names the flow box for a
    // screen reader.
    const char* tools_title = tr("Need more? 20+ PDF tools on the web —");
    GtkWidget* tools = group_new(tools_title);
    GtkWidget* grid = gtk_flow_box_new();
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(grid), GTK_SELECTION_NONE);
    gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(grid), 2);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(grid), 4);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(grid), TRUE);
    gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(grid), 8);
    gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(grid), 8);
    // The cards only show what the website offers: no focus stops, and each
    // cell named after its tool.
    gtk_widget_set_can_focus(grid, FALSE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(grid), GTK_ACCESSIBLE_PROPERTY_LABEL, tools_title, -1);
    for (const auto& tool : tool_cards) {
        gtk_flow_box_append(GTK_FLOW_BOX(grid), tool_card(tool));
        // gtk_flow_box_append wraps each card in a GtkFlowBoxChild, so the box's last child is
        // that wrapper, the cell a screen reader walks, and the label goes on it.
        GtkWidget* cell = gtk_widget_get_last_child(grid);
        gtk_accessible_update_property(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_PROPERTY_LABEL, tool.label, -1);
    }
    group_add(tools, grid);
    page_add(page, tools);

    GtkWidget* website = group_new(nullptr);
    // Translators: "vellix" is the product's name, written in lower case.
    GtkWidget* open = gtk_button_new_with_label(tr("Open vellix"));
    gtk_widget_add_css_class(open, "pill");
    gtk_widget_add_css_class(open, "suggested-action");
    gtk_widget_set_halign(open, GTK_ALIGN_CENTER);
    // No user data: the callback needs only the clicked button to reach the website.
    g_signal_connect(open, "clicked", G_CALLBACK(open_website_clicked_cb), nullptr);
    group_add(website, open);
    page_add(page, website);
    return page;
}

// Wrapping with centred justification lets long translations break into centred lines inside the
// narrow group, rather than widening it.
GtkWidget* centred_paragraph(const char* text, const char* css_class) {
    GtkWidget* label = label_new(text, css_class);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_margin_top(label, 8);
    return label;
}

GtkWidget* build_identity_group() {
    GtkWidget* group = group_new(nullptr);
    GtkWidget* identity = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_halign(identity, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(identity, 12);
    // The application's icon, looked up in the icon theme by the application id, at 96 pixels.
    GtkWidget* icon = gtk_image_new_from_icon_name(APP_ID);
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 96);
    gtk_box_append(GTK_BOX(identity), icon);
    gtk_box_append(GTK_BOX(identity), label_new(APP_NAME, "title-1"));
    // Translators: followed by a space and the version number, as in "Version 0.4.0".
    const std::string version = std::string(tr("Version")) + " " + APP_VERSION;
    gtk_box_append(GTK_BOX(identity), label_new(version.c_str(), "dim-label"));
    group_add(group, identity);

    group_add(group, centred_paragraph(product_description(), "dim-label"));
    group_add(group, centred_paragraph(copyright_notice, "caption"));
    return group;
}

GtkWidget* build_links_group() {
    GtkWidget* group = group_new(nullptr);
    // One link row for each legal page, its address built from the page's path by website_address.
    for (const auto& page : legal_pages)
        group_add(group, external_link_row(tr(page.title), website_address(page.path).c_str()));
    // Translators: "vellix" is the product's name, written in lower case.
    group_add(group, external_link_row(tr("Visit vellix"), product_website));
    return group;
}

GtkWidget* build_about_page() {
    GtkWidget* page = page_new(tr("About"), "help-about-symbolic");
    page_add(page, build_identity_group());
    page_add(page, build_links_group());
    return page;
}

} // namespace

// Each call builds a new window and keeps no handle to it, so two calls give two windows. It is
// modal and transient for parent, so the main window is blocked while it is open.
void show_preferences(GtkWindow* parent, GSettings* settings) {
    // Newer libadwaita prefers AdwPreferencesDialog; this stays a real modal
    // window on every version we build on.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* window = adw_preferences_window_new();
    gtk_window_set_title(GTK_WINDOW(window), tr("Preferences"));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    adw_preferences_window_set_search_enabled(ADW_PREFERENCES_WINDOW(window), FALSE);
    // The order here is the order of the pages in the window's switcher: Settings, then Vellix,
    // then About.
    for (GtkWidget* page : {build_settings_page(settings), build_vellix_page(), build_about_page()})
        adw_preferences_window_add(ADW_PREFERENCES_WINDOW(window), ADW_PREFERENCES_PAGE(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_present(GTK_WINDOW(window));
}

// Runs when the folder dialog completes. A folder without a local path leaves both the stored key
// and the row as they were.
void preferences_folder_chosen(AdwActionRow* row, GSettings* settings, GFile* folder) {
    auto path = local_path(folder);
    if (!path)
        return;
    // The path is stored as it is; only the subtitle goes through lossy UTF-8 conversion, so a
    // name in another encoding is still stored exactly even if it shows with replaced characters.
    store_output_folder(settings, *path);
    adw_action_row_set_subtitle(row, to_utf8_lossy(*path).c_str());
}

} // namespace vellix::ui

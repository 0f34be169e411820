// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The few calls that differ between the GTK and libadwaita versions we build
// on. Each wrapper uses the newer API when the headers provide it and the
// closest older equivalent otherwise; no other file tests versions.
#pragma once

#include <adwaita.h>
#include <functional>
#include <gtk/gtk.h>
#include <initializer_list>

namespace vellix::ui::compat {

// Called with the chosen file, or with null when the dialog was dismissed or
// failed. The file is borrowed for the duration of the call.
using FileChosen = std::function<void(GFile* file)>;

// A folder dialog, modal over parent (may be null). title may be null.
void select_folder(GtkWindow* parent, const char* title, FileChosen done);

// A dialog for one file to open, modal over parent, showing only the given
// filter.
void open_file(GtkWindow* parent, const char* title, GtkFileFilter* filter, FileChosen done);

// Opens uri with the desktop's handler; the outcome is discarded.
void launch_uri(GtkWindow* parent, const char* uri);

// Loads CSS text into the provider.
void load_css(GtkCssProvider* provider, const char* css);

// True where the running libadwaita understands CSS variables.
bool has_css_variables();

// A window body with the header bar on top of content.
GtkWidget* toolbar_view_new(GtkWidget* header_bar, GtkWidget* content);

// A row with a switch. on_changed runs with the new state after every change
// of the switch made after this call.
GtkWidget* switch_row_new(const char* title, bool active, std::function<void(bool)> on_changed);
bool switch_row_get_active(GtkWidget* row);
void switch_row_set_active(GtkWidget* row, bool active);

// The application's alert: heading, body and one response "ok" labelled
// close_label, presented over parent.
void show_alert(GtkWindow* parent, const char* heading, const char* body, const char* close_label);

// A question over parent: heading, body, an extra widget under the body
// (null: none; it takes the focus) and the responses in order. Enter in a
// widget that activates the default answers default_id, Escape close_id.
// done runs once, with the id chosen. Returns the dialog, which the toolkit
// owns and destroys when it closes.
struct Response {
    const char* id;
    const char* label;
    bool suggested = false;
};
GtkWidget* show_question(GtkWindow* parent, const char* heading, const char* body,
                         GtkWidget* extra, std::initializer_list<Response> responses,
                         const char* default_id, const char* close_id,
                         std::function<void(const char* id)> done);

// Answers a dialog made by show_question with id, as if chosen, and closes
// it; for a widget of the dialog that answers by its own signal.
void answer_question(GtkWidget* dialog, const char* id);

// Makes a response of a dialog made by show_question answerable or not.
void set_response_enabled(GtkWidget* dialog, const char* id, bool enabled);

// The about dialog; properties as for AdwAboutDialog.
struct AboutInfo {
    const char* application_name;
    const char* application_icon;
    const char* version;
    const char* website;
    const char* developer_name;
    const char* copyright;
    const char* comments;
    struct Link {
        const char* title;
        const char* uri;
    };
    const Link* links;
    size_t link_count;
    // The troubleshooting page's text.
    const char* debug_info;
};
void show_about(GtkWindow* parent, const AboutInfo& info);

// Closes a dialog made by show_about or show_alert, as its close button does.
void close_dialog(GtkWidget* dialog);

// Makes Tab and Shift+Tab leave the grid view at once, from whichever item
// has the focus, and entering it again with either return to the item last
// in focus. True where the grid view does so itself (GTK 4.12 and later);
// false where Tab moves on to its next item, and the caller has to take Tab
// and Shift+Tab away from it (entering returns to the item last in focus
// there as it is).
bool grid_view_tab_leaves(GtkGridView* view);

// Asks a screen reader to speak message politely, after what it is saying,
// as coming from widget. GTK 4.14 and later offer this; older versions have
// no way to, and the message is dropped.
void announce(GtkWidget* widget, const char* message);

// Tests see every message handed to announce, on any version, through
// watcher (empty: no longer).
void watch_announcements(std::function<void(const char* message)> watcher);

} // namespace vellix::ui::compat

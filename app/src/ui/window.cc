// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "window.hh"

#include "config.h"
#include "about.hh"
#include "i18n.hh"
#include "settings.hh"
#include "compat.hh"
#include "extra-modes.hh"
#include "intake.hh"
#include "job.hh"
#include "thumbnails.hh"
#include "window-actions.hh"
#include "workbench.hh"

namespace vellix::ui {

namespace {

// Key under which build_main_window stores a heap Context on the window; window_context reads it
// back, so both must use this same key.
constexpr const char* context_key = "vellix-window-context";
// Fallback size for a stored width or height below 1: a stored width of 0 gives 1040 and a stored
// height of 0 gives 720, while a stored 800 is kept.
constexpr int fallback_width = 1040;
constexpr int fallback_height = 720;

const char* subtitle_text() {
    return tr("Split any PDF into parts. 100% local, no server.");
}

// Destroy notify for connect_context: it frees that handler's heap copy of the shared pointer,
// which drops one reference to the WindowContext. The closure argument is not used.
void delete_context(gpointer data, GClosure*) {
    delete static_cast<Context*>(data);
}

// Keeps the title widget and the menu button in ctx, so that set_window_title, reset_to_empty and
// the F10 shortcut can reach them later.
GtkWidget* build_header_bar(const Context& ctx) {
    GtkWidget* header = adw_header_bar_new();
    GtkWidget* title = adw_window_title_new(APP_NAME, subtitle_text());
    ctx->widgets.window_title = ADW_WINDOW_TITLE(title);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), title);

    GtkWidget* privacy = gtk_label_new(tr("On-device · No network"));
    gtk_widget_add_css_class(privacy, "privacy-pill");
    gtk_widget_set_valign(privacy, GTK_ALIGN_CENTER);
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), privacy);

    // The wrapper releases the menu when this function returns; by then the model has been handed
    // to the menu button.
    GObjectPtr<GMenu> menu(g_menu_new());
    g_menu_append(menu.get(), tr("Open PDF…"), action::open);
    g_menu_append(menu.get(), tr("Preferences"), action::preferences);
    // Translators: menu item; {app} is the product name.
    g_menu_append(menu.get(), tr_format("About {app}", {{"app", APP_NAME}}).c_str(), action::about);
    GtkWidget* menu_button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), G_MENU_MODEL(menu.get()));
    gtk_widget_set_tooltip_text(menu_button, tr("Main menu"));
    // The icon-only button gets the same accessible name as its tooltip.
    gtk_accessible_update_property(GTK_ACCESSIBLE(menu_button), GTK_ACCESSIBLE_PROPERTY_LABEL, tr("Main menu"), -1);
    ctx->widgets.menu_button = menu_button;
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), menu_button);
    return header;
}

// A flat button that opens uri when clicked and shows label as its text.
GtkWidget* link_button(const char* label, const char* uri) {
    GtkWidget* button = gtk_link_button_new_with_label(uri, label);
    gtk_widget_add_css_class(button, "flat");
    return button;
}

GtkWidget* build_footer() {
    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(footer, "app-footer");

    GtkWidget* more = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_hexpand(more, TRUE);
    gtk_widget_set_halign(more, GTK_ALIGN_START);
    GtkWidget* note = gtk_label_new(tr("Need more? 20+ PDF tools on the web —"));
    gtk_widget_add_css_class(note, "dim-label");
    gtk_box_append(GTK_BOX(more), note);
    gtk_box_append(GTK_BOX(more), link_button("vellix", product_website));
    gtk_box_append(GTK_BOX(footer), more);

    GtkWidget* maker = link_button(tr("Built by Corvane Internet"), maker_website);
    gtk_widget_set_halign(maker, GTK_ALIGN_END);
    gtk_box_append(GTK_BOX(footer), maker);
    return footer;
}

GtkWidget* centred_box(int spacing) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    return box;
}

// Each name in classes is added as a CSS class, and a click activates action_name. A button bound
// to an action follows that action's enabled state.
GtkWidget* action_button(const char* label, const char* action_name, std::initializer_list<const char*> classes) {
    GtkWidget* button = gtk_button_new_with_label(label);
    for (const char* name : classes)
        gtk_widget_add_css_class(button, name);
    gtk_actionable_set_action_name(GTK_ACTIONABLE(button), action_name);
    return button;
}

// The status page is kept as empty_page, and its button as open_button, which focus_page_start and
// reset_to_empty give the focus to.
GtkWidget* build_empty_page(const Context& ctx) {
    GtkWidget* status = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(status), "document-open-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(status), APP_NAME);
    adw_status_page_set_description(ADW_STATUS_PAGE(status), tr("Drop a PDF here or click to choose"));

    GtkWidget* box = centred_box(12);
    GtkWidget* open = action_button(tr("Open PDF…"), action::open, {"pill", "suggested-action"});
    gtk_widget_set_halign(open, GTK_ALIGN_CENTER);
    ctx->widgets.open_button = open;
    gtk_box_append(GTK_BOX(box), open);
    GtkWidget* note = gtk_label_new(tr("Every operation runs locally on your device. No file is uploaded."));
    gtk_widget_add_css_class(note, "dim-label");
    gtk_widget_set_margin_top(note, 12);
    gtk_box_append(GTK_BOX(box), note);
    adw_status_page_set_child(ADW_STATUS_PAGE(status), box);
    ctx->widgets.empty_page = status;
    return status;
}

// The progress bar and label are stored for the code that reports split progress. Its Cancel
// button fires action::cancel, the same action that escape_cb activates.
GtkWidget* build_processing_page(const Context& ctx) {
    GtkWidget* status = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(status), "emblem-synchronizing-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(status), tr("Splitting…"));

    GtkWidget* box = centred_box(12);
    gtk_widget_set_size_request(box, 360, -1);
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar), FALSE);
    // Named after the page; its value text is the line below it.
    gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, tr("Splitting…"), -1);
    ctx->widgets.progress_bar = GTK_PROGRESS_BAR(bar);
    gtk_box_append(GTK_BOX(box), bar);
    GtkWidget* label = gtk_label_new("");
    gtk_widget_add_css_class(label, "dim-label");
    ctx->widgets.progress_label = GTK_LABEL(label);
    gtk_box_append(GTK_BOX(box), label);
    GtkWidget* cancel = action_button(tr("Cancel"), action::cancel, {"pill"});
    gtk_widget_set_halign(cancel, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), cancel);
    adw_status_page_set_child(ADW_STATUS_PAGE(status), box);
    return status;
}

// The page has no title of its own. Its title and detail labels start empty and are filled later
// through done_title_label and done_detail_label.
GtkWidget* build_done_page(const Context& ctx) {
    GtkWidget* status = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(status), "emblem-ok-symbolic");

    GtkWidget* box = centred_box(8);
    GtkWidget* title = gtk_label_new("");
    gtk_widget_add_css_class(title, "title-1");
    ctx->widgets.done_title_label = GTK_LABEL(title);
    gtk_box_append(GTK_BOX(box), title);
    GtkWidget* detail = gtk_label_new("");
    gtk_widget_add_css_class(detail, "dim-label");
    ctx->widgets.done_detail_label = GTK_LABEL(detail);
    gtk_box_append(GTK_BOX(box), detail);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(buttons, 16);
    gtk_box_append(GTK_BOX(buttons), action_button(tr("Reveal in Finder"), action::reveal, {"pill"}));
    gtk_box_append(GTK_BOX(buttons), action_button(tr("Open folder"), action::open_folder, {"pill"}));
    gtk_box_append(GTK_BOX(buttons),
                   action_button(tr("Split another"), action::split_another, {"pill", "suggested-action"}));
    gtk_box_append(GTK_BOX(box), buttons);
    adw_status_page_set_child(ADW_STATUS_PAGE(status), box);
    return status;
}

// F10 opens the main menu, as in other applications without a menu bar.
gboolean open_main_menu_cb(GtkWidget* window, GVariant*, gpointer) {
    // The result goes back to the shortcut controller. It stays false when there is no context,
    // when the menu button is insensitive, or when the lambda throws, so F10 is then not consumed.
    bool opened = false;
    guarded([&] {
        Context ctx = window_context(GTK_WINDOW(window));
        if (!ctx || !gtk_widget_is_sensitive(ctx->widgets.menu_button))
            return;
        gtk_menu_button_popup(GTK_MENU_BUTTON(ctx->widgets.menu_button));
        opened = true;
    });
    return opened;
}

// Escape on the "processing" page does what its "Cancel" button does, as
// Escape closes the alerts and dialogs; on the other pages it goes on to
// whatever else takes it.
gboolean escape_cb(GtkWidget* window, GVariant*, gpointer) {
    // The result stays false on any page but processing, so Escape is not consumed there.
    bool taken = false;
    guarded([&] {
        Context ctx = window_context(GTK_WINDOW(window));
        if (!ctx || g_strcmp0(adw_view_stack_get_visible_child_name(ctx->widgets.view_stack), page::processing) != 0)
            return;
        // Returns true only when the window has an action by this name and activates it. If cancel
        // cannot be activated, Escape is still passed on.
        taken = gtk_widget_activate_action(window, action::cancel, nullptr);
    });
    return taken;
}

void add_window_shortcuts(AdwApplicationWindow* window) {
    // One controller holds both shortcuts, each without modifiers. Because the controller sits on
    // the window, the callbacks receive the window as their widget, which the GTK_WINDOW casts
    // rely on.
    GtkEventController* controller = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_F10, GdkModifierType(0)),
                         gtk_callback_action_new(open_main_menu_cb, nullptr, nullptr)));
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller),
                                         gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                          gtk_callback_action_new(escape_cb, nullptr, nullptr)));
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

// The first control of the page shown: "Open PDF…", or the active mode card.
void focus_page_start(const Context& ctx) {
    // On the processing and done pages the focus is left where it is.
    const char* name = adw_view_stack_get_visible_child_name(ctx->widgets.view_stack);
    if (g_strcmp0(name, page::empty) == 0)
        gtk_widget_grab_focus(ctx->widgets.open_button);
    else if (g_strcmp0(name, page::workbench) == 0)
        focus_workbench(ctx);
}

// Once more as the window is shown: a page switched before that (a file
// given on the command line) leaves the toolkit a focus move pending for
// the first frame, which only a focus set on the visible window cancels.
void window_shown_cb(GtkWidget*, gpointer data) {
    guarded([&] { focus_page_start(bound_context(data)); });
}

// Stops the load, the thumbnails and the mode workers of the current document; the split job is
// stopped separately by the callers that need it.
void end_document_work(const Context& ctx) {
    cancel_load(ctx);
    stop_thumbnails(ctx);
    stop_mode_work(ctx);
}

// Stores the default size and the maximized flag, which build_main_window reads back when it
// builds the next window.
gboolean close_request_cb(GtkWindow* window, gpointer data) {
    guarded([&] {
        const Context& ctx = bound_context(data);
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(window, &width, &height);
        g_settings_set_int(ctx->settings.get(), key::window_width, width);
        g_settings_set_int(ctx->settings.get(), key::window_height, height);
        g_settings_set_boolean(ctx->settings.get(), key::window_maximized, gtk_window_is_maximized(window));
        // A running job stops within moments and ends without an alert.
        ctx->closed = true;
        stop_split(ctx);
        end_document_work(ctx);
    });
    // FALSE lets the close go on; this handler only saves state and stops work, it never blocks
    // the close.
    return FALSE;
}

// However the window goes (its close button, the application quitting, a
// plain destroy), the renderer processes of its document go with it.
void window_destroyed_cb(GtkWidget*, gpointer data) {
    // Repeats the steps of close_request_cb, for windows that go away without a close request.
    guarded([&] {
        const Context& ctx = bound_context(data);
        ctx->closed = true;
        stop_split(ctx);
        end_document_work(ctx);
    });
}

} // namespace

gulong connect_context(gpointer instance, const char* signal, GCallback callback, const Context& ctx) {
    // Each connection gets its own heap copy of ctx, so every handler keeps the WindowContext
    // alive until it is disconnected, and delete_context then frees that copy.
    return g_signal_connect_data(instance, signal, callback, new Context(ctx), delete_context, GConnectFlags(0));
}

AdwApplicationWindow* build_main_window(GtkApplication* app, GSettings* settings) {
    // A value below 1 selects the fallback size; any other value is used as stored.
    int width = g_settings_get_int(settings, key::window_width);
    int height = g_settings_get_int(settings, key::window_height);
    auto* window = ADW_APPLICATION_WINDOW(g_object_new(ADW_TYPE_APPLICATION_WINDOW, "application", app,
                                                       "default-width", width < 1 ? fallback_width : width,
                                                       "default-height", height < 1 ? fallback_height : height,
                                                       "title", APP_NAME, nullptr));
    if (g_settings_get_boolean(settings, key::window_maximized))
        gtk_window_maximize(GTK_WINDOW(window));

    // The window's object data holds one more Context, which is freed when the window's data is
    // released.
    auto ctx = std::make_shared<WindowContext>();
    ctx->window = window;
    ctx->settings = GObjectPtr<GSettings>(settings, Own::Ref);
    g_object_set_data_full(G_OBJECT(window), context_key, new Context(ctx),
                           [](gpointer data) { delete static_cast<Context*>(data); });

    // The build functions fill ctx->widgets, so they must all run before install_window_actions,
    // connect_workbench_signals and update_mode_boxes, which read those handles.
    GtkWidget* header = build_header_bar(ctx);
    GtkWidget* stack = adw_view_stack_new();
    ctx->widgets.view_stack = ADW_VIEW_STACK(stack);
    gtk_widget_set_vexpand(stack, TRUE);

    GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(body), stack);
    gtk_box_append(GTK_BOX(body), build_footer());

    adw_view_stack_add_named(ctx->widgets.view_stack, build_empty_page(ctx), page::empty);
    adw_view_stack_add_named(ctx->widgets.view_stack, build_workbench_page(ctx), page::workbench);
    adw_view_stack_add_named(ctx->widgets.view_stack, build_processing_page(ctx), page::processing);
    adw_view_stack_add_named(ctx->widgets.view_stack, build_done_page(ctx), page::done);
    // Every window starts on the empty page, whatever document later loads.
    show_page(ctx, page::empty);
    adw_application_window_set_content(window, compat::toolbar_view_new(header, body));

    install_window_actions(ctx, app);
    connect_workbench_signals(ctx);
    // With the default AppState only the ranges box stays visible, since the default mode is
    // ByRanges.
    update_mode_boxes(ctx);
    update_output_folder_label(ctx);
    attach_drop_target(ctx);
    add_window_shortcuts(window);
    connect_context(window, "close-request", G_CALLBACK(close_request_cb), ctx);
    // Not the header's first button: the page's own action comes first.
    focus_page_start(ctx);
    // The show handler runs focus_page_start again once the window is visible (see
    // window_shown_cb).
    connect_context(window, "show", G_CALLBACK(window_shown_cb), ctx);
    connect_context(window, "destroy", G_CALLBACK(window_destroyed_cb), ctx);
    return window;
}

Context window_context(GtkWindow* window) {
    auto* data = static_cast<Context*>(g_object_get_data(G_OBJECT(window), context_key));
    // A copy of the stored shared pointer, or null for a window that carries no context under
    // context_key.
    return data ? *data : Context();
}

void show_file_dialog(const Context& ctx, const std::function<void(compat::FileChosen)>& show,
                      compat::FileChosen done) {
    // While a dialog is open a second request does nothing, and its done is never called.
    if (ctx->file_dialog_open)
        return;
    ctx->file_dialog_open = true;
    // The completion captures ctx by value, which keeps the WindowContext alive until the dialog
    // answers. The flag is cleared before done runs, so done may open another dialog.
    show([ctx, done = std::move(done)](GFile* file) {
        ctx->file_dialog_open = false;
        done(file);
    });
}

void set_window_title(const Context& ctx, const char* title) {
    adw_window_title_set_title(ctx->widgets.window_title, title);
    gtk_window_set_title(GTK_WINDOW(ctx->window), title);
}

void show_page(const Context& ctx, const char* name) {
    adw_view_stack_set_visible_child_name(ctx->widgets.view_stack, name);
}

void reset_to_empty(const Context& ctx) {
    // Background work stops first, so nothing still running can write into the fresh state set
    // below.
    end_document_work(ctx);
    // The defaults replace the whole state: mode ByRanges, every_n 10, no document, and a page
    // count of 0.
    ctx->state = AppState{};
    // Pushes the defaults into the widgets, whose handlers then refresh the workbench from the
    // reset state.
    sync_workbench_controls(ctx);
    set_window_title(ctx, APP_NAME);
    adw_window_title_set_subtitle(ctx->widgets.window_title, subtitle_text());
    show_page(ctx, page::empty);
    // Focuses "Open PDF…", the same control focus_page_start picks on the empty page.
    gtk_widget_grab_focus(ctx->widgets.open_button);
}

} // namespace vellix::ui

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "compat.hh"

#include "gobject-ptr.hh"

#include <memory>
#include <utility>

namespace vellix::ui::compat {

namespace {

// Hands a dialog's result to its FileChosen callback; owns the callback.
struct FileRequest {
    // The callback moves in when the dialog starts and is called by finish_request, which also
    // frees this holder.
    FileChosen done;
};

// Takes ownership of request, so it is deleted when this returns even if done throws; the request
// must not be used again after this call, and file is only borrowed by done.
void finish_request(FileRequest* request, GFile* file) {
    std::unique_ptr<FileRequest> owned(request);
    try {
        owned->done(file);
    } catch (...) {
        // A completion never lets an exception into the main loop.
    }
}

#if GTK_CHECK_VERSION(4, 10, 0)

// On dismissal or failure the finish call returns null and fills error, which is never reported:
// done simply gets a null file. The returned file is owned here and let go after done returns.
void folder_selected_cb(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorPtr error;
    GObjectPtr<GFile> file(gtk_file_dialog_select_folder_finish(GTK_FILE_DIALOG(source), result, error.out()));
    finish_request(static_cast<FileRequest*>(data), file.get());
}

// Same as for the folder dialog: a cancelled or failed open gives done a null file, and the error
// is dropped.
void file_opened_cb(GObject* source, GAsyncResult* result, gpointer data) {
    ErrorPtr error;
    GObjectPtr<GFile> file(gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), result, error.out()));
    finish_request(static_cast<FileRequest*>(data), file.get());
}

#else

// Every response other than accept, cancel or a closed dialog alike, hands done a null file; the
// file the chooser returns is owned by the pointer here.
void chooser_response_cb(GtkNativeDialog* dialog, int response, gpointer data) {
    GObjectPtr<GFile> file;
    if (response == GTK_RESPONSE_ACCEPT)
        file.reset(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    finish_request(static_cast<FileRequest*>(data), file.get());
    // The reference taken when the chooser was created.
    g_object_unref(dialog);
}

// Only for toolkits without GtkFileDialog. The chooser is kept alive by the reference it was
// created with until chooser_response_cb drops it after answering.
void run_chooser(GtkWindow* parent, const char* title, GtkFileChooserAction action, GtkFileFilter* filter,
                 FileChosen done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
    // Not modal by default here, unlike the newer file dialog.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (filter)
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    // The request is plain user data with no destroy notify; it is freed only by finish_request
    // inside the response handler.
    g_signal_connect(chooser, "response", G_CALLBACK(chooser_response_cb), new FileRequest{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

#endif

#if GTK_CHECK_VERSION(4, 10, 0)
// The result is collected only to finish the launch; any error is discarded and nothing is shown
// to the user.
void uri_launched_cb(GObject* source, GAsyncResult* result, gpointer) {
    ErrorPtr error;
    gtk_uri_launcher_launch_finish(GTK_URI_LAUNCHER(source), result, error.out());
}
#else
void uri_launched_cb(GObject*, GAsyncResult* result, gpointer) {
    ErrorPtr error;
    g_app_info_launch_default_for_uri_finish(result, error.out());
}
#endif

// Holds a row's callback; the signal connection owns it and frees it through delete_switch_handler
// when the connection goes away.
struct SwitchHandler {
    std::function<void(bool)> changed;
};

// Reads the new state back from the "active" property, which both the switch row and the plain
// GtkSwitch have, and keeps any exception out of the main loop.
void switch_active_cb(GObject* object, GParamSpec*, gpointer data) {
    gboolean active = FALSE;
    g_object_get(object, "active", &active, nullptr);
    try {
        static_cast<SwitchHandler*>(data)->changed(active);
    } catch (...) {
    }
}

void delete_switch_handler(gpointer data, GClosure*) {
    delete static_cast<SwitchHandler*>(data);
}

#if !ADW_CHECK_VERSION(1, 4, 0)
// Key under which a row built without AdwSwitchRow keeps its inner GtkSwitch, so the getter and
// setter can reach it from the row alone.
constexpr const char* switch_key = "vellix-switch";
#endif

// Function-local static, created on first use; it stays empty, and announce calls nothing, until
// watch_announcements sets it.
std::function<void(const char*)>& announcement_watcher() {
    static std::function<void(const char*)> watcher;
    return watcher;
}

#if !ADW_CHECK_VERSION(1, 5, 0)
// The weak reference gives null if the dialog was destroyed meanwhile, for example together with
// its parent, and then nothing is presented; otherwise the pointer holds a strong reference for
// the duration of the call.
gboolean present_dialog_cb(gpointer data) {
    GObjectPtr<GtkWindow> dialog(static_cast<GtkWindow*>(g_weak_ref_get(static_cast<GWeakRef*>(data))));
    if (dialog)
        gtk_window_present(dialog.get());
    return G_SOURCE_REMOVE;
}

// Destroy notify of the idle source, so the weak reference is cleared and deleted whether or not
// the source ever ran.
void free_weak_ref(gpointer data) {
    g_weak_ref_clear(static_cast<GWeakRef*>(data));
    delete static_cast<GWeakRef*>(data);
}

// Disconnects itself first, so only the parent's first map presents the dialog and later remaps do
// nothing.
void present_when_parent_mapped_cb(GtkWidget* parent, gpointer data) {
    g_signal_handlers_disconnect_by_func(parent, gpointer(present_when_parent_mapped_cb), data);
    // Not yet: the parent is mapped from inside its own present, which then
    // raises it (without a window manager that keeps transients on top, over
    // everything mapped so far).
    auto* ref = new GWeakRef;
    // Weak rather than strong, so the pending idle neither keeps the dialog alive nor touches it
    // once it has been destroyed.
    g_weak_ref_init(ref, data);
    // The idle runs on a later iteration of the main loop, after the parent's present has returned
    // and raised it, so the dialog is mapped above the parent.
    g_idle_add_full(G_PRIORITY_DEFAULT, present_dialog_cb, ref, free_weak_ref);
}

// Presents a dialog window over parent. A dialog mapped before its parent,
// or before the parent's present has raised it, ends up below the parent
// where the window manager stacks windows by the order they come up, and a
// modal one then leaves the parent taking no input. So a dialog for a
// parent not yet on screen (a window opened from the command line with a
// file that fails at once) waits until the parent has come up.
void present_over(GtkWindow* parent, GtkWindow* dialog) {
    // A null parent, or one already on screen, has nothing to wait for.
    if (!parent || gtk_widget_get_mapped(GTK_WIDGET(parent))) {
        gtk_window_present(dialog);
        return;
    }
    // Goes with its parent should the parent never be shown.
    gtk_window_set_destroy_with_parent(dialog, TRUE);
    // Connecting with the dialog as object disconnects the handler if the dialog is destroyed
    // first, so the handler never sees a freed dialog.
    g_signal_connect_object(parent, "map", G_CALLBACK(present_when_parent_mapped_cb), dialog,
                            GConnectFlags(0));
}
#endif

} // namespace

void select_folder(GtkWindow* parent, const char* title, FileChosen done) {
#if GTK_CHECK_VERSION(4, 10, 0)
    GObjectPtr<GtkFileDialog> dialog(gtk_file_dialog_new());
    if (title)
        gtk_file_dialog_set_title(dialog.get(), title);
    gtk_file_dialog_set_modal(dialog.get(), TRUE);
    // No cancellable is passed; the request is freed in folder_selected_cb when the dialog
    // answers.
    gtk_file_dialog_select_folder(dialog.get(), parent, nullptr, folder_selected_cb,
                                  new FileRequest{std::move(done)});
#else
    run_chooser(parent, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, std::move(done));
#endif
}

void open_file(GtkWindow* parent, const char* title, GtkFileFilter* filter, FileChosen done) {
#if GTK_CHECK_VERSION(4, 10, 0)
    // The list holds just the one filter, so the dialog offers no other choice of file types.
    GObjectPtr<GListStore> filters(g_list_store_new(GTK_TYPE_FILE_FILTER));
    g_list_store_append(filters.get(), filter);
    GObjectPtr<GtkFileDialog> dialog(gtk_file_dialog_new());
    gtk_file_dialog_set_title(dialog.get(), title);
    gtk_file_dialog_set_modal(dialog.get(), TRUE);
    gtk_file_dialog_set_filters(dialog.get(), G_LIST_MODEL(filters.get()));
    gtk_file_dialog_open(dialog.get(), parent, nullptr, file_opened_cb, new FileRequest{std::move(done)});
#else
    run_chooser(parent, title, GTK_FILE_CHOOSER_ACTION_OPEN, filter, std::move(done));
#endif
}

void launch_uri(GtkWindow* parent, const char* uri) {
#if GTK_CHECK_VERSION(4, 10, 0)
    GObjectPtr<GtkUriLauncher> launcher(gtk_uri_launcher_new(uri));
    gtk_uri_launcher_launch(launcher.get(), parent, nullptr, uri_launched_cb, nullptr);
#else
    // The parent's display is preferred so the handler opens where the user is; without a parent
    // the default display is used, and with no display at all the launch goes ahead without a
    // context.
    GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
    GObjectPtr<GdkAppLaunchContext> context(display ? gdk_display_get_app_launch_context(display) : nullptr);
    g_app_info_launch_default_for_uri_async(uri, context ? G_APP_LAUNCH_CONTEXT(context.get()) : nullptr,
                                            nullptr, uri_launched_cb, nullptr);
#endif
}

// GTK 4.12 added load_from_string; before it, load_from_data with -1 reads the text up to its
// terminating NUL.
void load_css(GtkCssProvider* provider, const char* css) {
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(provider, css);
#else
    gtk_css_provider_load_from_data(provider, css, -1);
#endif
}

// Asks the running library rather than the headers. Worked cases: 1.5 gives false, 1.6 gives true,
// and any 2.x gives true through the major-version test.
bool has_css_variables() {
    return adw_get_major_version() > 1 || adw_get_minor_version() >= 6;
}

GtkWidget* toolbar_view_new(GtkWidget* header_bar, GtkWidget* content) {
#if ADW_CHECK_VERSION(1, 4, 0)
    GtkWidget* view = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(view), header_bar);
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(view), content);
    return view;
#else
    // Without AdwToolbarView a vertical box stacks the two; content is set to expand vertically so
    // the header bar keeps its natural height and content takes the rest.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), header_bar);
    gtk_widget_set_vexpand(content, TRUE);
    gtk_box_append(GTK_BOX(box), content);
    return box;
#endif
}

GtkWidget* switch_row_new(const char* title, bool active, std::function<void(bool)> on_changed) {
#if ADW_CHECK_VERSION(1, 4, 0)
    GtkWidget* row = adw_switch_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    // The starting state is set before the handler is connected, so on_changed does not run for
    // it.
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), active);
    GObject* source = G_OBJECT(row);
#else
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    GtkWidget* toggle = gtk_switch_new();
    gtk_switch_set_active(GTK_SWITCH(toggle), active);
    gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), toggle);
    // Activating the row anywhere toggles the switch.
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), toggle);
    g_object_set_data(G_OBJECT(row), switch_key, toggle);
    GObject* source = G_OBJECT(toggle);
#endif
    // The handler goes on the object that carries the state: the row itself on 1.4 and later, the
    // inner switch before.
    g_signal_connect_data(source, "notify::active", G_CALLBACK(switch_active_cb),
                          new SwitchHandler{std::move(on_changed)}, delete_switch_handler, GConnectFlags(0));
    return row;
}

bool switch_row_get_active(GtkWidget* row) {
#if ADW_CHECK_VERSION(1, 4, 0)
    return adw_switch_row_get_active(ADW_SWITCH_ROW(row));
#else
    // Works only on rows made by switch_row_new, since the switch is found through the data set
    // there.
    return gtk_switch_get_active(GTK_SWITCH(g_object_get_data(G_OBJECT(row), switch_key)));
#endif
}

void switch_row_set_active(GtkWidget* row, bool active) {
#if ADW_CHECK_VERSION(1, 4, 0)
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), active);
#else
    gtk_switch_set_active(GTK_SWITCH(g_object_get_data(G_OBJECT(row), switch_key)), active);
#endif
}

void show_alert(GtkWindow* parent, const char* heading, const char* body, const char* close_label) {
#if ADW_CHECK_VERSION(1, 5, 0)
    AdwDialog* dialog = adw_alert_dialog_new(heading, body);
    // The single response has no handler of its own; choosing it just closes the alert.
    adw_alert_dialog_add_response(ADW_ALERT_DIALOG(dialog), "ok", close_label);
    adw_dialog_present(dialog, parent ? GTK_WIDGET(parent) : nullptr);
#else
    GtkWidget* dialog = adw_message_dialog_new(parent, heading, body);
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", close_label);
    // Before libadwaita 1.5 the alert is a window of its own and goes through present_over to stay
    // above its parent.
    present_over(parent, GTK_WINDOW(dialog));
#endif
}

namespace {

// The answer of one question, given once: closing a dialog after its
// answer can report its close response as well.
struct QuestionAnswer {
    std::function<void(const char*)> done;
    bool answered = false;
};

// std::exchange marks the question answered and returns the earlier flag, so only the first
// response runs done; the close response that follows an answer returns here at once.
void question_answered_cb(GObject*, const char* id, gpointer data) {
    auto* answer = static_cast<QuestionAnswer*>(data);
    if (std::exchange(answer->answered, true))
        return;
    try {
        answer->done(id);
    } catch (...) {
    }
}

// Destroy notify of the response connection; it runs when the connection goes with the dialog, so
// the answer lives exactly as long as the connection.
void delete_question_answer(gpointer data, GClosure*) {
    delete static_cast<QuestionAnswer*>(data);
}

// Key under which show_question leaves the answer on the dialog, so answer_question can find it
// from the dialog alone.
constexpr const char* answer_key = "vellix-answer";

} // namespace

GtkWidget* show_question(GtkWindow* parent, const char* heading, const char* body,
                         GtkWidget* extra, std::initializer_list<Response> responses,
                         const char* default_id, const char* close_id,
                         std::function<void(const char* id)> done) {
#if ADW_CHECK_VERSION(1, 5, 0)
    AdwDialog* dialog = adw_alert_dialog_new(heading, body);
    auto* alert = ADW_ALERT_DIALOG(dialog);
    for (const Response& response : responses) {
        adw_alert_dialog_add_response(alert, response.id, response.label);
        if (response.suggested)
            adw_alert_dialog_set_response_appearance(alert, response.id, ADW_RESPONSE_SUGGESTED);
    }
    // Enter in an activating widget answers default_id and Escape answers close_id.
    adw_alert_dialog_set_default_response(alert, default_id);
    adw_alert_dialog_set_close_response(alert, close_id);
    if (extra) {
        adw_alert_dialog_set_extra_child(alert, extra);
        adw_dialog_set_focus(dialog, extra);
    }
#else
    GtkWidget* dialog = adw_message_dialog_new(parent, heading, body);
    auto* alert = ADW_MESSAGE_DIALOG(dialog);
    for (const Response& response : responses) {
        adw_message_dialog_add_response(alert, response.id, response.label);
        if (response.suggested)
            adw_message_dialog_set_response_appearance(alert, response.id, ADW_RESPONSE_SUGGESTED);
    }
    adw_message_dialog_set_default_response(alert, default_id);
    adw_message_dialog_set_close_response(alert, close_id);
    if (extra) {
        adw_message_dialog_set_extra_child(alert, extra);
        gtk_window_set_focus(GTK_WINDOW(dialog), extra);
        // The focus leaves as the dialog goes off screen, before its
        // widgets go: a focused password entry destroyed with its window is
        // told of the focus change after it has been freed (GTK 4.8).
        g_signal_connect(dialog, "unmap",
                         G_CALLBACK(+[](GtkWindow* window) { gtk_window_set_focus(window, nullptr); }),
                         nullptr);
    }
#endif
    // The same object is both object data and handler data; object data gets no destroy notify, so
    // only delete_question_answer frees it and it is not freed twice.
    auto* answer = new QuestionAnswer{std::move(done)};
    // Owned by the handler, which lives as long as the dialog.
    g_object_set_data(G_OBJECT(dialog), answer_key, answer);
    g_signal_connect_data(dialog, "response", G_CALLBACK(question_answered_cb), answer,
                          delete_question_answer, GConnectFlags(0));
#if ADW_CHECK_VERSION(1, 5, 0)
    adw_dialog_present(dialog, parent ? GTK_WIDGET(parent) : nullptr);
#else
    present_over(parent, GTK_WINDOW(dialog));
#endif
    return GTK_WIDGET(dialog);
}

void answer_question(GtkWidget* dialog, const char* id) {
    // Calls the handler directly, so the answer is marked before close_dialog emits the close
    // response, which then does nothing; a dialog without the data is only closed.
    if (auto* answer = static_cast<QuestionAnswer*>(g_object_get_data(G_OBJECT(dialog), answer_key)))
        question_answered_cb(G_OBJECT(dialog), id, answer);
    close_dialog(dialog);
}

void set_response_enabled(GtkWidget* dialog, const char* id, bool enabled) {
#if ADW_CHECK_VERSION(1, 5, 0)
    adw_alert_dialog_set_response_enabled(ADW_ALERT_DIALOG(dialog), id, enabled);
#else
    adw_message_dialog_set_response_enabled(ADW_MESSAGE_DIALOG(dialog), id, enabled);
#endif
}

void show_about(GtkWindow* parent, const AboutInfo& info) {
#if ADW_CHECK_VERSION(1, 5, 0)
    AdwDialog* dialog = adw_about_dialog_new();
#else
    GtkWidget* dialog = adw_about_window_new();
#endif
    // The property list ends with the null sentinel that g_object_set needs; the license type is
    // always custom.
    g_object_set(dialog, "application-name", info.application_name, "application-icon", info.application_icon,
                 "version", info.version, "website", info.website, "developer-name", info.developer_name,
                 "copyright", info.copyright, "comments", info.comments, "license-type", GTK_LICENSE_CUSTOM,
                 "debug-info", info.debug_info, nullptr);
    // links must point to at least link_count entries.
    for (size_t i = 0; i < info.link_count; ++i) {
#if ADW_CHECK_VERSION(1, 5, 0)
        adw_about_dialog_add_link(ADW_ABOUT_DIALOG(dialog), info.links[i].title, info.links[i].uri);
#else
        adw_about_window_add_link(ADW_ABOUT_WINDOW(dialog), info.links[i].title, info.links[i].uri);
#endif
    }
#if ADW_CHECK_VERSION(1, 5, 0)
    adw_dialog_present(dialog, parent ? GTK_WIDGET(parent) : nullptr);
#else
    // The older about window is a plain window, so it is made transient for parent and modal here.
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
#endif
}

// Accepts both kinds of dialog the wrappers create: an AdwDialog from 1.5 on, a window before.
void close_dialog(GtkWidget* dialog) {
#if ADW_CHECK_VERSION(1, 5, 0)
    adw_dialog_close(ADW_DIALOG(dialog));
#else
    gtk_window_close(GTK_WINDOW(dialog));
#endif
}

bool grid_view_tab_leaves(GtkGridView* view) {
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_grid_view_set_tab_behavior(view, GTK_LIST_TAB_ITEM);
    return true;
#else
    (void)view;
    // The view is unused here; the cast only silences the unused-parameter warning.
    return false;
#endif
}

#if GTK_CHECK_VERSION(4, 14, 0)
// Whether the widget speaks to a screen reader over the accessibility bus.
// Only that backend implements announcements: the one GTK falls back to
// where there is no bus (and that tests use) calls a null function for them.
bool reaches_screen_reader(GtkWidget* widget) {
    // The context is compared by type name, as the at-spi context type is not public API; a widget
    // with no context gives false.
    GObjectPtr<GtkATContext> context(gtk_accessible_get_at_context(GTK_ACCESSIBLE(widget)));
    return context && g_strcmp0(G_OBJECT_TYPE_NAME(context.get()), "GtkAtSpiContext") == 0;
}
#endif

void announce(GtkWidget* widget, const char* message) {
    // The watcher sees every message first, on any version and backend, so tests can check
    // announcements even where nothing is spoken.
    if (auto& watcher = announcement_watcher())
        watcher(message);
#if GTK_CHECK_VERSION(4, 14, 0)
    if (reaches_screen_reader(widget))
        gtk_accessible_announce(GTK_ACCESSIBLE(widget), message, GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_MEDIUM);
#else
    (void)widget;
#endif
}

void watch_announcements(std::function<void(const char* message)> watcher) {
    // Replaces any earlier watcher; an empty function turns watching off, since announce calls
    // only a non-empty one.
    announcement_watcher() = std::move(watcher);
}

} // namespace vellix::ui::compat

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "harness.hh"

#include "i18n.hh"
#include "settings.hh"
#include "startup.hh"
#include "background.hh"
#include "intake.hh"
#include "job.hh"
#include "page-grid.hh"
#include "window-actions.hh"


#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <cairo-pdf.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <map>
#include <sstream>
// Last: the X11 headers define macros (None, Bool) that clash with gtest's.
#include <gdk/x11/gdkx.h>

namespace vellix::test {

namespace {
// Set once in main before any test runs and never replaced; every TestWindow builds its main
// window on this application.
GtkApplication* g_app = nullptr;
} // namespace

GtkApplication* test_app() {
    return g_app;
}

// Each call gets its own in-memory backend, so keys a test writes are seen by no other test and
// never reach the user's store; the settings object keeps the backend alive after the local owner
// drops its reference at return.
ui::GObjectPtr<GSettings> fresh_settings() {
    ui::GObjectPtr<GSettingsBackend> backend(g_memory_settings_backend_new());
    return ui::GObjectPtr<GSettings>(g_settings_new_with_backend(settings_schema_id(), backend.get()));
}

// Handles only what is already pending and never blocks, so worker results or timers that arrive
// later are not waited for; run_until covers those.
void run_until_idle() {
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

// The condition is checked before every iteration, so an already true condition returns at once
// without touching the loop; the limit is in monotonic microseconds, e.g. 20000 ms becomes
// 20,000,000 µs past now.
bool run_until(const std::function<bool()>& done, int timeout_ms) {
    const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > end)
            return false;
        // When no source was ready, sleeping 2 ms keeps the wait from spinning a core while a
        // worker thread finishes.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(2000);
    }
    return true;
}

// The condition is never true, so this always spends the whole span handling events; the false
// result is dropped.
void run_for(int ms) {
    run_until([] { return false; }, ms);
}

// Own::Ref takes a reference of its own, so the caller keeps and later drops the one it passed in.
TestWindow::TestWindow(GSettings* given) : settings(given, ui::Own::Ref) {
    window = GTK_WINDOW(ui::build_main_window(test_app(), settings.get()));
    ctx = ui::window_context(window);
    // Cleared when a test closes the window itself.
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
}

// The context goes first; window is null here when a test destroyed it, since the weak pointer
// cleared it.
TestWindow::~TestWindow() {
    ctx.reset();
    if (window) {
        // The weak pointer is removed before destruction so the destroy does not write back into
        // this object while it is being torn down.
        g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
        gtk_window_destroy(window);
    }
    run_until_idle();
}

void TestWindow::open_path(const std::string& path) {
    // Goes through the window's action, as the user's open would, rather than calling the loader
    // directly.
    activate(ui::action::open_path, g_variant_new_string(path.c_str()));
    wait_for_load();
}

void TestWindow::load(const std::string& path) {
    ui::load_document(ctx, path);
    wait_for_load();
}

// Waits up to 30 s and does not fail on timeout; a test that needs the load must check the outcome
// itself.
void TestWindow::wait_for_load() {
    run_until([&] { return !ui::load_pending(ctx); }, 30000);
    run_until_idle();
}

// A floating parameter such as g_variant_new_string's result is sunk here, so the unref after the
// call frees it; a non-floating one gains a reference and loses it again, leaving the caller's.
void TestWindow::activate(const char* action, GVariant* parameter) {
    if (parameter)
        g_variant_ref_sink(parameter);
    gtk_widget_activate_action_variant(GTK_WIDGET(window), action, parameter);
    if (parameter)
        g_variant_unref(parameter);
    run_until_idle();
}

// Empty when the stack has no visible child name.
std::string TestWindow::visible_page() const {
    const char* name = adw_view_stack_get_visible_child_name(ctx->widgets.view_stack);
    return name ? name : "";
}

// Blocks until the window is mapped, then drains what mapping queued, so later input finds it on
// screen.
void TestWindow::present() {
    gtk_window_present(window);
    run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
    run_until_idle();
}

// Pre-order, depth first, in child order: children are pushed reversed so the first child is
// popped next; root itself is tested too. Example: root with A and B, A holding A1, visits root,
// A, A1, B.
std::vector<GtkWidget*> find_widgets(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    std::vector<GtkWidget*> found;
    std::vector<GtkWidget*> pending{root};
    while (!pending.empty()) {
        GtkWidget* widget = pending.back();
        pending.pop_back();
        if (match(widget))
            found.push_back(widget);
        std::vector<GtkWidget*> children;
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            children.push_back(child);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return found;
}

// Null when nothing matches; otherwise the first match in find_widgets' order.
GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
    auto found = find_widgets(root, match);
    return found.empty() ? nullptr : found.front();
}

GtkWidget* find_label(GtkWidget* root, const std::string& text) {
    return find_widget(root, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w)); });
}

// Buttons with a custom child and no label text are skipped, not compared.
GtkWidget* find_button(GtkWidget* root, const std::string& label) {
    return find_widget(root, [&](GtkWidget* w) {
        if (!GTK_IS_BUTTON(w))
            return false;
        const char* text = gtk_button_get_label(GTK_BUTTON(w));
        return text && label == text;
    });
}

GtkWidget* find_with_class(GtkWidget* root, const char* css_class) {
    return find_widget(root, [&](GtkWidget* w) { return gtk_widget_has_css_class(w, css_class); });
}

// True only when the widget and every ancestor are visible and, wherever an ancestor is a GtkStack
// or AdwViewStack, the path runs through its visible child.
bool is_shown(GtkWidget* widget) {
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w)) {
        if (!gtk_widget_get_visible(w))
            return false;
        GtkWidget* parent = gtk_widget_get_parent(w);
        if (parent && GTK_IS_STACK(parent) && gtk_stack_get_visible_child(GTK_STACK(parent)) != w)
            return false;
        if (parent && ADW_IS_VIEW_STACK(parent) && adw_view_stack_get_visible_child(ADW_VIEW_STACK(parent)) != w)
            return false;
    }
    return true;
}

// Drops each isolate_start or isolate_end sequence and keeps every other byte, so a label can be
// compared with plain text such as "30 files".
std::string plain_text(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const std::string_view rest(text.data() + i, text.size() - i);
        if (rest.substr(0, isolate_start.size()) == isolate_start ||
            rest.substr(0, isolate_end.size()) == isolate_end)
            i += isolate_start.size() - 1;
        else
            out.push_back(text[i]);
    }
    return out;
}

// Only AdwPreferencesRow children count; any other child of the list is skipped, and titles lose
// their isolate marks.
std::vector<std::string> row_titles(GtkListBox* list) {
    std::vector<std::string> titles;
    for (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(list)); row; row = gtk_widget_get_next_sibling(row))
        if (ADW_IS_PREFERENCES_ROW(row))
            titles.push_back(plain_text(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))));
    return titles;
}

std::vector<GtkWindow*> toplevel_windows() {
    std::vector<GtkWindow*> windows;
    // The toplevels list is not owned by the caller, so Own::Ref takes a reference for the owner
    // to drop.
    GObjectPtr<GListModel> toplevels(gtk_window_get_toplevels(), Own::Ref);
    for (guint i = 0; i < g_list_model_get_n_items(toplevels.get()); ++i) {
        // The toolkit keeps its toplevels alive; the list's reference goes.
        GObjectPtr<GtkWindow> window(GTK_WINDOW(g_list_model_get_item(toplevels.get(), i)));
        windows.push_back(window.get());
    }
    return windows;
}

// Matches any widget, in any toplevel, whose class has both a body and a heading property, so
// alerts are found whether they are windows or dialogs inside a window.
std::vector<GtkWidget*> alert_widgets() {
    std::vector<GtkWidget*> dialogs;
    for (GtkWindow* window : toplevel_windows())
        for (GtkWidget* found : find_widgets(GTK_WIDGET(window), [](GtkWidget* w) {
                 return g_object_class_find_property(G_OBJECT_GET_CLASS(w), "body") &&
                        g_object_class_find_property(G_OBJECT_GET_CLASS(w), "heading");
             }))
            dialogs.push_back(found);
    return dialogs;
}

// Bodies come back in the order found, with an empty string for a dialog without body text; every
// found dialog is closed.
std::vector<std::string> take_alerts() {
    std::vector<std::string> bodies;
    const std::vector<GtkWidget*> dialogs = alert_widgets();
    for (GtkWidget* dialog : dialogs) {
        CharPtr body;
        g_object_get(dialog, "body", body.out(), nullptr);
        bodies.emplace_back(body ? body.get() : "");
#if ADW_CHECK_VERSION(1, 5, 0)
        // force_close closes the dialog even where it would otherwise refuse, and skips the window
        // destruction below.
        if (ADW_IS_DIALOG(dialog)) {
            adw_dialog_force_close(ADW_DIALOG(dialog));
            continue;
        }
#endif
        // Alerts that are their own windows are destroyed directly.
        if (GTK_IS_WINDOW(dialog))
            gtk_window_destroy(GTK_WINDOW(dialog));
    }
    // A dialog inside its window leaves it only after its closing has run
    // its course, some frames later.
    run_until([&] {
        // Waits up to 5 s until none of the dialogs closed above is still found, and returns
        // either way.
        for (GtkWidget* shown : alert_widgets())
            if (std::find(dialogs.begin(), dialogs.end(), shown) != dialogs.end())
                return false;
        return true;
    }, 5000);
    run_until_idle();
    return bodies;
}

// The surface is created at the first page's size and each page then sets its own size before
// drawing; the list's order is page order, numbered from 1.
void write_pdf(const std::string& path, const std::vector<std::pair<double, double>>& page_sizes) {
    const auto first = page_sizes.empty() ? std::pair{595.0, 842.0} : page_sizes.front();
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), first.first, first.second);
    cairo_t* cr = cairo_create(surface);
    int number = 1;
    for (const auto& [width, height] : page_sizes) {
        cairo_pdf_surface_set_size(surface, width, height);
        cairo_set_source_rgb(cr, 0.1, 0.3, 0.6);
        cairo_rectangle(cr, 20, 20, width / 2, height / 4);
        cairo_fill(cr);
        cairo_move_to(cr, 30, height / 2);
        cairo_set_font_size(cr, 24);
        // Each page gets a filled rectangle and its number as text, so pages render and measure
        // differently.
        cairo_show_text(cr, ("Page " + std::to_string(number++)).c_str());
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing before destruction makes the file complete on disk before the function returns.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// pages pages, all of one size.
void write_pdf(const std::string& path, int pages, double width, double height) {
    write_pdf(path, std::vector<std::pair<double, double>>(pages, {width, height}));
}

TempDir::TempDir() {
    char* made = g_dir_make_tmp("vellix-test-XXXXXX", nullptr);
    path = made;
    g_free(made);
}

// Walks iteratively: plain files and symbolic links are unlinked, and a link to a directory is
// removed as a link rather than walked into.
TempDir::~TempDir() {
    std::vector<std::string> pending{path};
    std::vector<std::string> dirs;
    while (!pending.empty()) {
        std::string dir = pending.back();
        pending.pop_back();
        dirs.push_back(dir);
        if (GDir* handle = g_dir_open(dir.c_str(), 0, nullptr)) {
            while (const char* name = g_dir_read_name(handle)) {
                std::string child = dir + "/" + name;
                if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) && !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK))
                    pending.push_back(child);
                else
                    g_unlink(child.c_str());
            }
            g_dir_close(handle);
        }
    }
    // Each directory was found after its parent, so reverse order removes children before the
    // directories that held them.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
        g_rmdir(it->c_str());
}

// The window is presented only for Shown::Yes; open_path waits for the load either way.
LoadedWindow::LoadedWindow(int pages, Shown shown) {
    write_pdf(dir.file("report.pdf"), pages);
    if (shown == Shown::Yes)
        w.present();
    w.open_path(dir.file("report.pdf"));
}

GtkWidget* LoadedWindow::cell(int page) const {
    return ui::page_cell(w.ctx, size_t(page));
}

// g_mkdir's result is ignored, so an existing folder is fine; both done actions are turned off so
// a split only writes its files.
void split_quietly_into(const TestWindow& w, const std::string& folder) {
    g_mkdir(folder.c_str(), 0700);
    g_settings_set_string(w.settings.get(), key::output_dir, folder.c_str());
    g_settings_set_boolean(w.settings.get(), key::notify_on_done, FALSE);
    g_settings_set_boolean(w.settings.get(), key::reveal_on_done, FALSE);
}

// Sorted names, without . and ..; empty when the folder cannot be opened.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir))
            names.emplace_back(name);
        g_dir_close(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int child_count(GtkWidget* widget) {
    int n = 0;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        ++n;
    return n;
}

size_t grid_page_count(const TestWindow& w) {
    return g_list_model_get_n_items(ui::page_grid_model(w.ctx));
}

// Null when the page has no cell or the cell's first child is not a toggle button.
GtkToggleButton* page_toggle(const TestWindow& w, size_t index) {
    GtkWidget* cell = ui::page_cell(w.ctx, index);
    GtkWidget* child = cell ? gtk_widget_get_first_child(cell) : nullptr;
    return child && GTK_IS_TOGGLE_BUTTON(child) ? GTK_TOGGLE_BUTTON(child) : nullptr;
}

namespace {

// Runs xdotool with args after giving window the X input focus, then lets
// the window handle what the server sent it.
void run_xdotool(GtkWindow* window, const std::vector<std::string>& args) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    // An ASSERT inside a helper returns from the helper only; the calling test goes on, with the
    // failure recorded.
    ASSERT_TRUE(surface && GDK_IS_X11_SURFACE(surface)) << "the input helpers need the X11 backend";
    const std::string xid = std::to_string(gdk_x11_surface_get_xid(surface));
    // Laid out and drawn: keys that move between widgets find them placed.
    gtk_test_widget_wait_for_draw(GTK_WIDGET(window));
    // timeout ends xdotool after 20 s so stuck input cannot hang the run; windowfocus --sync waits
    // until the window has the focus.
    std::vector<std::string> command{"timeout", "20", "xdotool", "windowfocus", "--sync", xid};
    command.insert(command.end(), args.begin(), args.end());
    // argv points into command's strings, which stay alive until the spawn returns.
    std::vector<char*> argv;
    for (auto& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int status = 0;
    ErrorPtr error;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                             nullptr, &status, error.out()))
        << error.get()->message;
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "xdotool failed";
    // A round trip: everything the server generated for us is now queued.
    gdk_display_sync(gdk_surface_get_display(surface));
    run_until_idle();
}

} // namespace

void press_keys(GtkWindow* window, const std::vector<std::string>& keys) {
    // Keys use xdotool names such as Tab or ctrl+a, sent 30 ms apart.
    std::vector<std::string> args{"key", "--delay", "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    run_xdotool(window, args);
}

// The centre moves from widget to window coordinates, then by the surface transform to surface
// coordinates: a 100×40 widget at window (10,50) with transform (12,12) is clicked at (72,82).
void click(GtkWidget* widget, const std::vector<std::string>& held) {
    auto* window = GTK_WINDOW(gtk_widget_get_root(widget));
    // Laid out, so the widget is where it shows.
    gtk_test_widget_wait_for_draw(GTK_WIDGET(window));
    graphene_point_t centre = GRAPHENE_POINT_INIT(gtk_widget_get_width(widget) / 2.0f,
                                                  gtk_widget_get_height(widget) / 2.0f);
    graphene_point_t at;
    ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(window), &centre, &at));
    double dx = 0, dy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
    std::vector<std::string> args;
    // Held keys go down before the pointer moves and come up after the click, so the click sees
    // them as modifiers.
    for (const auto& key : held)
        args.insert(args.end(), {"keydown", key});
    // Moved there from elsewhere: a window mapped under a resting pointer
    // has not been told that the pointer is in it.
    args.insert(args.end(), {"mousemove", "--window", "", "1", "1", "sleep", "0.05", "mousemove", "--window", "",
                             std::to_string(int(at.x + dx)), std::to_string(int(at.y + dy)), "sleep", "0.05",
                             "click", "1"});
    for (const auto& key : held)
        args.insert(args.end(), {"keyup", key});
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    const std::string xid = std::to_string(gdk_x11_surface_get_xid(surface));
    // Empty words stand for the window id, known only once the surface is read.
    for (auto& arg : args)
        if (arg.empty())
            arg = xid;
    run_xdotool(window, args);
}

// The fields of a process's /proc stat after its command name (which may
// hold spaces, in brackets): the first is field 3 of proc(5), the state.
// None when the process is gone.
std::vector<std::string> stat_fields(int pid) {
    CharPtr data;
    if (!g_file_get_contents(("/proc/" + std::to_string(pid) + "/stat").c_str(), data.out(), nullptr, nullptr))
        return {};
    // The last closing bracket is used because the command name may itself hold one; "1234 (a b) S
    // 1 …" gives fields S, 1 and so on.
    const char* close = strrchr(data.get(), ')');
    std::istringstream in(close ? close + 1 : "");
    std::vector<std::string> fields;
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

// A process that is gone, a zombie (Z) or dead (X) does not count.
bool running(const std::vector<std::string>& fields) {
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

// The renderer processes started for the window (inside their sandbox, if
// any): descendants of workers whose program is the renderer.
std::vector<int> renderer_processes(const std::vector<int>& workers) {
    // The parent of every running process, each read once.
    std::map<int, int> parents;
    // Non-numeric entries give atoi 0 and are skipped; the parent is field 1, after the state.
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    while (const char* name = proc ? g_dir_read_name(proc) : nullptr)
        if (const int pid = atoi(name); pid > 0)
            if (const auto fields = stat_fields(pid); running(fields) && fields.size() > 1)
                parents[pid] = atoi(fields[1].c_str());
    if (proc)
        g_dir_close(proc);
    // The list grows while it is walked by index, so each added child is in turn searched for
    // children of its own: workers, then their children, grandchildren, and so on.
    std::vector<int> tree = workers;
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i])
                tree.push_back(pid);
    std::vector<int> found;
    // cmdline separates arguments with NUL bytes, so the suffix test sees only the program path;
    // pids absent from the map are no longer running and are left out.
    for (int pid : tree) {
        CharPtr cmdline;
        if (parents.count(pid) &&
            g_file_get_contents(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), cmdline.out(), nullptr,
                                nullptr) &&
            g_str_has_suffix(cmdline.get(), "vellix-split-pdf-renderer"))
            found.push_back(pid);
    }
    return found;
}

// Fixed when the tests are built.
std::string tools_dir() {
    return TEST_TOOLS_DIR;
}

namespace {
// Replaces the file's contents; write errors are ignored.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}
} // namespace

// Builds private data and config folders, a script that appends its first argument to the log, a
// desktop entry claiming the given types, and defaults naming it in both mimeapps.list files, then
// points the whole process at them. Example: {"application/pdf"} gives MimeType=application/pdf;
// and one default line.
LaunchRecorder::LaunchRecorder(const std::vector<std::string>& mime_types) {
    const std::string data = home.file("data"), config = home.file("config");
    g_mkdir_with_parents((data + "/applications").c_str(), 0700);
    g_mkdir_with_parents(config.c_str(), 0700);
    const std::string script = home.file("record-launch");
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
    g_chmod(script.c_str(), 0700);
    std::string types, defaults = "[Default Applications]\n";
    for (const auto& type : mime_types) {
        types += type + ";";
        defaults += type + "=vellix-launch-recorder.desktop\n";
    }
    write_text(data + "/applications/vellix-launch-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Launch recorder\nExec=" + script +
                   " %u\nMimeType=" + types + "\nNoDisplay=true\n");
    write_text(config + "/mimeapps.list", defaults);
    write_text(data + "/applications/mimeapps.list", defaults);
    g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
}

// Empty when nothing has been launched yet and the log does not exist.
std::vector<std::string> LaunchRecorder::opened() const {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Waits up to 10 s and returns whatever was logged, even fewer than count lines.
std::vector<std::string> LaunchRecorder::wait_for(size_t count) const {
    run_until([&] { return opened().size() >= count; }, 10000);
    return opened();
}

// Object i is numbered i+1 and its offset is where "N 0 obj" starts; each xref line is the 20
// bytes PDF needs. /Size is claimed_size when that is larger, else objects+1, e.g. 3 for two
// objects; the root is always object 1.
std::string pdf_of_objects(const std::vector<std::string>& objects, size_t claimed_size) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(std::max(claimed_size, objects.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Worker threads call the hook at the parse point or before each part; a call blocks while its
// position is not below allowed_, and held_at_ shows the main thread where a worker waits.
WorkerGate::WorkerGate() {
    ui::set_split_pause_for_testing([this](ui::SplitPoint point, uint64_t done) {
        const uint64_t at = point == ui::SplitPoint::Parsed ? parsed : before_part(done);
        std::unique_lock lock(mutex_);
        held_at_ = at;
        changed_.wait(lock, [&] { return at < allowed_; });
        held_at_.reset();
    });
}

// Releases every waiting worker, waits up to 60 s for background work to end, then removes the
// hook so later tests run unpaused.
WorkerGate::~WorkerGate() {
    open();
    run_until([] { return ui::background_work_running() == 0; }, 60000);
    ui::set_split_pause_for_testing({});
}

// allowed_ equal to at lets every earlier position pass and stops a worker exactly at at; true
// once one is held there, false after 60 s.
bool WorkerGate::run_to(uint64_t at) {
    allow(at);
    return run_until(
        [&] {
            std::lock_guard lock(mutex_);
            return held_at_ == at;
        },
        60000);
}

void WorkerGate::open() {
    allow(UINT64_MAX);
}

// allowed_ changes under the lock, so a waiter re-checks its condition against the new value once
// notified.
void WorkerGate::allow(uint64_t at) {
    {
        std::lock_guard lock(mutex_);
        allowed_ = at;
    }
    changed_.notify_all();
}

} // namespace vellix::test

int main(int argc, char** argv) {
    // gtest removes its own flags from argv before anything else reads it.
    testing::InitGoogleTest(&argc, argv);
    // A test program may run in another interface language: it goes through
    // the start-up language steps with the key stored in a settings file
    // written before anything touches the settings store.
    if (const char* language = g_getenv("VELLIX_TEST_LANGUAGE")) {
        char* config = g_dir_make_tmp("vellix-config-XXXXXX", nullptr);
        const std::string folder = std::string(config) + "/glib-2.0/settings";
        g_mkdir_with_parents(folder.c_str(), 0700);
        // The group is the schema path and the key file is the one the keyfile backend reads under
        // XDG_CONFIG_HOME.
        const std::string keyfile = "[me/vellix/splitpdf]\nlanguage='" + std::string(language) + "'\n";
        g_file_set_contents((folder + "/keyfile").c_str(), keyfile.c_str(), -1, nullptr);
        g_setenv("XDG_CONFIG_HOME", config, TRUE);
        g_setenv("GSETTINGS_BACKEND", "keyfile", TRUE);
        g_setenv(vellix::locale_dir_variable, g_getenv("VELLIX_TEST_LOCALEDIR"), TRUE);
        g_free(config);
        vellix::set_up_language();
    }
    adw_init();
    vellix::apply_language_direction();
    using vellix::test::g_app;
    // NON_UNIQUE makes registration skip the search for a running instance, so several test
    // programs can run at once.
    g_app = gtk_application_new("me.vellix.splitpdf.Tests", G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(g_app), nullptr, &error)) {
        fprintf(stderr, "cannot register the test application: %s\n", error->message);
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    // Drains events left by the last test before the application reference is dropped.
    vellix::test::run_until_idle();
    g_object_unref(g_app);
    return status;
}

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "harness.hh"

#include "config.h"
#include "settings.hh"
#include "startup.hh"
#include "intake.hh"
#include "page-grid.hh"
#include "thumbnails.hh"
#include "window-actions.hh"

#include <fstream>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
// Last: Xlib's macros (None, Bool) would break the test framework's names.
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace vellix::test {
namespace {

// The one alert body every refused load shows in these tests; the alerts are compared whole, so a
// change to its wording must be made here too.
const char* const load_failed = "Could not read the PDF (it may be encrypted or damaged).";

// Copies the recent-files list out of settings in stored order, newest first as the tests expect;
// g_settings_get_strv hands over a new null-terminated array, freed once copied, and an empty list
// gives an empty vector.
std::vector<std::string> recent_files(GSettings* settings) {
    std::vector<std::string> out;
    char** strv = g_settings_get_strv(settings, key::recent_files);
    for (char** item = strv; *item; ++item)
        out.emplace_back(*item);
    g_strfreev(strv);
    return out;
}

std::string title_of(const TestWindow& w) {
    return adw_window_title_get_title(w.ctx->widgets.window_title);
}

// The output path is single-quoted while the arguments are appended unquoted, so one argument
// string may carry a flag and its value ("--pages 4"). Only an exit status of 0 counts as success.
bool make_fixture(const std::string& out, const std::vector<std::string>& args) {
    std::string command = tools_dir() + "/make-fixture '" + out + "'";
    for (const auto& a : args)
        command += " " + a;
    return system(command.c_str()) == 0;
}

// A good 3-page document is loaded first; then plain text, a zero-page fixture and a path that
// does not exist are each refused with the same alert, leaving path, page count, title, grid,
// recent list and visible page as they were.
TEST(Load, RefusedFilesShowTheAlertAndChangeNothing) {
    TempDir dir;
    const std::string good = dir.file("good.pdf");
    write_pdf(good, 3);
    std::ofstream(dir.file("notes.pdf")) << "just some text\n";
    ASSERT_TRUE(make_fixture(dir.file("empty.pdf"), {"--variant zero-pages"}));

    TestWindow w;
    w.open_path(good);
    ASSERT_TRUE(take_alerts().empty());
    gtk_toggle_button_set_active(w.ctx->widgets.mode_cards[1], TRUE);
    // Taken after the good load, so any entry a refused load added would show up as a difference.
    const auto recent_before = recent_files(w.settings.get());

    // A file that needs a password asks for it first (password-test.cc).
    for (const char* name : {"notes.pdf", "empty.pdf", "missing.pdf"}) {
        SCOPED_TRACE(name);
        w.open_path(dir.file(name));
        EXPECT_EQ(take_alerts(), std::vector<std::string>{load_failed});
        EXPECT_EQ(w.ctx->state.document_path, good);
        EXPECT_EQ(w.ctx->state.page_count, 3u);
        EXPECT_EQ(title_of(w), "good.pdf");
        EXPECT_EQ(grid_page_count(w), 3u);
        EXPECT_EQ(recent_files(w.settings.get()), recent_before);
        EXPECT_EQ(w.visible_page(), "workbench");
    }

    // With nothing loaded, a refused file leaves the empty page up.
    TestWindow fresh;
    fresh.open_path(dir.file("notes.pdf"));
    EXPECT_EQ(take_alerts(), std::vector<std::string>{load_failed});
    EXPECT_EQ(fresh.visible_page(), "empty");
    // No document path at all, not an empty one.
    EXPECT_FALSE(fresh.ctx->state.document_path);
    EXPECT_TRUE(recent_files(fresh.settings.get()).empty());
}

// Whether alert shows above window on the X server: inside it, or as a
// window of its own stacked higher.
bool shown_above(GtkWidget* alert, GtkWindow* window) {
    // An alert whose root is the window itself is drawn inside it and so is above it by
    // definition.
    auto* root = GTK_WIDGET(gtk_widget_get_root(alert));
    if (root == GTK_WIDGET(window))
        return true;
    GdkDisplay* display = gtk_widget_get_display(root);
    // On any other display the answer is false, so the test fails there rather than passing
    // unchecked.
    if (!GDK_IS_X11_DISPLAY(display))
        return false;
    // GTK 4.18 deprecates its X11 calls; the tests run on X11 all the same.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    Display* x = gdk_x11_display_get_xdisplay(display);
    const Window alert_xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(root)));
    const Window window_xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    XSync(x, False);
    Window unused_root = 0, unused_parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // XQueryTree lists the root's children bottom to top, so a higher index means stacked higher.
    XQueryTree(x, DefaultRootWindow(x), &unused_root, &unused_parent, &children, &count);
    // Bottom first.
    int alert_at = -1, window_at = -1;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == alert_xid)
            alert_at = int(i);
        if (children[i] == window_xid)
            window_at = int(i);
    }
    if (children)
        XFree(children);
    // Needs the window to be found and the alert after it: with children [window, alert],
    // window_at is 0 and alert_at 1, giving true; an alert not found stays at -1 and gives false.
    return alert_at > window_at && window_at >= 0;
}

// A load that fails before its window is on screen (a window opened from
// the command line with a file that cannot be read) shows its alert above
// the window once the window is up: presented first, or before the
// window's own present has raised it, it would end up below.
TEST(Load, TheAlertComesAboveItsWindow) {
    TestWindow w;
    // The load runs before the window is ever presented, as for a window opened from the command
    // line.
    ui::load_document(w.ctx, "/nonexistent/missing.pdf");
    run_until_idle();
    const auto alerts = alert_widgets();
    ASSERT_EQ(alerts.size(), 1u);
    // The alert exists but stays unmapped while its window is not yet shown.
    EXPECT_FALSE(gtk_widget_get_mapped(alerts[0]));
    w.present();
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(alerts[0]); }));
    // Gives the X server time to finish restacking before the stacking order is read.
    run_for(100);
    EXPECT_TRUE(shown_above(alerts[0], w.window));
    EXPECT_EQ(take_alerts(), std::vector<std::string>{load_failed});
}

// A renderer that dies while it opens the document (a crash inside
// poppler, or its time running out) costs the pictures only: the document
// opens with the pages a split writes, none of them drawn.
TEST(Load, ARendererDyingWhileOpeningLeavesThePagesWithoutPictures) {
    TempDir dir;
    write_pdf(dir.file("good.pdf"), 3);
    write_pdf(dir.file("other.pdf"), 2);
    const std::string dying = dir.file("dying-renderer");
    // Says hello as a renderer does, then crashes.
    ASSERT_TRUE(g_file_set_contents(
        dying.c_str(), "#!/bin/sh\nprintf 1NRV\nhead -c 16 /dev/zero\nkill -SEGV $$\n", -1, nullptr));
    // Made executable so it can be started in the renderer's place.
    g_chmod(dying.c_str(), 0700);
    TestWindow w;
    w.open_path(dir.file("good.pdf"));
    // The real renderer is swapped out only for the second open and restored right after, so later
    // loads use it again.
    const std::string renderer = g_getenv("VELLIX_RENDERER");
    g_setenv("VELLIX_RENDERER", dying.c_str(), TRUE);
    w.open_path(dir.file("other.pdf"));
    g_setenv("VELLIX_RENDERER", renderer.c_str(), TRUE);
    EXPECT_TRUE(take_alerts().empty());
    EXPECT_EQ(w.ctx->state.document_path, dir.file("other.pdf"));
    EXPECT_EQ(w.ctx->state.page_count, 2u);
    EXPECT_EQ(grid_page_count(w), 2u);
    // The dead renderer leaves no thumbnails waiting, and neither page gets a picture.
    EXPECT_FALSE(ui::thumbnails_pending(w.ctx));
    EXPECT_EQ(ui::page_picture(w.ctx, 0), nullptr);
    EXPECT_EQ(ui::page_picture(w.ctx, 1), nullptr);
    EXPECT_EQ(w.visible_page(), "workbench");
    EXPECT_EQ(title_of(w), "other.pdf");
}

TEST(Load, EmptyUserPasswordOpens) {
    TempDir dir;
    const std::string path = dir.file("protected.pdf");
    ASSERT_TRUE(make_fixture(path, {"--pages 4", "--variant encrypted-empty"}));
    TestWindow w;
    w.open_path(path);
    EXPECT_TRUE(take_alerts().empty());
    EXPECT_EQ(w.ctx->state.page_count, 4u);
    EXPECT_EQ(w.visible_page(), "workbench");
    EXPECT_EQ(title_of(w), "protected.pdf");
}

// Nine one-page files against a list that holds at most eight.
TEST(Load, RecentFilesNewestFirstAtMostEight) {
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 1; i <= 9; ++i) {
        paths.push_back(dir.file("f" + std::to_string(i) + ".pdf"));
        write_pdf(paths.back(), 1);
    }
    TestWindow w;
    w.open_path(paths[0]);
    // Opening the same file twice leaves one entry, not two.
    w.open_path(paths[0]);
    EXPECT_EQ(recent_files(w.settings.get()), std::vector<std::string>{paths[0]});

    for (int i = 1; i < 9; ++i)
        w.open_path(paths[i]);
    // After f2 to f9 are opened, f1 is the ninth entry and is the one dropped.
    const std::vector<std::string> nine = {paths[8], paths[7], paths[6], paths[5],
                                           paths[4], paths[3], paths[2], paths[1]};
    EXPECT_EQ(recent_files(w.settings.get()), nine);

    // An entry from the middle moves to the front; nothing else is dropped.
    w.open_path(paths[4]);
    const std::vector<std::string> moved = {paths[4], paths[8], paths[7], paths[6],
                                            paths[5], paths[3], paths[2], paths[1]};
    EXPECT_EQ(recent_files(w.settings.get()), moved);
    EXPECT_TRUE(take_alerts().empty());
}

TEST(Load, SecondLoadKeepsSettingsAndClearsSelection) {
    TempDir dir;
    write_pdf(dir.file("first.pdf"), 6);
    write_pdf(dir.file("second.pdf"), 4);
    TestWindow w;
    w.open_path(dir.file("first.pdf"));
    gtk_editable_set_text(GTK_EDITABLE(w.ctx->widgets.ranges_entry), "1-2");
    gtk_spin_button_set_value(w.ctx->widgets.every_n_spin, 3);
    // Mode card 3 is the one the assertion below reads back as SplitMode::SelectedPages.
    gtk_toggle_button_set_active(w.ctx->widgets.mode_cards[3], TRUE);
    w.activate(ui::action::select_all);
    EXPECT_STREQ(gtk_label_get_text(w.ctx->widgets.selected_count_label), "6");

    w.open_path(dir.file("second.pdf"));
    EXPECT_EQ(w.ctx->state.mode, SplitMode::SelectedPages);
    EXPECT_EQ(w.ctx->state.ranges_text, "1-2");
    EXPECT_EQ(w.ctx->state.every_n, 3u);
    // The selection is resized to the new page count with every page cleared, while mode, ranges
    // text and every-n keep their values.
    EXPECT_EQ(w.ctx->state.selection, std::vector<bool>(4, false));
    EXPECT_STREQ(gtk_label_get_text(w.ctx->widgets.selected_count_label), "0");
    EXPECT_EQ(grid_page_count(w), 4u);
    EXPECT_EQ(title_of(w), "second.pdf");
    // With four pages every grid cell exists, so a missing toggle is a failure here.
    for (size_t page = 0; page < 4; ++page) {
        GtkToggleButton* toggle = page_toggle(w, page);
        ASSERT_TRUE(toggle);
        EXPECT_FALSE(gtk_toggle_button_get_active(toggle));
    }
}

TEST(Load, PathBytesThatAreNotUtf8Open) {
    TempDir dir;
    // Byte 0xE9 alone is not valid UTF-8.
    const std::string path = dir.file("caf\xe9.pdf");
    write_pdf(path, 2);
    TestWindow w;
    w.load(path);
    EXPECT_TRUE(take_alerts().empty());
    // The stored path keeps the raw bytes; the title and the recent-files entry show the
    // replacement character U+FFFD (bytes EF BF BD) in its place.
    EXPECT_EQ(w.ctx->state.document_path, path);
    EXPECT_EQ(title_of(w), "caf\xef\xbf\xbd.pdf");
    EXPECT_EQ(recent_files(w.settings.get()), std::vector<std::string>{dir.path + "/caf\xef\xbf\xbd.pdf"});
}

TEST(Load, DialogCompletion) {
    TempDir dir;
    write_pdf(dir.file("chosen.pdf"), 2);
    TestWindow w;
    // A dismissed dialog (null) and then a remote address both leave the empty page up; only the
    // local file loads.
    ui::open_file_chosen(w.ctx, nullptr);
    EXPECT_EQ(w.visible_page(), "empty");
    GObjectPtr<GFile> remote(g_file_new_for_uri("http://example.invalid/x.pdf"));
    ui::open_file_chosen(w.ctx, remote.get());
    EXPECT_EQ(w.visible_page(), "empty");
    GObjectPtr<GFile> file(g_file_new_for_path(dir.file("chosen.pdf").c_str()));
    ui::open_file_chosen(w.ctx, file.get());
    w.wait_for_load();
    EXPECT_EQ(w.visible_page(), "workbench");
    EXPECT_TRUE(take_alerts().empty());
    // "win.open-path" without its text is ignored.
    ui::open_path_action(w.ctx, nullptr);
    // The page count of the chosen file is unchanged by the ignored action.
    EXPECT_EQ(w.ctx->state.page_count, 2u);
}

// The drop goes to the window whose empty page received it, even when
// another window is the application's active one.
TEST(Load, DropLoadsIntoTheReceivingWindow) {
    TempDir dir;
    const std::string path = dir.file("dropped.pdf");
    write_pdf(path, 2);
    TestWindow target, other;
    target.present();
    other.present();
    run_until_idle();
    GtkDropTarget* drop = nullptr;
    // The controller list model is owned by the caller and released below; each item from it is an
    // owned reference, held by GObjectPtr only while it is checked.
    GListModel* controllers = gtk_widget_observe_controllers(target.ctx->widgets.empty_page);
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !drop; ++i) {
        GObjectPtr<GObject> c(G_OBJECT(g_list_model_get_item(controllers, i)));
        if (GTK_IS_DROP_TARGET(c.get()))
            drop = GTK_DROP_TARGET(c.get());
    }
    g_object_unref(controllers);
    ASSERT_TRUE(drop);

    gboolean accepted = FALSE;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, "not a file");
    // Emitting "drop" directly exercises the handler's type check: a plain string value must not
    // be accepted.
    g_signal_emit_by_name(drop, "drop", &value, 1.0, 1.0, &accepted);
    g_value_unset(&value);
    EXPECT_FALSE(accepted);

    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    g_value_init(&value, G_TYPE_FILE);
    g_value_set_object(&value, file.get());
    g_signal_emit_by_name(drop, "drop", &value, 1.0, 1.0, &accepted);
    g_value_unset(&value);
    target.wait_for_load();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(target.ctx->state.document_path, path);
    // The other window, presented last, gets nothing.
    EXPECT_FALSE(other.ctx->state.document_path);
}

TEST(Load, IgnoredWhileASplitRuns) {
    TempDir dir;
    write_pdf(dir.file("first.pdf"), 3);
    write_pdf(dir.file("second.pdf"), 5);
    TestWindow w;
    w.open_path(dir.file("first.pdf"));
    // A running split is faked by setting the flag and showing the processing page, without any
    // worker; the flag is cleared before the window goes out of scope.
    w.ctx->job_running = true;
    ui::show_page(w.ctx, ui::page::processing);
    w.open_path(dir.file("second.pdf"));
    EXPECT_EQ(w.ctx->state.document_path, dir.file("first.pdf"));
    EXPECT_EQ(w.visible_page(), "processing");
    EXPECT_TRUE(take_alerts().empty());
    w.ctx->job_running = false;
}

// Keeps only application windows that carry a window context, so alerts and other toplevels are
// not counted.
std::vector<GtkWindow*> main_windows(GtkApplication* app) {
    std::vector<GtkWindow*> out;
    for (GList* l = gtk_application_get_windows(app); l; l = l->next)
        if (ui::window_context(GTK_WINDOW(l->data)))
            out.push_back(GTK_WINDOW(l->data));
    return out;
}

// A real second launch with three files: the running instance opens one
// window with the first file, whose name is not valid UTF-8, loaded.
TEST(Load, CommandLineOpensTheFirstFile) {
    TempDir dir;
    const std::string first = dir.file("r\xe9sum\xe9.pdf");
    write_pdf(first, 3);
    write_pdf(dir.file("second.pdf"), 2);
    write_pdf(dir.file("third.pdf"), 4);

    // This process registers as the primary instance; the assertion below that it is not remote
    // makes the spawned binary the second launch that hands its files over.
    GObjectPtr<AdwApplication> app(adw_application_new(APP_ID, G_APPLICATION_HANDLES_OPEN));
    connect_application_handlers(GTK_APPLICATION(app.get()));
    ErrorPtr error;
    ASSERT_TRUE(g_application_register(G_APPLICATION(app.get()), nullptr, error.out()));
    ASSERT_FALSE(g_application_get_is_remote(G_APPLICATION(app.get())));

    const char* binary = g_getenv("VELLIX_TEST_BINARY");
    ASSERT_TRUE(binary);
    const std::string second = dir.file("second.pdf"), third = dir.file("third.pdf");
    const char* argv[] = {binary, first.c_str(), second.c_str(), third.c_str(), nullptr};
    GPid pid = 0;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for g_child_watch_add to reap and report.
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                              nullptr, nullptr, &pid, error.out()));
    bool exited = false;
    g_child_watch_add(
        pid, [](GPid, int, gpointer data) { *static_cast<bool*>(data) = true; }, &exited);
    auto* gtk_app = GTK_APPLICATION(app.get());
    // Up to 20 seconds for the child to exit, a main window to appear and its load to finish.
    EXPECT_TRUE(run_until(
        [&] {
            const auto windows = main_windows(gtk_app);
            return exited && !windows.empty() &&
                   !ui::load_pending(ui::window_context(windows[0]));
        },
        20000));
    run_until_idle();

    const auto windows = main_windows(gtk_app);
    // Three files on the command line, yet only one window.
    ASSERT_EQ(windows.size(), 1u);
    const ui::Context ctx = ui::window_context(windows[0]);
    EXPECT_EQ(ctx->state.document_path, first);
    EXPECT_EQ(ctx->state.page_count, 3u);
    EXPECT_STREQ(adw_window_title_get_title(ctx->widgets.window_title),
                 "r\xef\xbf\xbdsum\xef\xbf\xbd.pdf");
    EXPECT_STREQ(adw_view_stack_get_visible_child_name(ctx->widgets.view_stack), "workbench");
    EXPECT_TRUE(take_alerts().empty());

    // The windows are destroyed here, before the application object is released at the end of the
    // scope.
    for (GtkWindow* window : windows)
        gtk_window_destroy(window);
    run_until_idle();
}

} // namespace
} // namespace vellix::test

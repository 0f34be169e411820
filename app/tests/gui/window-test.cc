// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "harness.hh"

#include "config.h"
#include "settings.hh"
#include "compat.hh"
#include "window-actions.hh"

#include <gtest/gtest.h>

namespace vellix::test {
namespace {

// The toolkit hands accelerators back in its own spelling ("<Control>").
bool same_accel(const char* a, const char* b) {
    guint key_a = 0, key_b = 0;
    GdkModifierType mods_a{}, mods_b{};
    return gtk_accelerator_parse(a, &key_a, &mods_a) && gtk_accelerator_parse(b, &key_b, &mods_b) &&
           key_a == key_b && mods_a == mods_b;
}

// Each case lists the stored width and height, then the default size the window should take. A
// value of zero or below falls back on its own, without affecting the other: {0, -5} becomes
// 1040x720 and {-1, 480} becomes 1040x480. Any positive value is kept as it is, even 1, as in {1,
// 0} giving 1x720.
TEST(WindowSize, StoredSizeOrFallback) {
    struct Case {
        int stored_width, stored_height, width, height;
    };
    const Case cases[] = {{0, -5, 1040, 720}, {800, 600, 800, 600}, {1, 0, 1, 720}, {-1, 480, 1040, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored_width) + "x" + std::to_string(c.stored_height));
        // A new settings object for each case, so the window reads only the two values stored just
        // below.
        auto settings = fresh_settings();
        g_settings_set_int(settings.get(), key::window_width, c.stored_width);
        g_settings_set_int(settings.get(), key::window_height, c.stored_height);
        // The window is built after both keys are set, and its default size is checked without
        // presenting it.
        TestWindow w(settings.get());
        int width = 0, height = 0;
        gtk_window_get_default_size(w.window, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST(WindowSize, CloseStoresSizeAndMaximizedState) {
    // The close button and <Primary>w both end in the toolkit's "window.close".
    char** accels = gtk_application_get_accels_for_action(test_app(), "window.close");
    // Asserting stops the test before accels[0] is read when no accelerator is bound at all.
    ASSERT_TRUE(accels && accels[0]);
    EXPECT_TRUE(same_accel(accels[0], "<Primary>w")) << accels[0];
    g_strfreev(accels);

    auto settings = fresh_settings();
    TestWindow w(settings.get());
    w.present();
    // The size is set after presenting. The 870x610 expected below shows that closing stores the
    // window's default size at that moment.
    gtk_window_set_default_size(w.window, 870, 610);
    gtk_widget_activate_action(GTK_WIDGET(w.window), "window.close", nullptr);
    // Lets the close handlers and the window's destruction run. After that, the harness reports
    // w.window as null.
    run_until_idle();
    EXPECT_EQ(w.window, nullptr);
    EXPECT_EQ(g_settings_get_int(settings.get(), key::window_width), 870);
    EXPECT_EQ(g_settings_get_int(settings.get(), key::window_height), 610);
    // The window was never maximized, so closing must store FALSE rather than keep a stale value.
    EXPECT_FALSE(g_settings_get_boolean(settings.get(), key::window_maximized));
}

TEST(WindowSize, MaximizedRoundTrip) {
    auto settings = fresh_settings();
    g_settings_set_boolean(settings.get(), key::window_maximized, TRUE);
    TestWindow w(settings.get());
    w.present();
    // Maximizing goes through the display and is not immediate, so this waits up to 3000 ms for
    // it.
    EXPECT_TRUE(run_until([&] { return gtk_window_is_maximized(w.window); }, 3000));
    // Closing while still maximized must leave the stored flag TRUE, so the next window opens
    // maximized again.
    gtk_window_close(w.window);
    run_until_idle();
    EXPECT_TRUE(g_settings_get_boolean(settings.get(), key::window_maximized));
}

TEST(WindowFrame, HeaderMenuAndFooterOnEveryPage) {
    TestWindow w;
    w.present();
    GtkWidget* root = GTK_WIDGET(w.window);
    EXPECT_STREQ(gtk_window_get_title(w.window), APP_NAME);
    EXPECT_STREQ(adw_window_title_get_title(w.ctx->widgets.window_title), APP_NAME);
    EXPECT_STREQ(adw_window_title_get_subtitle(w.ctx->widgets.window_title),
                 "Split any PDF into parts. 100% local, no server.");
    GtkWidget* pill = find_with_class(root, "privacy-pill");
    ASSERT_TRUE(pill);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(pill)), "On-device · No network");

    GMenuModel* menu = gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(w.ctx->widgets.menu_button));
    // Asserting the count keeps the loop below from reading items past the end of the menu.
    ASSERT_EQ(g_menu_model_get_n_items(menu), 3);
    // The About label wraps the app name in Unicode first-strong-isolate and
    // pop-directional-isolate marks. This keeps the name's text direction from reordering the
    // words around it.
    const char* expected[][2] = {{"Open PDF…", "win.open"},
                                 {"Preferences", "win.preferences"},
                                 {"About \u2068" APP_NAME "\u2069", "win.about"}};
    for (int i = 0; i < 3; ++i) {
        char *label = nullptr, *action = nullptr;
        // The "s" format hands back a newly allocated string, freed below. If the attribute is
        // missing, the pointer stays null and EXPECT_STREQ fails.
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
        EXPECT_STREQ(label, expected[i][0]);
        EXPECT_STREQ(action, expected[i][1]);
        g_free(label);
        g_free(action);
    }
    gtk_test_accessible_assert_property(GTK_ACCESSIBLE(w.ctx->widgets.menu_button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                        "Main menu");

    GtkWidget* footer = find_with_class(root, "app-footer");
    ASSERT_TRUE(footer);
    EXPECT_TRUE(find_label(footer, "Need more? 20+ PDF tools on the web —"));
    // Each of the four pages is shown in turn. The footer must stay both shown and mapped on every
    // one of them.
    for (const char* name : {ui::page::empty, ui::page::workbench, ui::page::processing, ui::page::done}) {
        SCOPED_TRACE(name);
        ui::show_page(w.ctx, name);
        // Idling lets the page switch and the widget mapping settle before they are read.
        run_until_idle();
        EXPECT_EQ(w.visible_page(), name);
        EXPECT_TRUE(is_shown(footer));
        EXPECT_TRUE(gtk_widget_get_mapped(footer));
    }
}

TEST(WindowFrame, ResetRestoresStateAndControls) {
    TestWindow w;
    auto& s = w.ctx->state;
    // State is made non-default both directly and through the widgets: a path, a page count, a
    // selection, mode card 1 (EveryN, as asserted below), a group size of 25 and range text.
    s.document_path = "/tmp/x.pdf";
    s.page_count = 4;
    s.selection = {true, false, true, false};
    adw_window_title_set_title(w.ctx->widgets.window_title, "x.pdf");
    gtk_toggle_button_set_active(w.ctx->widgets.mode_cards[1], TRUE);
    gtk_spin_button_set_value(w.ctx->widgets.every_n_spin, 25);
    gtk_editable_set_text(GTK_EDITABLE(w.ctx->widgets.ranges_entry), "1-2");
    ui::show_page(w.ctx, ui::page::workbench);
    ASSERT_EQ(s.mode, SplitMode::EveryN);
    ASSERT_EQ(s.every_n, 25u);

    // Both actions must produce the same reset. The second one starts from an already reset state;
    // only the page has been moved to "done" at the end of the first pass.
    for (const char* action : {"win.remove-file", "win.split-another"}) {
        SCOPED_TRACE(action);
        w.activate(action);
        EXPECT_EQ(w.visible_page(), ui::page::empty);
        EXPECT_FALSE(s.document_path);
        EXPECT_EQ(s.page_count, 0u);
        EXPECT_TRUE(s.selection.empty());
        // The reset values: ByRanges mode with the first card active, a group size of 10, empty
        // range text, the ranges box shown and the every-N box hidden.
        EXPECT_EQ(s.mode, SplitMode::ByRanges);
        EXPECT_EQ(s.every_n, 10u);
        EXPECT_EQ(s.ranges_text, "");
        EXPECT_TRUE(gtk_toggle_button_get_active(w.ctx->widgets.mode_cards[0]));
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(w.ctx->widgets.ranges_entry)), "");
        EXPECT_EQ(gtk_spin_button_get_value_as_int(w.ctx->widgets.every_n_spin), 10);
        EXPECT_TRUE(gtk_widget_get_visible(w.ctx->widgets.ranges_box));
        EXPECT_FALSE(gtk_widget_get_visible(w.ctx->widgets.every_n_box));
        EXPECT_STREQ(adw_window_title_get_title(w.ctx->widgets.window_title), APP_NAME);
        ui::show_page(w.ctx, ui::page::done);
    }
}

TEST(WindowFrame, WindowsAreIndependent) {
    TestWindow first;
    gtk_toggle_button_set_active(first.ctx->widgets.mode_cards[2], TRUE);
    first.ctx->state.page_count = 3;
    TestWindow second;
    // The second window is built after the first one was changed. It must get its own context and
    // none of the first window's state.
    EXPECT_NE(first.ctx, second.ctx);
    EXPECT_EQ(second.ctx->state.mode, SplitMode::ByRanges);
    EXPECT_EQ(second.ctx->state.page_count, 0u);
    EXPECT_TRUE(gtk_toggle_button_get_active(second.ctx->widgets.mode_cards[0]));
    EXPECT_EQ(second.visible_page(), ui::page::empty);
}

// "Cancel" with no split running changes nothing, and is not kept for the
// next split, which writes all its files.
TEST(WindowFrame, CancelOutsideAJobChangesNothing) {
    TempDir dir;
    write_pdf(dir.file("doc.pdf"), 3);
    TestWindow w;
    const std::string out = dir.file("out");
    split_quietly_into(w, out);
    // "Cancel" with no document open leaves the empty page in place and raises no alert.
    w.activate("win.cancel");
    run_until_idle();
    EXPECT_EQ(w.visible_page(), ui::page::empty);
    EXPECT_TRUE(take_alerts().empty());

    // With a document open but no job running, "Cancel" keeps the workbench.
    w.open_path(dir.file("doc.pdf"));
    w.activate("win.cancel");
    run_until_idle();
    EXPECT_EQ(w.visible_page(), ui::page::workbench);
    // Card 2 splits one file per page, so the 3-page document must yield 3 files. If an earlier
    // "Cancel" carried over, the split would stop short.
    gtk_toggle_button_set_active(w.ctx->widgets.mode_cards[2], TRUE);
    w.activate("win.split");
    ASSERT_TRUE(run_until([&] { return w.visible_page() == ui::page::done; }, 10000));
    EXPECT_EQ(files_in(out).size(), 3u);
    EXPECT_TRUE(take_alerts().empty());
}

// The windows other than main that are shown now: the dialogs over it.
std::vector<GtkWindow*> dialogs_over(GtkWindow* main) {
    // Collects every visible toplevel other than main, not only those transient for it.
    std::vector<GtkWindow*> found;
    for (GtkWindow* window : toplevel_windows())
        if (window != main && gtk_widget_get_visible(GTK_WIDGET(window)))
            found.push_back(window);
    return found;
}

// Every file and folder dialog is modal over its window, and a window shows
// one at a time however often its actions are activated.
TEST(Dialogs, OneModalDialogAtATime) {
    LoadedWindow loaded(2, Shown::Yes);
    TestWindow& w = loaded.w;
    // No output folder is stored, so "win.split" opens a folder dialog instead of splitting. That
    // is why the page is still the workbench at the end.
    ASSERT_EQ(read_string(w.settings.get(), key::output_dir), "");
    struct Case {
        std::vector<const char*> actions;
    };
    const Case cases[] = {
        {{"win.choose-folder", "win.choose-folder", "win.split"}},
        {{"win.split", "win.open", "win.choose-folder"}},
        {{"win.open", "win.open"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.actions.front());
        for (const char* action : c.actions)
            w.activate(action);
        // Waits for the first dialog to appear. The 300 ms that follow give any later activation
        // time to open a second dialog if it wrongly would.
        ASSERT_TRUE(run_until([&] { return !dialogs_over(w.window).empty(); }));
        run_for(300);
        const auto dialogs = dialogs_over(w.window);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_TRUE(gtk_window_get_modal(dialogs[0]));
        EXPECT_EQ(gtk_window_get_transient_for(dialogs[0]), w.window);
        // Dismissed, it lets the next one open.
        gtk_window_close(dialogs[0]);
        // The next case starts only once the dialog is gone and the context no longer counts a
        // file dialog as open.
        ASSERT_TRUE(run_until([&] { return dialogs_over(w.window).empty() && !w.ctx->file_dialog_open; }));
    }
    // Closing every dialog without choosing anything must leave the output folder unset.
    EXPECT_EQ(read_string(w.settings.get(), key::output_dir), "");
    EXPECT_EQ(w.visible_page(), ui::page::workbench);
}

// What is open over w: "file chooser", "preferences", "about", or "" when
// nothing is. The about dialog is a window of its own with older libadwaita
// and a widget inside w with newer ones.
std::string shown_over(TestWindow& w) {
    // The about dialog is recognized by its class having a "developer-name" property. This works
    // both for the window form and for the widget form.
    auto is_about = [](GtkWidget* widget) {
        return g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "developer-name") != nullptr;
    };
    for (GtkWindow* window : dialogs_over(w.window)) {
        const char* title = gtk_window_get_title(window);
        // The checks run in order: type name, then about, then the "Preferences" title. The first
        // match among the dialogs wins.
        if (std::string(G_OBJECT_TYPE_NAME(window)) == "GtkFileChooserDialog")
            return "file chooser";
        if (is_about(GTK_WIDGET(window)))
            return "about";
        if (title && std::string(title) == "Preferences")
            return "preferences";
    }
    // No separate window matched, so this searches inside w for the widget form of the about
    // dialog.
    return find_widget(GTK_WIDGET(w.window), is_about) ? "about" : "";
}

void close_everything_over(TestWindow& w) {
    for (GtkWindow* window : dialogs_over(w.window))
        gtk_window_close(window);
    // The widget form is not a toplevel, so the loop above cannot close it; it goes through the
    // compat helper instead.
    if (GtkWidget* about = find_widget(GTK_WIDGET(w.window), [](GtkWidget* widget) {
            return g_object_class_find_property(G_OBJECT_GET_CLASS(widget), "developer-name") != nullptr;
        }))
        ui::compat::close_dialog(about);
    // Asserts that nothing is left open over w, so the next step starts from a bare window.
    ASSERT_TRUE(run_until([&] { return shown_over(w).empty() && !w.ctx->file_dialog_open; }));
}

// Each item of the main menu, and each of its shortcuts pressed on the
// keyboard, opens what it names.
TEST(Dialogs, MenuItemsAndShortcutsOpenWhatTheyName) {
    TestWindow w;
    w.present();
    GMenuModel* menu = gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(w.ctx->widgets.menu_button));
    const char* opened[] = {"file chooser", "preferences", "about"};
    ASSERT_EQ(g_menu_model_get_n_items(menu), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(opened[i]);
        CharPtr action;
        // CharPtr receives the newly allocated action name through out() and frees it when it goes
        // out of scope.
        g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_ACTION, "s", action.out());
        ASSERT_TRUE(action);
        // The menu items are activated in menu order, matching the order of the opened array.
        w.activate(action.get());
        EXPECT_TRUE(run_until([&] { return shown_over(w) == opened[i]; })) << shown_over(w);
        close_everything_over(w);
    }

    struct Case {
        const char* keys;
        const char* opened;
    };
    const Case shortcuts[] = {{"ctrl+o", "file chooser"}, {"ctrl+comma", "preferences"}};
    for (const auto& c : shortcuts) {
        SCOPED_TRACE(c.keys);
        // Real key presses sent to the window, so the shortcuts themselves are tested and not just
        // the actions behind them.
        press_keys(w.window, {c.keys});
        EXPECT_TRUE(run_until([&] { return shown_over(w) == c.opened; })) << shown_over(w);
        close_everything_over(w);
    }
}

} // namespace
} // namespace vellix::test

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The window driven by real key presses and clicks through the X server.
#include "harness.hh"

#include "job.hh"
#include "page-grid.hh"
#include "window-actions.hh"

#include <gtest/gtest.h>

namespace vellix::test {
namespace {

// A presented window with report.pdf loaded and an output folder set.
struct KeyboardWindow {
    TempDir dir;
    std::string out = dir.file("out");
    TestWindow w;

    explicit KeyboardWindow(int pages) {
        write_pdf(dir.file("report.pdf"), pages);
        // Before the document: the workbench reads the folder as it loads.
        split_quietly_into(w, out);
        w.present();
        w.open_path(dir.file("report.pdf"));
    }
    ui::WindowWidgets& widgets() { return w.ctx->widgets; }
    GtkWidget* focus() { return gtk_root_get_focus(GTK_ROOT(w.window)); }
    // The page whose grid cell has the focus, or -1.
    int focused_page() {
        GtkWidget* f = focus();
        for (size_t page = 0; f && page < selection().size(); ++page)
            if (ui::page_cell(w.ctx, page) == f)
                return int(page);
        return -1;
    }
    GtkWidget* cell(int page) { return ui::page_cell(w.ctx, size_t(page)); }
    std::vector<bool>& selection() { return w.ctx->state.selection; }
    // Tab from "Remove file" into the grid.
    void enter_grid() {
        ASSERT_TRUE(gtk_widget_grab_focus(widgets().remove_button));
        press_keys(w.window, {"Tab"});
    }
    // The pages selected, counted from 1.
    std::vector<int> selected() {
        std::vector<int> pages;
        for (size_t i = 0; i < selection().size(); ++i)
            if (selection()[i])
                pages.push_back(int(i) + 1);
        return pages;
    }
    bool finish_job() {
        return run_until([&] { return !w.ctx->job_running && w.visible_page() != "processing"; }, 10000);
    }
};

// What the spin button shows when the split starts is what the split uses,
// though a typed value reaches the spin button only on Enter or focus loss.
TEST(Keyboard, SplitUsesTheGroupSizeJustTyped) {
    KeyboardWindow k(8);
    gtk_toggle_button_set_active(k.widgets().mode_cards[1], TRUE);
    k.w.activate(ui::action::every_preset, g_variant_new_int32(75));
    ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(k.widgets().every_n_spin)));
    press_keys(k.w.window, {"ctrl+a", "2", "ctrl+Return"});
    ASSERT_TRUE(k.finish_job());
    EXPECT_EQ(k.w.visible_page(), "done");
    EXPECT_EQ(files_in(k.out), (std::vector<std::string>{"report-pages-1-2.pdf", "report-pages-3-4.pdf",
                                                         "report-pages-5-6.pdf", "report-pages-7-8.pdf"}));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(k.widgets().every_n_spin), 2);
}

// Every widget that gets the focus while keys are pressed, in order.
struct FocusRecorder {
    GtkWindow* window;
    std::vector<GtkWidget*> seen;
    gulong handler;
    explicit FocusRecorder(GtkWindow* w) : window(w) {
        handler = g_signal_connect(window, "notify::focus-widget", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer data) {
                                       if (GtkWidget* f = gtk_root_get_focus(GTK_ROOT(w)))
                                           static_cast<FocusRecorder*>(data)->seen.push_back(f);
                                   }),
                                   this);
    }
    ~FocusRecorder() { g_signal_handler_disconnect(window, handler); }
};

bool inside(GtkWidget* widget, GtkWidget* ancestor) {
    return widget == ancestor || gtk_widget_is_ancestor(widget, ancestor);
}

// Tab passes a long grid in one press, skips the preview rows, and comes
// back to the page that had the focus.
TEST(Keyboard, TheGridIsOneTabStop) {
    KeyboardWindow k(40);
    auto& w = k.widgets();
    ASSERT_TRUE(gtk_widget_grab_focus(w.remove_button));
    FocusRecorder chain(k.w.window);
    press_keys(k.w.window, std::vector<std::string>(14, "Tab"));
    // The grid, the cards but "By bookmarks" (this document has no
    // bookmarks), the ranges entry, the preview as a whole (for
    // scrolling it), "Change…" and "Split PDF".
    GtkWidget* preview = gtk_widget_get_ancestor(GTK_WIDGET(w.preview_list), GTK_TYPE_SCROLLED_WINDOW);
    const std::vector<GtkWidget*> expected{k.cell(0),
                                           GTK_WIDGET(w.mode_cards[0]),
                                           GTK_WIDGET(w.mode_cards[1]),
                                           GTK_WIDGET(w.mode_cards[2]),
                                           GTK_WIDGET(w.mode_cards[3]),
                                           GTK_WIDGET(w.mode_cards[5]),
                                           gtk_widget_get_ancestor(chain.seen.at(6), GTK_TYPE_ENTRY),
                                           preview,
                                           find_button(GTK_WIDGET(k.w.window), "Change…"),
                                           GTK_WIDGET(w.split_button)};
    ASSERT_GE(chain.seen.size(), expected.size());
    EXPECT_EQ(expected[6], GTK_WIDGET(w.ranges_entry));
    // The preview itself takes the focus, and shows it.
    EXPECT_EQ(chain.seen[7], preview);
    EXPECT_TRUE(gtk_widget_has_css_class(preview, "output-preview"));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(inside(chain.seen[i], expected[i])) << i;
    int page_stops = 0;
    for (GtkWidget* f : chain.seen) {
        EXPECT_FALSE(f != preview && inside(f, preview));
        page_stops += inside(f, GTK_WIDGET(w.page_grid));
    }
    // Round the window once: the grid came up once more at most.
    EXPECT_LE(page_stops, 2);

    // Shift+Tab into a grid no page of which had the focus: the first page.
    ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(w.mode_cards[0])));
    press_keys(k.w.window, {"shift+Tab"});
    EXPECT_EQ(k.focused_page(), 0);

    // Back into the grid from either side, on the page left last.
    k.enter_grid();
    EXPECT_EQ(k.focused_page(), 0);
    press_keys(k.w.window, {"Right", "Right", "Down"});
    const int page = k.focused_page();
    EXPECT_GT(page, 2);
    press_keys(k.w.window, {"shift+Tab"});
    EXPECT_EQ(k.focus(), w.remove_button);
    press_keys(k.w.window, {"Tab"});
    EXPECT_EQ(k.focused_page(), page);
    press_keys(k.w.window, {"Tab"});
    EXPECT_EQ(k.focus(), GTK_WIDGET(w.mode_cards[0]));
    press_keys(k.w.window, {"shift+Tab"});
    EXPECT_EQ(k.focused_page(), page);
    // Moving about selected nothing.
    EXPECT_TRUE(k.selected().empty());
}

TEST(Keyboard, SpaceEnterAndCtrlAToggle) {
    KeyboardWindow k(12);
    k.enter_grid();
    press_keys(k.w.window, {"Right", "space"});
    EXPECT_EQ(k.focused_page(), 1);
    EXPECT_EQ(k.selected(), std::vector<int>{2});
    EXPECT_STREQ(gtk_label_get_text(k.widgets().selected_count_label), "1");
    press_keys(k.w.window, {"Down", "Return"});
    const int below = k.focused_page();
    EXPECT_GT(below, 2);
    EXPECT_EQ(k.selected(), (std::vector<int>{2, below + 1}));
    press_keys(k.w.window, {"KP_Enter"});
    EXPECT_EQ(k.selected(), std::vector<int>{2});
    press_keys(k.w.window, {"ctrl+a"});
    EXPECT_EQ(k.selected().size(), 12u);
    EXPECT_STREQ(gtk_label_get_text(k.widgets().selected_count_label), "12");
    press_keys(k.w.window, {"space"});
    EXPECT_EQ(k.selected().size(), 11u);
    EXPECT_FALSE(k.selection()[size_t(below)]);
}

// Counts the changes of the first preview row's title: one per refresh
// that changes the plan.
struct TitleChanges {
    int count = 0;
    explicit TitleChanges(GtkListBox* list) {
        g_signal_connect(gtk_widget_get_first_child(GTK_WIDGET(list)), "notify::title",
                         G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { ++*static_cast<int*>(data); }),
                         &count);
    }
};

TEST(Keyboard, ShiftClickAndShiftArrowsSelectRanges) {
    KeyboardWindow k(6);
    gtk_toggle_button_set_active(k.widgets().mode_cards[3], TRUE);
    click(k.cell(4));
    EXPECT_EQ(k.selected(), std::vector<int>{5});
    EXPECT_EQ(k.focused_page(), 4);
    {
        // One refresh for the whole range: the preview goes straight from
        // page 5 to pages 2 to 5.
        TitleChanges changes(k.widgets().preview_list);
        click(k.cell(1), {"shift"});
        EXPECT_EQ(k.selected(), (std::vector<int>{2, 3, 4, 5}));
        EXPECT_EQ(row_titles(k.widgets().preview_list), std::vector<std::string>{"report-pages-2-5.pdf"});
        EXPECT_EQ(changes.count, 1);
    }
    EXPECT_STREQ(gtk_label_get_text(k.widgets().selected_count_label), "4");
    EXPECT_EQ(k.focused_page(), 1);
    // The range follows the focus from page 5, shrinking and growing.
    press_keys(k.w.window, {"shift+Left"});
    EXPECT_EQ(k.selected(), (std::vector<int>{1, 2, 3, 4, 5}));
    press_keys(k.w.window, {"shift+Right", "shift+Right", "shift+Right"});
    EXPECT_EQ(k.focused_page(), 3);
    EXPECT_EQ(k.selected(), (std::vector<int>{4, 5}));
    press_keys(k.w.window, {"shift+End"});
    EXPECT_EQ(k.selected(), (std::vector<int>{5, 6}));

    // A page switched off makes ranges that switch off.
    press_keys(k.w.window, {"ctrl+a", "Home", "space"});
    EXPECT_EQ(k.selected(), (std::vector<int>{2, 3, 4, 5, 6}));
    click(k.cell(3), {"shift"});
    EXPECT_EQ(k.selected(), (std::vector<int>{5, 6}));
}

// Escape on the progress page does what "Cancel" does; elsewhere it
// cancels nothing.
TEST(Keyboard, EscapeCancelsTheSplit) {
    KeyboardWindow k(6);
    gtk_toggle_button_set_active(k.widgets().mode_cards[2], TRUE);
    press_keys(k.w.window, {"Escape"});
    EXPECT_EQ(k.w.visible_page(), "workbench");
    EXPECT_TRUE(take_alerts().empty());

    WorkerGate gate;
    ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(k.widgets().mode_cards[2])));
    press_keys(k.w.window, {"ctrl+Return"});
    ASSERT_EQ(k.w.visible_page(), "processing");
    ASSERT_TRUE(gate.run_to(before_part(2)));
    press_keys(k.w.window, {"Escape"});
    gate.open();
    ASSERT_TRUE(k.finish_job());
    EXPECT_EQ(k.w.visible_page(), "workbench");
    EXPECT_EQ(files_in(k.out).size(), 2u);
    EXPECT_EQ(take_alerts(), std::vector<std::string>{"Cancelled"});
}

TEST(Keyboard, F10OpensTheMainMenu) {
    TestWindow w;
    w.present();
    GtkPopover* menu = gtk_menu_button_get_popover(GTK_MENU_BUTTON(w.ctx->widgets.menu_button));
    ASSERT_TRUE(menu);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(menu)));
    press_keys(w.window, {"F10"});
    EXPECT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(menu)); }));
    gtk_popover_popdown(menu);
}

// The first key press lands somewhere useful: "Open PDF…" on the empty page,
// the workbench's first control after a load.
TEST(Keyboard, InitialFocus) {
    TempDir dir;
    write_pdf(dir.file("doc.pdf"), 3);
    TestWindow w;
    w.present();
    GtkWidget* open = find_button(w.ctx->widgets.empty_page, "Open PDF…");
    EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(w.window)), open);
    w.open_path(dir.file("doc.pdf"));
    EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(w.window)), GTK_WIDGET(w.ctx->widgets.mode_cards[0]));
    w.activate(ui::action::remove_file);
    EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(w.window)), open);

    // Opened from the command line: loaded before the window is shown.
    TestWindow second;
    second.open_path(dir.file("doc.pdf"));
    second.present();
    EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(second.window)), GTK_WIDGET(second.ctx->widgets.mode_cards[0]));
}

} // namespace
} // namespace vellix::test

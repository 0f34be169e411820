// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The cards "By bookmarks" and "Up to a size", driven by real key presses:
// the level chooser, the size entry's invalid states, and the plans the
// workers bring back.
#include "harness.hh"

#include "i18n.hh"

#include <gtest/gtest.h>

namespace vellix::test {
namespace {

// A presented window with report.pdf, drawn by the fixture maker (its
// outline: parts of 50 pages, chapters of 10, an item per page), or by
// cairo without any outline.
struct ModesWindow {
    TempDir dir;
    TestWindow w;

    ModesWindow(int pages, bool outline) {
        const std::string path = dir.file("report.pdf");
        if (outline) {
            const std::string command =
                tools_dir() + "/make-fixture '" + path + "' --pages " + std::to_string(pages);
            EXPECT_EQ(std::system(command.c_str()), 0);
        } else {
            write_pdf(path, pages);
        }
        w.present();
        w.open_path(path);
        EXPECT_TRUE(run_until([&] { return w.ctx->state.bookmarks != nullptr; }));
        run_until_idle();
    }
    ui::WindowWidgets& widgets() { return w.ctx->widgets; }
    GtkWidget* card(SplitMode mode) { return GTK_WIDGET(widgets().mode_cards[size_t(mode)]); }
    GtkWidget* focus() { return gtk_root_get_focus(GTK_ROOT(w.window)); }
    std::vector<std::string> rows() { return row_titles(widgets().preview_list); }
    std::string summary() { return gtk_label_get_text(widgets().summary_label); }
    bool split_enabled() { return gtk_widget_get_sensitive(GTK_WIDGET(widgets().split_button)); }
};

TEST(ExtraModes, BookmarksByKeyboardWithTheLevelChooser) {
    ModesWindow m(30, true);
    auto& w = m.widgets();
    // The six cards are found by their names.
    for (const char* name : {"By page ranges", "Every N pages", "One file per page", "By bookmarks",
                             "Up to a size"})
        EXPECT_NE(find_button(GTK_WIDGET(m.w.window), name), nullptr) << name;
    EXPECT_EQ(find_button(GTK_WIDGET(m.w.window), "By bookmarks"), m.card(SplitMode::ByBookmarks));

    ASSERT_TRUE(gtk_widget_grab_focus(m.card(SplitMode::ByRanges)));
    press_keys(m.w.window, {"Tab", "Tab", "Tab", "Tab", "space"});
    EXPECT_EQ(m.focus(), m.card(SplitMode::ByBookmarks));
    EXPECT_EQ(m.w.ctx->state.mode, SplitMode::ByBookmarks);
    EXPECT_TRUE(is_shown(w.bookmarks_box));
    EXPECT_FALSE(is_shown(w.ranges_box));
    // Thirty pages have one part, three chapters and thirty items.
    for (auto* button : w.level_buttons)
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(button)));
    EXPECT_EQ(m.rows(), std::vector<std::string>{"report-01-Part I.pdf"});

    // On to the chooser, then "Sections".
    press_keys(m.w.window, {"Tab", "Tab", "Tab", "space"});
    EXPECT_EQ(m.focus(), GTK_WIDGET(w.level_buttons[1]));
    EXPECT_EQ(m.w.ctx->state.bookmark_level, 2);
    const auto rows = m.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].substr(0, 20), "report-01-Chapter 1 ");
    EXPECT_EQ(rows[2].substr(0, 20), "report-03-Chapter 3 ");
    EXPECT_TRUE(m.split_enabled());

    // Every page an item: thirty numbered parts.
    press_keys(m.w.window, {"Tab", "space"});
    EXPECT_EQ(m.w.ctx->state.bookmark_level, 3);
    EXPECT_EQ(plain_text(gtk_label_get_text(w.preview_count_label)), "30 files");
}

TEST(ExtraModes, NoOutlineLeavesTheCardInsensitiveAndSaysWhy) {
    ModesWindow m(4, false);
    GtkWidget* card = m.card(SplitMode::ByBookmarks);
    EXPECT_FALSE(gtk_widget_get_sensitive(card));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(card), "This PDF has no bookmarks.");
    // Tab passes over it, from the card before it to the size card.
    ASSERT_TRUE(gtk_widget_grab_focus(m.card(SplitMode::SelectedPages)));
    press_keys(m.w.window, {"Tab"});
    EXPECT_EQ(m.focus(), m.card(SplitMode::BySize));
}

TEST(ExtraModes, SizeEntryInvalidStatesAndTheMeasuredPlan) {
    ModesWindow m(12, true);
    auto& w = m.widgets();
    ASSERT_TRUE(gtk_widget_grab_focus(m.card(SplitMode::BySize)));
    press_keys(m.w.window, {"space"});
    // The entry takes the focus once it is laid out.
    run_for(100);
    press_keys(m.w.window, {"Tab"});
    EXPECT_EQ(m.w.ctx->state.mode, SplitMode::BySize);
    EXPECT_TRUE(is_shown(w.size_box));
    EXPECT_TRUE(gtk_widget_is_ancestor(m.focus(), GTK_WIDGET(w.size_entry))) << G_OBJECT_TYPE_NAME(m.focus()) << " " << G_OBJECT_TYPE_NAME(gtk_widget_get_parent(m.focus()));

    const std::string bad = "Enter a size in MB, such as 9.5.";
    struct Case {
        std::vector<std::string> keys;
        const char* text;
    };
    // Typed into the empty entry, each a size no split can use.
    const Case cases[] = {
        {{}, ""},
        {{"a", "b", "c"}, "abc"},
        {{"0"}, "0"},
        {{"minus", "1"}, "-1"},
        {{"1", "period", "2", "period", "3"}, "1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        press_keys(m.w.window, {"ctrl+a", "BackSpace"});
        if (!c.keys.empty())
            press_keys(m.w.window, c.keys);
        EXPECT_EQ(m.w.ctx->state.size_text, c.text);
        EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(w.size_entry), "error"));
        EXPECT_EQ(m.rows(), std::vector<std::string>{bad});
        EXPECT_EQ(m.summary(), bad);
        EXPECT_FALSE(m.split_enabled());
    }

    // A decimal comma: measured on a worker, then the plan.
    press_keys(m.w.window, {"ctrl+a", "BackSpace", "0", "comma", "0", "5"});
    EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(w.size_entry), "error"));
    ASSERT_TRUE(run_until([&] { return m.split_enabled(); }, 20000));
    const auto& plan = *m.w.ctx->state.size_plan;
    EXPECT_EQ(plan.limit, 50000u);
    EXPECT_GT(plan.groups.size(), 1u);
    EXPECT_EQ(plan.groups.back().last, 11u);
    for (size_t i = 0; i < plan.groups.size(); ++i)
        EXPECT_TRUE(plan.bytes[i] <= plan.limit || plan.groups[i].oversized) << i;

    // A change measures again, for the new limit.
    const size_t parts_before = plan.groups.size();
    press_keys(m.w.window, {"BackSpace", "4"});
    ASSERT_TRUE(run_until([&] { return m.split_enabled(); }, 20000));
    EXPECT_EQ(m.w.ctx->state.size_plan->limit, 40000u);
    EXPECT_GE(m.w.ctx->state.size_plan->groups.size(), parts_before);
    EXPECT_EQ(m.rows().size(), m.w.ctx->state.size_plan->groups.size());
}

} // namespace
} // namespace vellix::test

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// What a screen reader finds in the window: names, roles, states and
// announcements, read through GTK's test accessibility backend.
#include "harness.hh"

#include "config.h"
#include "compat.hh"
#include "window-actions.hh"

#include <gtest/gtest.h>

namespace vellix::test {
namespace {

// Empty when the accessible property, state or relation holds the value;
// else what it holds.
std::string problem(char* message) {
    CharPtr owned(message);
    return owned ? owned.get() : "";
}

std::string label_of(GtkWidget* widget) {
    if (!gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL))
        return "";
    // The test backend reports the value it holds when it differs.
    return problem(gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, ""));
}

GtkAccessibleRole role_of(GtkWidget* widget) {
    return gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget));
}

// Each page is one grid cell named "Page N" that says whether it is
// selected; the toggle inside is not presented a second time.
TEST(Accessible, PageCells) {
    LoadedWindow l(3);
    GtkWidget* grid = GTK_WIDGET(l.widgets().page_grid);
    EXPECT_EQ(role_of(grid), GTK_ACCESSIBLE_ROLE_GRID);
    EXPECT_EQ(label_of(grid), "Pages");
    EXPECT_EQ(problem(gtk_test_accessible_check_property(GTK_ACCESSIBLE(grid),
                                                          GTK_ACCESSIBLE_PROPERTY_MULTI_SELECTABLE, TRUE)),
              "");
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        GtkWidget* cell = l.cell(page);
        EXPECT_EQ(role_of(cell), GTK_ACCESSIBLE_ROLE_GRID_CELL);
        EXPECT_EQ(label_of(cell), "Page \u2068" + std::to_string(page + 1) + "\u2069");
        ASSERT_TRUE(cell);
        GtkWidget* toggle = gtk_widget_get_first_child(cell);
        EXPECT_EQ(problem(gtk_test_accessible_check_state(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE)),
                  "");
        EXPECT_EQ(problem(gtk_test_accessible_check_state(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_STATE_SELECTED, FALSE)),
                  "");
    }
    gtk_toggle_button_set_active(page_toggle(l.w, 1), TRUE);
    EXPECT_EQ(problem(gtk_test_accessible_check_state(GTK_ACCESSIBLE(l.cell(1)), GTK_ACCESSIBLE_STATE_SELECTED, TRUE)),
              "");
    l.w.activate(ui::action::select_all);
    l.w.activate(ui::action::clear_selection);
    EXPECT_EQ(problem(gtk_test_accessible_check_state(GTK_ACCESSIBLE(l.cell(1)), GTK_ACCESSIBLE_STATE_SELECTED, FALSE)),
              "");
}

// The mode cards' grid cells bear their cards' names; "Selected pages"
// reads as it shows, with its count.
TEST(Accessible, ModeCards) {
    LoadedWindow l(4);
    GtkWidget* grid = gtk_widget_get_ancestor(GTK_WIDGET(l.widgets().mode_cards[0]), GTK_TYPE_FLOW_BOX);
    EXPECT_EQ(problem(gtk_test_accessible_check_relation(GTK_ACCESSIBLE(grid), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                                          find_label(GTK_WIDGET(l.w.window), "Split settings"),
                                                          nullptr)),
              "");
    const char* names[] = {"By page ranges", "Every N pages", "One file per page"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(label_of(gtk_widget_get_parent(GTK_WIDGET(l.widgets().mode_cards[i]))), names[i]);
    GtkWidget* card = GTK_WIDGET(l.widgets().mode_cards[3]);
    GtkWidget* label = find_label(card, "Selected pages");
    GtkWidget* count = GTK_WIDGET(l.widgets().selected_count_label);
    ASSERT_TRUE(label);
    // Named by the two labels only, not once more by a label of its own.
    EXPECT_FALSE(gtk_test_accessible_has_property(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_PROPERTY_LABEL));
    for (GtkWidget* named : {card, gtk_widget_get_parent(card)})
        EXPECT_EQ(problem(gtk_test_accessible_check_relation(GTK_ACCESSIBLE(named), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                                              label, count, nullptr)),
                  "");
    l.w.activate(ui::action::select_all);
    EXPECT_EQ(label_of(count), "4");

    // The preview list, and the scrolling Tab stop around it, are named as
    // they are headed, with the number of files.
    GtkWidget* preview = GTK_WIDGET(l.widgets().preview_list);
    for (GtkWidget* named : {preview, gtk_widget_get_ancestor(preview, GTK_TYPE_SCROLLED_WINDOW)})
        EXPECT_EQ(problem(gtk_test_accessible_check_relation(
                      GTK_ACCESSIBLE(named), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                      find_label(GTK_WIDGET(l.w.window), "Output preview"), l.widgets().preview_count_label, nullptr)),
                  "");
}

// Named after its page, reporting how far the split is.
TEST(Accessible, ProgressBar) {
    LoadedWindow l(3);
    split_quietly_into(l.w, l.dir.file("out"));
    gtk_toggle_button_set_active(l.widgets().mode_cards[2], TRUE);
    GtkWidget* bar = GTK_WIDGET(l.widgets().progress_bar);
    EXPECT_EQ(label_of(bar), "Splitting…");
    g_action_group_activate_action(G_ACTION_GROUP(l.w.ctx->actions), "split", nullptr);
    EXPECT_EQ(problem(gtk_test_accessible_check_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                                          "Splitting \u20680\u2069 of \u20683\u2069…")),
              "");
    EXPECT_EQ(problem(gtk_test_accessible_check_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, 0.0)),
              "");
    ASSERT_TRUE(run_until([&] { return !l.w.ctx->job_running; }, 10000));
}

// The window's own title names the document while one is loaded.
TEST(Accessible, WindowTitle) {
    LoadedWindow l(2);
    EXPECT_STREQ(gtk_window_get_title(l.w.window), "report.pdf");
    l.w.activate(ui::action::remove_file);
    EXPECT_STREQ(gtk_window_get_title(l.w.window), APP_NAME);
}

// Invalid ranges mark the entry invalid and describe it with the error; an
// error is announced when it appears, the number of files when it changes,
// either once the changes pause.
// Long enough for a change to be told: the telling waits for a pause.
void settle() {
    run_for(900);
}

TEST(Accessible, InvalidRangesAndAnnouncements) {
    std::vector<std::string> heard;
    ui::compat::watch_announcements([&](const char* message) { heard.emplace_back(message); });
    LoadedWindow l(10);
    auto* entry = GTK_ACCESSIBLE(l.widgets().ranges_entry);
    const std::string out_of_range = "\"\u206812\u2069\" is out of range. The PDF has \u206810\u2069 pages.";
    struct Step {
        const char* text;
        bool invalid;
        const char* heard; // null: nothing
    };
    const Step steps[] = {
        {"1-3", false, "\u20681\u2069 files"},
        {"1-3, 5", false, "\u20682\u2069 files"},
        {"1-3, 5 ", false, nullptr},
        {"1-3, 12", true, out_of_range.c_str()},
        {"1-3, 12 ", true, nullptr},
        {"1-3, 5", false, "\u20682\u2069 files"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        heard.clear();
        // Replacing the text deletes it, then inserts the new one: the
        // empty text between is not told.
        gtk_editable_set_text(GTK_EDITABLE(entry), step.text);
        settle();
        EXPECT_EQ(problem(gtk_test_accessible_check_state(
                      entry, GTK_ACCESSIBLE_STATE_INVALID,
                      step.invalid ? GTK_ACCESSIBLE_INVALID_TRUE : GTK_ACCESSIBLE_INVALID_FALSE)),
                  "");
        EXPECT_EQ(gtk_widget_has_css_class(GTK_WIDGET(entry), "error"), step.invalid);
        if (step.invalid)
            EXPECT_EQ(problem(gtk_test_accessible_check_property(entry, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                                                  out_of_range.c_str())),
                      "");
        else
            EXPECT_FALSE(gtk_test_accessible_has_property(entry, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION));
        EXPECT_EQ(heard, step.heard ? std::vector<std::string>{step.heard} : std::vector<std::string>{});
    }
    // Other controls that change the count are heard too; a new document
    // starts quietly.
    heard.clear();
    gtk_toggle_button_set_active(l.widgets().mode_cards[2], TRUE);
    settle();
    EXPECT_EQ(heard, std::vector<std::string>{"\u206810\u2069 files"});
    heard.clear();
    write_pdf(l.dir.file("other.pdf"), 4);
    l.w.open_path(l.dir.file("other.pdf"));
    settle();
    EXPECT_TRUE(heard.empty());

    // Changes in quick succession, as in typing, are told once they settle.
    gtk_toggle_button_set_active(l.widgets().mode_cards[0], TRUE);
    settle();
    heard.clear();
    for (const char* text : {"1", "1-", "1-3", "1-3,", "1-3, 9"}) {
        gtk_editable_set_text(GTK_EDITABLE(entry), text);
        run_for(50);
    }
    settle();
    EXPECT_EQ(heard, std::vector<std::string>{"\"\u20689\u2069\" is out of range. The PDF has \u20684\u2069 pages."});
    ui::compat::watch_announcements(nullptr);
}

} // namespace
} // namespace vellix::test

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "harness.hh"

#include "page-drawing.hh"
#include "settings.hh"
#include "intake.hh"
#include "page-cells.hh"
#include "page-grid.hh"
#include "scaled-texture.hh"
#include "thumbnails.hh"
#include "window-actions.hh"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

namespace vellix::test {
namespace {

using ui::BytesPtr;

// The toggles of every page of a short document, each of which has a cell.
std::vector<GtkToggleButton*> page_toggles(const TestWindow& w) {
    std::vector<GtkToggleButton*> out;
    for (size_t i = 0; i < grid_page_count(w); ++i) {
        out.push_back(page_toggle(w, i));
        EXPECT_TRUE(out.back()) << "page " << i << " has no cell";
    }
    return out;
}

GtkPicture* picture_of(GtkToggleButton* toggle) {
    return GTK_PICTURE(find_widget(GTK_WIDGET(toggle), [](GtkWidget* x) { return GTK_IS_PICTURE(x); }));
}

std::string count_label(const TestWindow& w) {
    return gtk_label_get_text(w.ctx->widgets.selected_count_label);
}

bool wait_for_thumbnails(const TestWindow& w, int timeout_ms = 20000) {
    return run_until([&] { return !ui::thumbnails_pending(w.ctx); }, timeout_ms);
}

bool has_picture(const TestWindow& w, size_t index) {
    return ui::page_picture(w.ctx, index) != nullptr;
}

// How many pages of the grid have their picture.
size_t pictures_in(const TestWindow& w) {
    size_t count = 0;
    for (size_t i = 0; i < grid_page_count(w); ++i)
        count += has_picture(w, i);
    return count;
}

bool process_alive(int pid) {
    return running(stat_fields(pid));
}

// The nice value of a process (field 19 of proc(5)); 0 when it is gone.
int niceness(int pid) {
    const auto fields = stat_fields(pid);
    return fields.size() > 16 ? atoi(fields[16].c_str()) : 0;
}

// Whether any process, this one included, has a file below folder open.
bool any_process_holds_files_in(const std::string& folder) {
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    bool found = false;
    while (const char* pid = proc && !found ? g_dir_read_name(proc) : nullptr) {
        const std::string fds = "/proc/" + std::string(pid) + "/fd";
        GDir* dir = atoi(pid) > 0 ? g_dir_open(fds.c_str(), 0, nullptr) : nullptr;
        while (const char* fd = dir && !found ? g_dir_read_name(dir) : nullptr) {
            CharPtr target(g_file_read_link((fds + "/" + fd).c_str(), nullptr));
            found = target && g_str_has_prefix(target.get(), (folder + "/").c_str());
        }
        if (dir)
            g_dir_close(dir);
    }
    if (proc)
        g_dir_close(proc);
    return found;
}

bool all_ended(const std::vector<int>& pids) {
    return run_until([&] { return std::none_of(pids.begin(), pids.end(), process_alive); }, 5000);
}

// A PDF of `pages` pages whose page hostile_page (0-based) carries a form
// field of a tree depth levels deep in which every node lists its one child
// twice: walking it visits 2^depth nodes, which keeps poppler busy for
// hours while it draws that page. Written by hand: no PDF library makes
// such a file.
void write_hostile_form_pdf(const std::string& path, int pages, int hostile_page, int depth) {
    std::vector<std::string> objects; // object n is objects[n - 1]
    const int first_page = 3, first_field = first_page + 2 * pages;
    const int leaf = first_field + depth - 1;
    std::string kids, fields = "[" + std::to_string(first_field) + " 0 R]";
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(first_page + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields " + fields + " >> >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    const std::string content = "0.2 0.4 0.8 rg 20 20 300 200 re f";
    for (int i = 0; i < pages; ++i) {
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] /Contents " +
                           std::to_string(first_page + 2 * i + 1) + " 0 R";
        if (i == hostile_page)
            page += " /Annots [" + std::to_string(leaf) + " 0 R]";
        objects.push_back(page + " >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                          content + "\nendstream");
    }
    for (int level = 0; level < depth; ++level) {
        const int number = first_field + level;
        const std::string parent =
            level ? " /Parent " + std::to_string(number - 1) + " 0 R" : std::string();
        if (number < leaf) {
            const std::string child = std::to_string(number + 1) + " 0 R";
            objects.push_back("<< /FT /Tx" + parent + " /Kids [" + child + " " + child + "] >>");
        } else {
            objects.push_back("<< /Type /Annot /Subtype /Widget /Rect [10 10 90 40] /P " +
                              std::to_string(first_page + 2 * hostile_page) + " 0 R" + parent +
                              " >>");
        }
    }
    const std::string out = pdf_of_objects(objects);
    ASSERT_TRUE(g_file_set_contents(path.c_str(), out.data(), gssize(out.size()), nullptr));
}

TEST(Thumbnail, HeightFollowsThePageShape) {
    struct Case {
        double width, height;
        int pixel_width;
        std::optional<int> pixels;
    };
    const Case cases[] = {
        {612, 792, 120, 155},        // US Letter
        {595.28, 841.89, 120, 170},  // A4
        {595.28, 841.89, 240, 339},  // A4 for a display of scale 2
        {792, 612, 120, 93},         // landscape
        {240, 1, 120, 1},            // 0.5 rounds away from zero
        {240, 0.1, 120, 1},          // never below one pixel
        {1e-300, 1e10, 120, INT_MAX}, // clamped
        {0, 100, 120, std::nullopt},
        {100, -1, 120, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(renderer::thumbnail_height(c.width, c.height, c.pixel_width), c.pixels);
    }
}

TEST(Thumbnail, DrawnOnWhiteAtFullWidth) {
    TempDir dir;
    const std::string path = dir.file("pages.pdf");
    write_pdf(path, {{612, 792}, {792, 612}, {100, 100000}});
    char* data = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &data, &length, nullptr));
    BytesPtr bytes(g_bytes_new_take(data, length));
    GObjectPtr<PopplerDocument> document(renderer::open_preview_document(bytes.get()));
    ASSERT_TRUE(document);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        auto thumbnail = renderer::render_thumbnail(document.get(), 1, scale);
        ASSERT_TRUE(thumbnail);
        BytesPtr pixels(thumbnail->pixels);
        EXPECT_EQ(thumbnail->width, 120 * scale);
        const int height = scale == 1 ? 93 : 185;
        EXPECT_EQ(thumbnail->height, height);
        ASSERT_EQ(g_bytes_get_size(pixels.get()), size_t(120 * scale * height * 3));
        // The harness's pages leave their corners blank: the page shows white.
        const auto* rgb = static_cast<const guchar*>(g_bytes_get_data(pixels.get(), nullptr));
        EXPECT_EQ(rgb[0], 255);
        EXPECT_EQ(rgb[1], 255);
        EXPECT_EQ(rgb[2], 255);
    }
    // No such page, no such scale, a page too tall to draw.
    for (auto [index, scale] : {std::pair{3, 1}, {-1, 1}, {0, 0}, {0, 5}, {2, 1}}) {
        SCOPED_TRACE(std::to_string(index) + " at " + std::to_string(scale));
        EXPECT_FALSE(renderer::render_thumbnail(document.get(), index, scale));
    }
    BytesPtr text(g_bytes_new_static("just text", 9));
    EXPECT_FALSE(GObjectPtr<PopplerDocument>(renderer::open_preview_document(text.get())));
    for (const std::string& bad : {std::string("relative.pdf"), path + '\0' + "x", dir.path})
        EXPECT_FALSE(ui::RendererPool::open(bad, 1, nullptr, [](int) {}));
}

TEST(PageGrid, ItemsAppearAtOnceAndPicturesArriveLater) {
    TempDir dir;
    const std::string path = dir.file("doc.pdf");
    const std::string fixture = tools_dir() + "/make-fixture '" + path + "' --pages 12 --size zero-width-page 3";
    ASSERT_EQ(system(fixture.c_str()), 0);
    TestWindow w;
    w.present();
    w.load(path);
    auto toggles = page_toggles(w);
    ASSERT_EQ(toggles.size(), 12u);
    EXPECT_EQ(w.visible_page(), "workbench");
    ASSERT_TRUE(wait_for_thumbnails(w));
    // Drawn for the display's scale factor, shown at the size of scale 1.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.ctx->widgets.page_grid));
    if (const char* given = g_getenv("GDK_SCALE")) {
        EXPECT_EQ(scale, atoi(given));
    }
    for (size_t i = 0; i < toggles.size(); ++i) {
        SCOPED_TRACE(i);
        GtkPicture* picture = picture_of(toggles[i]);
        EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(picture), "page-thumb"));
        // Page 3 has no width: its picture stays empty.
        GdkPaintable* paintable = gtk_picture_get_paintable(picture);
        EXPECT_EQ(paintable == nullptr, i == 2);
        EXPECT_EQ(paintable, ui::page_picture(w.ctx, i));
        if (paintable) {
            EXPECT_EQ(gdk_paintable_get_intrinsic_width(paintable), 120);
            GdkTexture* texture = ui::scaled_texture_get_texture(paintable);
            ASSERT_TRUE(texture);
            EXPECT_EQ(gdk_texture_get_width(texture), 120 * scale);
        }
        EXPECT_TRUE(find_label(GTK_WIDGET(toggles[i]), std::to_string(i + 1)));
        // The page's grid cell bears its name.
        std::string expected = "Page \u2068" + std::to_string(i + 1) + "\u2069";
        GtkWidget* cell = gtk_widget_get_parent(GTK_WIDGET(toggles[i]));
        CharPtr problem(gtk_test_accessible_check_property(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                          expected.c_str()));
        EXPECT_FALSE(problem) << problem.get();
    }
    // The picture keeps the size of one drawn at scale 1.
    int width = 0;
    gtk_widget_measure(GTK_WIDGET(picture_of(toggles[0])), GTK_ORIENTATION_HORIZONTAL, -1, nullptr,
                       &width, nullptr, nullptr);
    EXPECT_EQ(width, 120);
    // The empty page is still selectable.
    gtk_toggle_button_set_active(toggles[2], TRUE);
    EXPECT_EQ(w.ctx->state.selection[2], true);
    EXPECT_EQ(count_label(w), "1");
}

// A new load while pages are drawn, or "Remove file", ends the renderer
// processes of the old document; nothing of it arrives afterwards.
TEST(PageGrid, ANewLoadOrAResetStopsTheDrawing) {
    TempDir dir;
    write_pdf(dir.file("big.pdf"), 1500);
    write_pdf(dir.file("small.pdf"), 2);
    TestWindow w;
    w.load(dir.file("big.pdf"));
    ASSERT_EQ(grid_page_count(w), 1500u);
    const auto last = ui::page_item_at(ui::page_grid_model(w.ctx), 1499);
    ASSERT_TRUE(ui::thumbnails_pending(w.ctx));
    const auto old_workers = renderer_processes(ui::thumbnail_worker_pids(w.ctx));
    EXPECT_FALSE(old_workers.empty());
    // Background work: the window comes first.
    for (int pid : old_workers)
        EXPECT_GE(niceness(pid), 10) << pid;
    w.load(dir.file("small.pdf"));
    EXPECT_TRUE(all_ended(old_workers));
    ASSERT_TRUE(wait_for_thumbnails(w));
    EXPECT_EQ(grid_page_count(w), 2u);
    EXPECT_EQ(pictures_in(w), 2u);
    EXPECT_FALSE(ui::page_item_get_picture(last.get()));

    w.load(dir.file("big.pdf"));
    ASSERT_TRUE(ui::thumbnails_pending(w.ctx));
    const auto workers = renderer_processes(ui::thumbnail_worker_pids(w.ctx));
    w.activate(ui::action::remove_file);
    EXPECT_FALSE(ui::thumbnails_pending(w.ctx));
    EXPECT_EQ(w.visible_page(), "empty");
    EXPECT_TRUE(all_ended(workers));

    // A load still opening is abandoned the same way, however early.
    ui::load_document(w.ctx, dir.file("big.pdf"));
    ASSERT_TRUE(ui::load_pending(w.ctx));
    w.activate(ui::action::remove_file);
    EXPECT_FALSE(ui::load_pending(w.ctx));
    run_for(200);
    EXPECT_EQ(w.visible_page(), "empty");
    EXPECT_FALSE(w.ctx->state.document_path);
    // Nothing the workers started is left holding the document.
    EXPECT_TRUE(run_until([&] { return !any_process_holds_files_in(dir.path); }));
}

// The pages in view are drawn first and shown as soon as the view is full,
// before the rest of a long document is drawn; pages scrolled into view
// come next.
TEST(PageGrid, PagesInViewComeFirst) {
    TempDir dir;
    write_pdf(dir.file("long.pdf"), 3000);
    TestWindow w;
    w.present();
    w.load(dir.file("long.pdf"));
    ASSERT_EQ(grid_page_count(w), 3000u);
    auto shown = [&](size_t i) { return has_picture(w, i); };
    ASSERT_TRUE(run_until([&] { return shown(0); }));
    EXPECT_TRUE(ui::thumbnails_pending(w.ctx));
    EXPECT_FALSE(shown(2999));

    // The first cells show their pictures; the cells are few.
    GtkToggleButton* first = page_toggle(w, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(gtk_picture_get_paintable(picture_of(first)), ui::page_picture(w.ctx, 0));
    EXPECT_LT(child_count(GTK_WIDGET(w.ctx->widgets.page_grid)), 300);

    GtkAdjustment* scroll =
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w.ctx->widgets.page_scroller));
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
    ASSERT_TRUE(run_until([&] { return shown(2999); }));
    // The last page got a cell when it came into view, showing its picture.
    ASSERT_TRUE(run_until([&] { return page_toggle(w, 2999) != nullptr; }));
    EXPECT_EQ(gtk_picture_get_paintable(picture_of(page_toggle(w, 2999))), ui::page_picture(w.ctx, 2999));
    EXPECT_TRUE(ui::thumbnails_pending(w.ctx));
    EXPECT_FALSE(shown(1500));
    ASSERT_TRUE(wait_for_thumbnails(w));
    EXPECT_TRUE(shown(1500));
}

// As many pages side by side as the width of the grid allows, from two to
// eight, as the window is made wider or narrower.
TEST(PageGrid, ColumnsFillTheWidth) {
    LoadedWindow loaded(100, Shown::Yes);
    TestWindow& w = loaded.w;
    GtkWidget* grid = GTK_WIDGET(w.ctx->widgets.page_grid);
    // The pages in the first row, and the room left at its end.
    const auto first_row = [&] {
        graphene_rect_t first, bounds;
        int columns = 0;
        double end = 0;
        if (!gtk_widget_compute_bounds(ui::page_cell(w.ctx, 0), grid, &first))
            return std::pair{0, 0.0};
        for (size_t page = 0; page < 10; ++page)
            if (GtkWidget* cell = ui::page_cell(w.ctx, page);
                cell && gtk_widget_compute_bounds(cell, grid, &bounds) && bounds.origin.y == first.origin.y) {
                ++columns;
                end = bounds.origin.x + first.size.width;
            }
        return std::pair{columns, gtk_widget_get_width(grid) - end};
    };
    int cell_width = 0;
    gtk_widget_measure(ui::page_cell(w.ctx, 0), GTK_ORIENTATION_HORIZONTAL, -1, &cell_width, nullptr, nullptr,
                       nullptr);
    ASSERT_GT(cell_width, 0);
    int widest = 0;
    for (int width : {1250, 700, 500}) {
        SCOPED_TRACE(width);
        gtk_window_set_default_size(w.window, width, 700);
        run_for(400);
        run_until_idle();
        const auto [columns, room] = first_row();
        EXPECT_GE(columns, 2);
        EXPECT_LE(columns, 8);
        // No room for one more, unless there are eight.
        if (columns < 8) {
            EXPECT_LT(room, cell_width);
        }
        if (width == 1250)
            widest = columns;
        else
            EXPECT_LT(columns, widest) << "fewer than at the widest";
    }
}

// A split started before the pictures are in holds their drawing back until
// it ends (pages being drawn finish), then the drawing goes on.
TEST(PageGrid, DrawingWaitsForASplit) {
    TempDir dir;
    write_pdf(dir.file("doc.pdf"), 400);
    TestWindow w;
    split_quietly_into(w, dir.file("out"));
    w.load(dir.file("doc.pdf"));
    gtk_toggle_button_set_active(w.ctx->widgets.mode_cards[2], TRUE); // one file per page
    g_action_group_activate_action(G_ACTION_GROUP(w.ctx->actions), "split", nullptr);
    ASSERT_TRUE(w.ctx->job_running);
    ASSERT_TRUE(ui::thumbnails_pending(w.ctx));
    const size_t done_at_start = ui::thumbnails_done(w.ctx);
    while (w.ctx->job_running) {
        g_main_context_iteration(nullptr, FALSE);
        // Only the pages being drawn as it started come in.
        ASSERT_LE(pictures_in(w), done_at_start + size_t(ui::renderer_worker_count()));
    }
    EXPECT_EQ(w.visible_page(), "done");
    EXPECT_TRUE(ui::thumbnails_pending(w.ctx));
    EXPECT_LE(ui::thumbnails_done(w.ctx), done_at_start + size_t(ui::renderer_worker_count()));
    ASSERT_TRUE(wait_for_thumbnails(w));
    EXPECT_EQ(pictures_in(w), 400u);
}

// A page that keeps poppler busy forever costs its worker a few seconds of
// CPU time and leaves that picture empty, while the window, and the other
// windows of the process, answer and draw as usual; the split works. (The
// poppler this runs on walks the document's form fields for every page it
// draws, so with this file every page stays empty.)
TEST(PageGrid, APageThatNeverFinishesStaysEmpty) {
    TempDir dir;
    const std::string path = dir.file("form.pdf");
    write_hostile_form_pdf(path, 2, 1, 30);
    write_pdf(dir.file("plain.pdf"), 10);
    TestWindow w;
    split_quietly_into(w, dir.file("out"));
    w.present();
    w.open_path(path);
    ASSERT_TRUE(take_alerts().empty());
    ASSERT_EQ(grid_page_count(w), 2u);

    TestWindow other;
    other.present();
    other.open_path(dir.file("plain.pdf"));
    ASSERT_TRUE(wait_for_thumbnails(other));
    EXPECT_EQ(pictures_in(other), 10u);

    // Still drawing; the window takes commands.
    ASSERT_TRUE(ui::thumbnails_pending(w.ctx));
    gtk_toggle_button_set_active(w.ctx->widgets.mode_cards[3], TRUE);
    w.activate(ui::action::select_all);
    EXPECT_EQ(count_label(w), "2");
    EXPECT_EQ(row_titles(w.ctx->widgets.preview_list), std::vector<std::string>{"form-pages-1-2.pdf"});
    w.activate(ui::action::clear_selection);

    ASSERT_TRUE(wait_for_thumbnails(w, 60000));
    EXPECT_EQ(pictures_in(w), 0u);
    EXPECT_TRUE(take_alerts().empty());
    gtk_toggle_button_set_active(w.ctx->widgets.mode_cards[2], TRUE); // one file per page
    w.activate(ui::action::split);
    ASSERT_TRUE(run_until([&] { return !w.ctx->job_running; }, 60000));
    EXPECT_EQ(w.visible_page(), "done");
    for (int page = 1; page <= 2; ++page)
        EXPECT_TRUE(g_file_test(dir.file("out/form-page-" + std::to_string(page) + ".pdf").c_str(),
                                G_FILE_TEST_IS_REGULAR));
}

// A worker killed from outside loses at most the page it was drawing; a new
// worker takes over the rest and the window carries on as before.
TEST(PageGrid, AWorkerKilledFromOutsideIsReplaced) {
    LoadedWindow loaded(600);
    TestWindow& w = loaded.w;
    ASSERT_TRUE(run_until([&] { return ui::thumbnails_done(w.ctx) >= 20; }));
    // On a busy machine one worker may draw the first pages before the
    // other's renderer has started.
    std::vector<int> renderers;
    ASSERT_TRUE(run_until([&] {
        renderers = renderer_processes(ui::thumbnail_worker_pids(w.ctx));
        return renderers.size() == size_t(ui::renderer_worker_count());
    }));
    ASSERT_EQ(kill(renderers[0], SIGKILL), 0);
    ASSERT_TRUE(run_until([&] {
        const auto now = renderer_processes(ui::thumbnail_worker_pids(w.ctx));
        return std::find(now.begin(), now.end(), renderers[0]) == now.end() &&
               std::any_of(now.begin(), now.end(), [&](int pid) {
                   return std::find(renderers.begin(), renderers.end(), pid) == renderers.end();
               });
    }));
    ASSERT_TRUE(wait_for_thumbnails(w));
    EXPECT_GE(pictures_in(w), 599u);
    EXPECT_TRUE(take_alerts().empty());
    EXPECT_EQ(w.visible_page(), "workbench");
    EXPECT_EQ(w.ctx->state.page_count, 600u);
    EXPECT_TRUE(all_ended(renderers));
}

TEST(Selection, TogglesFlagsCountAndPreview) {
    LoadedWindow loaded(6);
    TestWindow& w = loaded.w;
    auto toggles = page_toggles(w);
    ASSERT_EQ(toggles.size(), 6u);

    // Outside "Selected pages" a toggle updates the flag and the count only.
    const int rows_before = child_count(GTK_WIDGET(w.ctx->widgets.preview_list));
    gtk_toggle_button_set_active(toggles[1], TRUE);
    EXPECT_EQ(w.ctx->state.selection, (std::vector<bool>{false, true, false, false, false, false}));
    EXPECT_EQ(count_label(w), "1");
    EXPECT_EQ(child_count(GTK_WIDGET(w.ctx->widgets.preview_list)), rows_before);
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(picture_of(toggles[1])), "selected"));

    gtk_toggle_button_set_active(w.ctx->widgets.mode_cards[3], TRUE);
    gtk_toggle_button_set_active(toggles[4], TRUE);
    EXPECT_EQ(count_label(w), "2");
    EXPECT_EQ(row_titles(w.ctx->widgets.preview_list),
              (std::vector<std::string>{"report-page-2.pdf", "report-page-5.pdf"}));

    // Runs of selected pages become one file each.
    gtk_toggle_button_set_active(toggles[1], FALSE);
    EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(picture_of(toggles[1])), "selected"));
    gtk_toggle_button_set_active(toggles[3], TRUE);
    gtk_toggle_button_set_active(toggles[5], TRUE);
    EXPECT_EQ(row_titles(w.ctx->widgets.preview_list), std::vector<std::string>{"report-pages-4-6.pdf"});

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The folder is read by every refresh: the summary shows whether one ran.
        const std::string folder = "/tmp/round-" + std::to_string(round);
        g_settings_set_string(w.settings.get(), key::output_dir, folder.c_str());
        w.activate(ui::action::select_all);
        EXPECT_EQ(plain_text(gtk_label_get_text(w.ctx->widgets.summary_label)),
                  "1 PDFs will be saved to round-" + std::to_string(round));
        EXPECT_EQ(count_label(w), "6");
        EXPECT_EQ(w.ctx->state.selection, std::vector<bool>(6, true));
        EXPECT_EQ(row_titles(w.ctx->widgets.preview_list), std::vector<std::string>{"report-pages-1-6.pdf"});
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        w.activate(ui::action::clear_selection);
        EXPECT_EQ(count_label(w), "0");
        for (auto* t : toggles) {
            EXPECT_FALSE(gtk_toggle_button_get_active(t));
            EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(picture_of(t)), "selected"));
        }
        EXPECT_EQ(row_titles(w.ctx->widgets.preview_list),
                  std::vector<std::string>{"Enter at least one page or range."});
        EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(w.ctx->widgets.split_button)));
    }

    // A toggle left from before a reset changes no flag.
    GObjectPtr<GtkToggleButton> leftover(toggles[0], Own::Ref);
    w.activate(ui::action::remove_file);
    gtk_toggle_button_set_active(leftover.get(), TRUE);
    EXPECT_TRUE(w.ctx->state.selection.empty());
    EXPECT_EQ(count_label(w), "0");
}

// Cells are made as pages come into view and reused for others as pages
// leave it: each shows the page it is bound to, as selected or not, named
// after it, whatever it showed before.
TEST(Selection, CellsShowThePagesTheyAreGiven) {
    LoadedWindow loaded(600, Shown::Yes);
    TestWindow& w = loaded.w;
    GtkAdjustment* scroll =
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(w.ctx->widgets.page_scroller));
    auto scroll_to = [&](double value) {
        gtk_adjustment_set_value(scroll, value);
        run_for(100);
        run_until_idle();
    };
    // Every state a cell can show: selected, or not, or left from before.
    const auto expect_cell = [&](size_t page, bool selected) {
        SCOPED_TRACE(page);
        GtkToggleButton* toggle = page_toggle(w, page);
        ASSERT_TRUE(toggle);
        GtkWidget* cell = ui::page_cell(w.ctx, page);
        EXPECT_EQ(gtk_toggle_button_get_active(toggle), selected);
        EXPECT_EQ(gtk_widget_has_css_class(GTK_WIDGET(picture_of(toggle)), "selected"), selected);
        EXPECT_TRUE(find_label(GTK_WIDGET(toggle), std::to_string(page + 1)));
        CharPtr problem(gtk_test_accessible_check_state(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_STATE_SELECTED, selected));
        EXPECT_FALSE(problem) << problem.get();
        problem.reset(gtk_test_accessible_check_property(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                         ("Page \u2068" + std::to_string(page + 1) + "\u2069").c_str()));
        EXPECT_FALSE(problem) << problem.get();
    };
    gtk_toggle_button_set_active(page_toggle(w, 1), TRUE);
    expect_cell(1, true);
    EXPECT_FALSE(page_toggle(w, 599));
    scroll_to(gtk_adjustment_get_upper(scroll));
    expect_cell(599, false);
    EXPECT_FALSE(page_toggle(w, 1));
    w.activate(ui::action::select_all);
    expect_cell(599, true);
    scroll_to(0);
    expect_cell(1, true);
    w.activate(ui::action::clear_selection);
    scroll_to(gtk_adjustment_get_upper(scroll));
    expect_cell(598, false);
    expect_cell(599, false);
    EXPECT_EQ(w.ctx->state.selection, std::vector<bool>(600, false));
}

// The drawing holds its own references: a window destroyed under it leaves
// nothing dangling, and its renderer processes end.
TEST(PageGrid, WindowDestroyedWhileDrawing) {
    TempDir dir;
    write_pdf(dir.file("big.pdf"), 1000);
    ui::Context ctx;
    std::vector<int> workers;
    {
        TestWindow w;
        w.present();
        w.load(dir.file("big.pdf"));
        ctx = w.ctx;
        ASSERT_TRUE(ui::thumbnails_pending(ctx));
        workers = renderer_processes(ui::thumbnail_worker_pids(ctx));
        EXPECT_FALSE(workers.empty());
    }
    EXPECT_FALSE(ui::thumbnails_pending(ctx));
    EXPECT_TRUE(all_ended(workers));
}

TEST(Accessibility, ControlsHaveNames) {
    LoadedWindow loaded(1);
    TestWindow& w = loaded.w;
    struct Case {
        GtkWidget* widget;
        const char* name;
    };
    const Case cases[] = {
        {w.ctx->widgets.menu_button, "Main menu"},
        {w.ctx->widgets.remove_button, "Remove file"},
        {ui::page_cell(w.ctx, 0), "Page \u20681\u2069"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.widget);
        gtk_test_accessible_assert_property(GTK_ACCESSIBLE(c.widget), GTK_ACCESSIBLE_PROPERTY_LABEL, c.name);
    }
}

} // namespace
} // namespace vellix::test

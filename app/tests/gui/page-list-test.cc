// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The pages the grid shows are the pages a split writes, whatever the page
// tree claims, and a split takes only the file the window opened.
#include "harness.hh"

#include "intake.hh"
#include "page-grid.hh"
#include "thumbnails.hh"
#include "workbench.hh"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace vellix::test {
namespace {

const char* const load_failed = "Could not read the PDF (it may be encrypted or damaged).";

const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>";

// Catalog 1, page tree root 2 with kids and a /Count, then the pages and
// nodes that the kids name (objects 3 on).
std::string page_tree(const std::string& kids, const std::string& count,
                      const std::vector<std::string>& rest, size_t claimed_size = 0) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [" + kids + "] /Count " + count + " >>"};
    objects.insert(objects.end(), rest.begin(), rest.end());
    return pdf_of_objects(objects, claimed_size);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

size_t pictures_in(const TestWindow& w) {
    size_t count = 0;
    for (size_t i = 0; i < grid_page_count(w); ++i)
        count += ui::page_picture(w.ctx, i) != nullptr;
    return count;
}

// Opens the file in a window and splits it one file per page: the grid
// shows as many pages as there are files, and poppler's pictures only
// where its page list is the same.
TEST(PageList, TheGridShowsThePagesASplitWrites) {
    struct Case {
        const char* name;
        std::string pdf;
        size_t pages;  // 0: refused at open
        bool pictures; // poppler's list is the same
    };
    const Case cases[] = {
        {"count agrees with the kids", page_tree("3 0 R 4 0 R", "2", {page, page}), 2, true},
        {"count larger than the kids", page_tree("3 0 R 4 0 R", "4", {page, page}), 2, false},
        {"count smaller than the kids", page_tree("3 0 R 4 0 R 5 0 R", "1", {page, page, page}),
         3, false},
        // poppler takes a count up to the number of objects the trailer
        // claims.
        {"a huge count in a tiny file", page_tree("3 0 R", "10000000", {page}, 10000001), 1,
         false},
        {"a node listing the root again",
         page_tree("3 0 R 5 0 R", "2",
                   {page, page, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 4 0 R] /Count 1 >>"}),
         2, true},
        {"a node listing itself",
         page_tree("3 0 R", "2",
                   {"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R] /Count 2 >>", page}),
         1, false},
        {"a catalog without a page tree", pdf_of_objects({"<< /Type /Catalog >>", page}), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("tree.pdf");
        write_file(path, c.pdf);
        TestWindow w;
        split_quietly_into(w, dir.file("out"));
        const long rss_before = peak_rss_kb();
        w.open_path(path);
        ASSERT_FALSE(ui::load_pending(w.ctx));
        // Nothing in the window grows with a count the file merely claims.
        EXPECT_LT(peak_rss_kb() - rss_before, 100 * 1024);
        if (c.pages == 0) {
            EXPECT_EQ(take_alerts(), std::vector<std::string>{load_failed});
            EXPECT_EQ(w.visible_page(), "empty");
            continue;
        }
        EXPECT_TRUE(take_alerts().empty());
        EXPECT_EQ(w.ctx->state.page_count, c.pages);
        EXPECT_EQ(grid_page_count(w), c.pages);
        ASSERT_TRUE(run_until([&] { return !ui::thumbnails_pending(w.ctx); }, 30000));
        EXPECT_EQ(pictures_in(w), c.pictures ? c.pages : 0u);

        gtk_toggle_button_set_active(w.ctx->widgets.mode_cards[size_t(SplitMode::OnePerPage)],
                                     TRUE);
        w.activate("win.split");
        ASSERT_TRUE(run_until([&] { return !w.ctx->job_running; }, 30000));
        run_until_idle();
        EXPECT_TRUE(take_alerts().empty());
        EXPECT_EQ(w.visible_page(), "done");
        EXPECT_EQ(files_in(dir.file("out")).size(), c.pages);
    }
}

// The window pins the file when it opens it: a split of a file changed
// since then writes nothing, says the PDF could not be read, and the window
// opens the file as it is now.
TEST(PageList, ASourceChangedSinceOpeningIsNotSplit) {
    enum class Change { ReplacedByAnother, RewrittenInPlace, ReplacedByText };
    struct Case {
        const char* name;
        Change change;
        size_t pages_after; // 0: the window is left empty
    };
    const Case cases[] = {
        {"replaced by another PDF", Change::ReplacedByAnother, 5},
        {"rewritten in place", Change::RewrittenInPlace, 4},
        {"replaced by a text file", Change::ReplacedByText, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("report.pdf");
        write_pdf(path, 3);
        TestWindow w;
        split_quietly_into(w, dir.file("out"));
        w.open_path(path);
        ASSERT_EQ(w.ctx->state.page_count, 3u);

        const std::string other = dir.file("other.pdf");
        if (c.change == Change::ReplacedByAnother) {
            write_pdf(other, 5);
            ASSERT_EQ(g_rename(other.c_str(), path.c_str()), 0);
        } else if (c.change == Change::RewrittenInPlace) {
            write_pdf(other, 4);
            gchar* bytes = nullptr;
            gsize length = 0;
            ASSERT_TRUE(g_file_get_contents(other.c_str(), &bytes, &length, nullptr));
            std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes, std::streamsize(length));
            g_free(bytes);
        } else {
            write_file(other, "just some text\n");
            ASSERT_EQ(g_rename(other.c_str(), path.c_str()), 0);
        }

        w.activate("win.split");
        ASSERT_TRUE(run_until([&] { return !w.ctx->job_running; }, 30000));
        w.wait_for_load();
        EXPECT_EQ(take_alerts(), std::vector<std::string>{load_failed});
        EXPECT_TRUE(files_in(dir.file("out")).empty());
        if (c.pages_after == 0) {
            EXPECT_EQ(w.visible_page(), "empty");
            EXPECT_FALSE(w.ctx->state.document_path);
            continue;
        }
        EXPECT_EQ(w.visible_page(), "workbench");
        EXPECT_EQ(w.ctx->state.page_count, c.pages_after);
        EXPECT_EQ(grid_page_count(w), c.pages_after);
        // The file as reloaded splits.
        w.activate("win.split");
        ASSERT_TRUE(run_until([&] { return !w.ctx->job_running; }, 30000));
        run_until_idle();
        EXPECT_TRUE(take_alerts().empty());
        EXPECT_FALSE(files_in(dir.file("out")).empty());
    }
}

} // namespace
} // namespace vellix::test

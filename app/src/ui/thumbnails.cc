// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "thumbnails.hh"

#include "page-cells.hh"
#include "page-grid.hh"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace vellix::ui {

// Hands out the pages of one loaded document to its renderer workers and
// puts their pictures in place. Holds its own references to everything it
// touches, so a window destroyed while it runs leaves it nothing dangling;
// it then notices that the grid has left the window and stops.
//
// A picture goes to its page's item as soon as it comes: only the pages in
// and near the view have cells to show it, so a picture costs the toolkit
// a few widgets' layout at most, however long the document.
struct RenderJob {
    enum class Page : unsigned char { waiting, drawing, done };

    std::shared_ptr<RendererPool> pool;
    GObjectPtr<GtkWidget> grid;
    std::vector<GObjectPtr<PageItem>> items; // index = page index
    std::vector<Page> pages;
    size_t waiting = 0;   // pages not yet handed to a worker
    size_t remaining = 0; // pages not yet done
    // The pages in view as of the frame counted view_frame: the grid lays
    // out its cells once a frame at most.
    std::pair<size_t, size_t> view{0, 0};
    gint64 view_frame = -1;

    // Whether pages are still drawn.
    bool busy() const { return pool != nullptr; }

    // Ends the workers, once the last page is in.
    void end_workers() {
        if (pool)
            std::exchange(pool, nullptr)->stop();
    }

    // Ends the workers and frees what the job holds.
    void release() {
        end_workers();
        items.clear();
        pages.clear();
        grid.reset();
        waiting = remaining = 0;
    }

    // The pages in view: [first, end). Empty before the grid is laid out.
    std::pair<size_t, size_t> visible_pages() {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(grid.get());
        const gint64 frame = clock ? gdk_frame_clock_get_frame_counter(clock) : -1;
        if (frame < 0 || frame != view_frame || view.first == view.second) {
            view = pages_in_view(grid.get());
            view_frame = frame;
        }
        return view;
    }

    // The next page waiting for a worker: from start onwards, then from the
    // beginning.
    size_t next_waiting(size_t start) const {
        auto it = std::find(pages.begin() + start, pages.end(), Page::waiting);
        if (it == pages.end())
            it = std::find(pages.begin(), pages.begin() + start, Page::waiting);
        return it - pages.begin();
    }

    // Pages in view first, then those after them, then the rest; drawn for
    // the grid's scale factor, so they are sharp on a high-density display.
    std::optional<PageRequest> next_page() {
        if (waiting == 0 || !gtk_widget_get_root(grid.get()))
            return std::nullopt;
        const size_t first = visible_pages().first;
        const size_t index = next_waiting(first < pages.size() ? first : 0);
        pages[index] = Page::drawing;
        --waiting;
        return PageRequest{static_cast<int>(index), gtk_widget_get_scale_factor(grid.get())};
    }

    void page_drawn(size_t index, GObjectPtr<GdkPaintable> picture) {
        if (!gtk_widget_get_root(grid.get()))
            return release();
        if (index >= pages.size() || pages[index] != Page::drawing)
            return;
        pages[index] = Page::done;
        --remaining;
        if (picture)
            page_item_set_picture(items[index].get(), picture.get());
        if (remaining == 0)
            end_workers();
    }
};

namespace {

void start_drawing(const std::shared_ptr<RenderJob>& job) {
    // The pool belongs to the job; its callbacks hold the job weakly.
    std::weak_ptr<RenderJob> weak = job;
    job->pool->draw(
        [weak]() -> std::optional<PageRequest> {
            auto job = weak.lock();
            return job ? job->next_page() : std::nullopt;
        },
        [weak](int index, GObjectPtr<GdkPaintable> picture) {
            if (auto job = weak.lock())
                job->page_drawn(size_t(index), std::move(picture));
        });
}

} // namespace

void rebuild_page_grid(const Context& ctx, std::shared_ptr<RendererPool> pool) {
    stop_thumbnails(ctx);
    const uint64_t count = ctx->state.page_count;
    fill_page_grid(ctx, count);
    update_selected_count(ctx);
    if (!pool || count == 0) {
        if (pool)
            pool->stop();
        return;
    }
    auto job = std::make_shared<RenderJob>();
    GListModel* model = page_grid_model(ctx);
    job->items.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
        job->items.push_back(page_item_at(model, i));
    job->pool = std::move(pool);
    job->grid = GObjectPtr<GtkWidget>(GTK_WIDGET(ctx->widgets.page_grid), Own::Ref);
    job->pages.assign(count, RenderJob::Page::waiting);
    job->waiting = job->remaining = count;
    ctx->thumbnails = job;
    start_drawing(job);
}

void stop_thumbnails(const Context& ctx) {
    if (ctx->thumbnails)
        std::exchange(ctx->thumbnails, nullptr)->release();
}

bool thumbnails_pending(const Context& ctx) {
    // A paused job still has pictures to draw; a finished or stopped one has
    // let its workers go.
    return ctx->thumbnails && ctx->thumbnails->busy();
}

void pause_thumbnails(const Context& ctx) {
    if (thumbnails_pending(ctx))
        ctx->thumbnails->pool->pause();
}

void resume_thumbnails(const Context& ctx) {
    if (thumbnails_pending(ctx))
        ctx->thumbnails->pool->resume();
}

size_t thumbnails_done(const Context& ctx) {
    if (!thumbnails_pending(ctx))
        return 0;
    const RenderJob& job = *ctx->thumbnails;
    return job.pages.size() - job.remaining;
}

std::vector<int> thumbnail_worker_pids(const Context& ctx) {
    return thumbnails_pending(ctx) ? ctx->thumbnails->pool->worker_pids() : std::vector<int>{};
}

} // namespace vellix::ui

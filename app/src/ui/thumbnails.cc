// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "ui/thumbnails.hh"

#include "ui/page-grid.hh"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace vellix::ui {

namespace {

// Time one step may spend handing pictures to the grid before it lets input
// and redraw in.
constexpr gint64 show_budget_us = 6000;

// Hands out the pages of one loaded document to its renderer workers and
// puts their pictures in place. Holds its own references to everything it
// touches, so a window destroyed while it runs leaves it nothing dangling;
// it then notices that the grid has left the window and stops.
//
// Every new picture makes the toolkit lay out the whole grid again and draw
// a frame, which costs as much as several pictures once the grid holds a
// thousand items (and far more where frames are drawn in software). So
// finished thumbnails are handed over in batches: when they complete the
// part of the grid in view, and the rest when the last page is in. Pages
// scrolled into view are drawn next and shown as soon as the view is full.
// Handing over a thousand pictures takes a tenth of a second or more, so a
// batch is handed over a few milliseconds at a time, between frames.
struct RenderJob : std::enable_shared_from_this<RenderJob> {
    enum class Page : unsigned char { waiting, drawing, done };

    std::shared_ptr<RendererPool> pool;
    GObjectPtr<GtkWidget> grid;
    GObjectPtr<GtkAdjustment> scroll;
    std::vector<GObjectPtr<GtkWidget>> pictures; // index = page index
    std::vector<Page> pages;
    // Drawn and not yet shown, in the order they came.
    std::vector<std::pair<size_t, GObjectPtr<GdkPaintable>>> unshown;
    // While true, everything in unshown, and whatever comes meanwhile, is
    // being handed over to the grid (from show_source).
    bool handing_over = false;
    guint show_source = 0;
    size_t waiting = 0;   // pages not yet handed to a worker
    size_t remaining = 0; // pages not yet done

    // Whether pages are still drawn or pictures still handed over.
    bool busy() const { return pool || show_source; }

    // Ends the workers, once the last page is in.
    void end_workers() {
        if (pool)
            std::exchange(pool, nullptr)->stop();
    }

    // Ends the workers and frees what the job holds.
    void release() {
        end_workers();
        if (show_source)
            g_source_remove(std::exchange(show_source, 0));
        unshown.clear();
        handing_over = false;
        pictures.clear();
        pages.clear();
        grid.reset();
        scroll.reset();
        waiting = remaining = 0;
    }

    // The first page whose picture reaches below y in grid coordinates (edge
    // 1, the bottom) or starts at or below it (edge 0, the top). Pages are
    // laid out in index order, so both edges never decrease with the index.
    size_t first_page_past(double y, int edge) const {
        size_t low = 0, high = pictures.size();
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            graphene_rect_t bounds;
            if (!gtk_widget_compute_bounds(pictures[mid].get(), grid.get(), &bounds))
                return 0;
            const double at = bounds.origin.y + edge * bounds.size.height;
            if (edge ? at > y : at >= y)
                high = mid;
            else
                low = mid + 1;
        }
        return low;
    }

    // The pages in view: [first, end). Empty before the grid is laid out.
    std::pair<size_t, size_t> visible_pages() const {
        if (!scroll)
            return {0, 0};
        const double top = gtk_adjustment_get_value(scroll.get());
        const double bottom = top + gtk_adjustment_get_page_size(scroll.get());
        const size_t first = first_page_past(top, 1);
        return {first, std::max(first, first_page_past(bottom, 0))};
    }

    // The next page waiting for a worker: from start onwards, then from the
    // beginning.
    size_t next_waiting(size_t start) const {
        auto it = std::find(pages.begin() + start, pages.end(), Page::waiting);
        if (it == pages.end())
            it = std::find(pages.begin(), pages.begin() + start, Page::waiting);
        return it - pages.begin();
    }

    // Hands over what is drawn: at once as far as a step's time allows, the
    // rest in idle steps.
    void flush() {
        handing_over = true;
        if (show_some() && !show_source) {
            std::weak_ptr<RenderJob>* weak = new std::weak_ptr<RenderJob>(weak_from_this());
            show_source = g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                [](gpointer data) -> gboolean {
                    auto job = static_cast<std::weak_ptr<RenderJob>*>(data)->lock();
                    bool more = false;
                    guarded([&] { more = job && job->show_some(); });
                    if (!more && job)
                        job->show_source = 0;
                    return more;
                },
                weak, [](gpointer data) { delete static_cast<std::weak_ptr<RenderJob>*>(data); });
        }
    }

    // Shows pictures for up to show_budget_us; true while some are left.
    bool show_some() {
        if (!grid || !gtk_widget_get_root(grid.get())) {
            show_source = 0;
            release();
            return false;
        }
        const gint64 start = g_get_monotonic_time();
        size_t done = 0;
        while (done < unshown.size() && g_get_monotonic_time() - start < show_budget_us) {
            auto& [index, picture] = unshown[done++];
            gtk_picture_set_paintable(GTK_PICTURE(pictures[index].get()), picture.get());
        }
        unshown.erase(unshown.begin(), unshown.begin() + std::ptrdiff_t(done));
        handing_over = !unshown.empty();
        return handing_over;
    }

    bool view_complete(size_t first, size_t end) const {
        const bool done_all = std::all_of(pages.begin() + first, pages.begin() + end,
                                          [](Page p) { return p == Page::done; });
        const bool any_unshown = std::any_of(unshown.begin(), unshown.end(), [&](const auto& item) {
            return item.first >= first && item.first < end;
        });
        return done_all && any_unshown;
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
            unshown.emplace_back(index, std::move(picture));
        const auto [first, end] = visible_pages();
        if (remaining == 0 || (!handing_over && view_complete(first, end)))
            flush();
        if (remaining == 0)
            end_workers();
    }
};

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

// Per window: the running render job.
struct ThumbnailRenderer {
    std::shared_ptr<RenderJob> job;
};

namespace {

const std::shared_ptr<ThumbnailRenderer>& renderer_of(const Context& ctx) {
    if (!ctx->thumbnails)
        ctx->thumbnails = std::make_shared<ThumbnailRenderer>();
    return ctx->thumbnails;
}

} // namespace

void rebuild_page_grid(const Context& ctx, std::shared_ptr<RendererPool> pool) {
    stop_thumbnails(ctx);
    GtkFlowBox* grid = ctx->widgets.page_grid;
    clear_page_grid(ctx);
    const uint64_t count = ctx->state.page_count;
    auto job = std::make_shared<RenderJob>();
    job->pictures.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        GtkWidget* picture = nullptr;
        gtk_flow_box_append(grid, build_page_item(ctx, i, &picture));
        job->pictures.emplace_back(picture, Own::Ref);
    }
    update_selected_count(ctx);
    if (!pool || count == 0) {
        if (pool)
            pool->stop();
        return;
    }
    job->pool = std::move(pool);
    job->grid = GObjectPtr<GtkWidget>(GTK_WIDGET(grid), Own::Ref);
    if (ctx->widgets.page_scroller)
        job->scroll = GObjectPtr<GtkAdjustment>(
            gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(ctx->widgets.page_scroller)),
            Own::Ref);
    job->pages.assign(count, RenderJob::Page::waiting);
    job->waiting = job->remaining = count;
    // Held before the workers begin, so a split already running keeps them
    // idle until it ends.
    if (ctx->job_running)
        job->pool->pause();
    renderer_of(ctx)->job = job;
    start_drawing(job);
}

void stop_thumbnails(const Context& ctx) {
    if (!ctx->thumbnails || !ctx->thumbnails->job)
        return;
    std::exchange(ctx->thumbnails->job, nullptr)->release();
}

bool thumbnails_pending(const Context& ctx) {
    // A paused job still has pictures to draw; a finished or stopped one has
    // let its workers go and shown its pictures.
    return ctx->thumbnails && ctx->thumbnails->job && ctx->thumbnails->job->busy();
}

void pause_thumbnails(const Context& ctx) {
    if (thumbnails_pending(ctx) && ctx->thumbnails->job->pool)
        ctx->thumbnails->job->pool->pause();
}

void resume_thumbnails(const Context& ctx) {
    if (thumbnails_pending(ctx) && ctx->thumbnails->job->pool)
        ctx->thumbnails->job->pool->resume();
}

size_t thumbnails_done(const Context& ctx) {
    if (!thumbnails_pending(ctx))
        return 0;
    const RenderJob& job = *ctx->thumbnails->job;
    return job.pages.size() - job.remaining;
}

std::vector<int> thumbnail_worker_pids(const Context& ctx) {
    return thumbnails_pending(ctx) && ctx->thumbnails->job->pool
               ? ctx->thumbnails->job->pool->worker_pids()
               : std::vector<int>{};
}

} // namespace vellix::ui

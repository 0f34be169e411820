// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Times opening a large PDF in a real window:
//
//   bench-open [-r ROUNDS] [PDF]     (run under a display and a D-Bus session,
//                                     e.g. xvfb-run -a dbus-run-session)
//
// Without PDF a 1500-page document is made with make-fixture. Each of ROUNDS
// rounds (default 3) times the single-thread plain poppler loop drawing the
// thumbnails, then opens the document in a new window and times
// "win.open-path" to the first frame of the workbench and to the last
// thumbnail in place, while an accessibility client walks the window. The
// thumbnails are drawn by renderer processes: their CPU time and memory are
// watched from a thread. The medians are reported; then, on the last window,
// the cost of a keystroke in the ranges entry and of select-all.
#include "bench-common.hh"
#include "bench-watch.hh"
#include "page-drawing.hh"
#include "settings.hh"
#include "intake.hh"
#include "thumbnails.hh"
#include "workbench.hh"
#include "window-actions.hh"
#include "window.hh"

#include <adwaita.h>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <glib/gstdio.h>
#include <string>
#include <vector>

namespace {

using namespace vellix;
using bench::now_ms;

// CPU time of the calling (main) thread: unlike the wall clock it does not
// grow when other processes compete for the cores.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void run_until_idle() {
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

// The same thumbnails as the window draws, in one loop with no toolkit.
double plain_poppler_ms(const std::string& path, int& pages) {
    const double start = now_ms();
    char* data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &data, &length, nullptr))
        return -1;
    GBytes* bytes = g_bytes_new_take(data, length);
    PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
    pages = document ? poppler_document_get_n_pages(document) : 0;
    for (int i = 0; i < pages; ++i) {
        PopplerPage* page = poppler_document_get_page(document, i);
        double width = 0, height = 0;
        poppler_page_get_size(page, &width, &height);
        const int h = std::max(1, int(height * 120 / width + 0.5));
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, h);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_scale(cr, 120 / width, 120 / width);
        poppler_page_render(page, cr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        g_object_unref(page);
    }
    if (document)
        g_object_unref(document);
    g_bytes_unref(bytes);
    return now_ms() - start;
}

// The renderer's drawing routine in the same loop: what the images cost
// before they travel to the window.
double render_thumbnail_ms(const std::string& path) {
    const double start = now_ms();
    char* data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &data, &length, nullptr))
        return -1;
    GBytes* bytes = g_bytes_new_take(data, length);
    PopplerDocument* document = renderer::open_preview_document(bytes);
    const int pages = document ? poppler_document_get_n_pages(document) : 0;
    for (int i = 0; i < pages; ++i)
        if (auto thumbnail = renderer::render_thumbnail(document, i, 1))
            g_bytes_unref(thumbnail->pixels);
    if (document)
        g_object_unref(document);
    g_bytes_unref(bytes);
    return now_ms() - start;
}

struct FrameWatch {
    double last_paint = 0;
    int paints = 0;
};

void after_paint_cb(GdkFrameClock*, gpointer data) {
    auto* watch = static_cast<FrameWatch*>(data);
    watch->last_paint = now_ms();
    ++watch->paints;
}

struct Stats {
    double max = 0, total = 0, max_cpu = 0, total_cpu = 0;
    int count = 0;
    void add(double ms, double cpu) {
        max = std::max(max, ms);
        total += ms;
        max_cpu = std::max(max_cpu, cpu);
        total_cpu += cpu;
        ++count;
    }
    double mean() const { return count ? total / count : 0; }
    double mean_cpu() const { return count ? total_cpu / count : 0; }
};

// Times one change of the ranges entry's text (the refresh runs inside).
Stats time_keystrokes(GtkEntry* entry, const std::vector<std::string>& texts) {
    Stats stats;
    for (const auto& text : texts) {
        const double start = now_ms(), start_cpu = cpu_ms();
        gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str());
        stats.add(now_ms() - start, cpu_ms() - start_cpu);
        run_until_idle();
    }
    return stats;
}

// Times refresh_workbench alone, with the ranges text set directly.
Stats time_refreshes(const ui::Context& ctx, const std::vector<std::string>& texts) {
    Stats stats;
    for (const auto& text : texts) {
        ctx->state.ranges_text = text;
        const double start = now_ms(), start_cpu = cpu_ms();
        ui::refresh_workbench(ctx);
        stats.add(now_ms() - start, cpu_ms() - start_cpu);
        run_until_idle();
    }
    return stats;
}

void print_stats(const char* what, const Stats& stats) {
    std::printf("%s: mean %.2f / %.2f ms, longest %.2f / %.2f ms\n", what, stats.mean(),
                stats.mean_cpu(), stats.max, stats.max_cpu);
}

// One round: the plain loop, then the same document opened in a new window
// until every thumbnail is in place. The machine's speed drifts from run to
// run, so every round is measured against its own plain loop.
struct Round {
    double plain = 0, plain_cpu = 0;
    double visible = 0, all = 0, all_cpu = 0;
    double renderers_longest_cpu = 0, renderers_cpu = 0;
    long renderers_peak_kib = 0, rss_before = 0, rss_after = 0;
    Stats opening;                      // busy time until the workbench is painted
    Stats iterations, paint_iterations; // busy time while the thumbnails arrive
    std::vector<bench::A11yProbe::Trip> a11y_opening, a11y_trips;
};

struct Watches {
    bench::ChildWatch children;
    bench::A11yProbe a11y;
};

// Runs one main-loop iteration and files its busy time: while the document
// opens, with opening; then by whether it painted a frame.
void timed_iteration(FrameWatch& watch, Round& round, bool opening) {
    const int paints = watch.paints;
    const double t = now_ms(), t_cpu = cpu_ms(), waited = bench::poll_wait_ms;
    g_main_context_iteration(nullptr, TRUE);
    const double busy = now_ms() - t - (bench::poll_wait_ms - waited);
    Stats& stats = opening                 ? round.opening
                   : watch.paints != paints ? round.paint_iterations
                                            : round.iterations;
    stats.add(busy, cpu_ms() - t_cpu);
}

ui::Context open_round(GtkApplication* app, GSettings* settings, const std::string& path,
                       int& pages, Round& round, Watches& watches) {
    const double plain_start_cpu = cpu_ms();
    round.plain = plain_poppler_ms(path, pages);
    round.plain_cpu = cpu_ms() - plain_start_cpu;

    auto* window = GTK_WINDOW(ui::build_main_window(app, settings));
    ui::Context ctx = ui::window_context(window);
    gtk_window_present(window);
    while (!gtk_widget_get_mapped(GTK_WIDGET(window)))
        g_main_context_iteration(nullptr, TRUE);
    // Long enough for the accessibility client to find the window, where
    // there is an accessibility bus.
    const double settle_end = now_ms() + 500, a11y_end = now_ms() + 5000;
    while (now_ms() < settle_end || (!watches.a11y.ready() && now_ms() < a11y_end))
        g_main_context_iteration(nullptr, FALSE);
    round.rss_before = rss_kib();

    FrameWatch watch;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    const gulong handler =
        g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint_cb), &watch);

    watches.children.reset();
    (void)watches.a11y.take();
    watches.a11y.set_active(true);
    const double start = now_ms(), start_cpu = cpu_ms();
    gtk_widget_activate_action_variant(GTK_WIDGET(window), ui::action::open_path,
                                       g_variant_new_string(path.c_str()));
    while (ui::load_pending(ctx))
        timed_iteration(watch, round, true);
    const int paints_before = watch.paints;
    while (watch.paints == paints_before)
        timed_iteration(watch, round, true);
    round.visible = watch.last_paint - start;
    round.a11y_opening = watches.a11y.take();

    while (ui::thumbnails_pending(ctx))
        timed_iteration(watch, round, false);
    round.all = now_ms() - start;
    round.all_cpu = cpu_ms() - start_cpu;
    watches.a11y.set_active(false);
    round.a11y_trips = watches.a11y.take();
    // The watch samples every 20 ms; let it see the last of the workers.
    g_usleep(50000);
    round.renderers_longest_cpu = watches.children.longest_cpu_ms();
    round.renderers_cpu = watches.children.total_cpu_ms();
    round.renderers_peak_kib = watches.children.peak_rss_kib();
    run_until_idle();
    round.rss_after = rss_kib();
    g_signal_handler_disconnect(clock, handler);
    return ctx;
}

// Round trips in ms; without those that listed more than `at_most`
// children.
std::vector<double> trip_times(const std::vector<bench::A11yProbe::Trip>& trips,
                               size_t at_most = SIZE_MAX) {
    std::vector<double> out;
    for (const auto& trip : trips)
        if (trip.children <= at_most)
            out.push_back(trip.ms);
    return out;
}

double longest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The first listing of a new grid's children makes the toolkit create an
// accessible object for each: a cost of the grid's size, paid whether or
// not thumbnails arrive. Reported apart.
constexpr size_t grid_listing = 1000;

void close_window(ui::Context& ctx) {
    GtkWindow* window = GTK_WINDOW(ctx->window);
    ctx.reset();
    gtk_window_destroy(window);
    run_until_idle();
}

} // namespace

int main(int argc, char** argv) {
    g_setenv("GSETTINGS_SCHEMA_DIR", BENCH_SCHEMA_DIR, TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    // The window answers an accessibility client, as on a desktop, unless
    // the caller says otherwise.
    if (!g_getenv("BENCH_KEEP_A11Y_ENV")) {
        g_unsetenv("GTK_A11Y");
        g_unsetenv("NO_AT_BRIDGE");
    }
    g_setenv("VELLIX_RENDERER", BENCH_RENDERER, FALSE);
    const bench::Arguments args = bench::parse_arguments(argc, argv, 3);
    const int rounds = args.runs;
    std::string path = args.pdf;
    char* tmp = nullptr;
    if (path.empty()) {
        tmp = g_dir_make_tmp("bench-open-XXXXXX", nullptr);
        path = std::string(tmp) + "/manual-1500.pdf";
        const std::string command =
            std::string("'") + BENCH_MAKE_FIXTURE + "' '" + path + "' --pages 1500 --size a4";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "bench-open: make-fixture failed\n");
            return 1;
        }
    }

    adw_init();
    GtkApplication* app =
        gtk_application_new("me.vellix.splitpdf.BenchOpen", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(app), nullptr, nullptr);
    GSettings* settings = open_settings();

    g_main_context_set_poll_func(nullptr, bench::timed_poll);
    int pages = 0;
    const double own_start_cpu = cpu_ms();
    const double own_ms = render_thumbnail_ms(path);
    const double own_cpu = cpu_ms() - own_start_cpu;

    std::vector<double> ratios, ratios_cpu, visible, longest_busy, a11y_medians, a11y_longest,
        a11y_longest_small, a11y_opening_longest;
    ui::Context ctx;
    Round round;
    Watches watches;
    // Later windows reuse memory the earlier ones gave back.
    long first_growth_kib = 0;
    std::printf("(wall clock ms / CPU ms: main thread, or the busiest renderer)\n");
    for (int r = 0; r < rounds; ++r) {
        if (ctx)
            close_window(ctx);
        round = Round{};
        ctx = open_round(app, settings, path, pages, round, watches);
        if (r == 0)
            first_growth_kib = round.rss_after - round.rss_before;
        ratios.push_back(round.all / round.plain);
        ratios_cpu.push_back(round.renderers_longest_cpu / round.plain_cpu);
        visible.push_back(round.visible);
        longest_busy.push_back(std::max(round.iterations.max, round.paint_iterations.max));
        const std::vector<double> trips = trip_times(round.a11y_trips);
        a11y_medians.push_back(bench::median(trips));
        a11y_longest.push_back(longest(trips));
        a11y_longest_small.push_back(longest(trip_times(round.a11y_trips, grid_listing)));
        a11y_opening_longest.push_back(longest(trip_times(round.a11y_opening)));
        std::printf("round %d: plain loop %.0f / %.0f ms; workbench painted after %.0f ms, every "
                    "thumbnail in place after %.0f ms = %.2f x the plain loop; renderers' CPU "
                    "%.0f ms, the busiest %.0f ms = %.2f x the plain loop; window's main thread "
                    "%.0f ms CPU; longest main-loop iteration %.1f ms; %zu accessibility round "
                    "trips, median %.2f ms, longest %.1f ms (%.1f ms without listings of over "
                    "%zu children; %.1f ms while the document opened)\n",
                    r + 1, round.plain, round.plain_cpu, round.visible, round.all, ratios.back(),
                    round.renderers_cpu, round.renderers_longest_cpu, ratios_cpu.back(),
                    round.all_cpu, longest_busy.back(), round.a11y_trips.size(),
                    a11y_medians.back(), a11y_longest.back(), a11y_longest_small.back(),
                    grid_listing, a11y_opening_longest.back());
    }
    std::printf("document: %s, %d pages, %d rounds, %d renderer workers\n", path.c_str(), pages,
                rounds, ui::renderer_worker_count());
    std::printf("the renderer's drawing routine in a plain loop (last round's plain poppler loop: "
                "%.0f / %.0f ms): %.0f / %.0f ms\n",
                round.plain, round.plain_cpu, own_ms, own_cpu);
    std::printf("median: workbench painted after %.0f ms (goal <= 500); every thumbnail in place "
                "after %.2f x the plain loop (goal <= 0.65 on two idle cores); busiest renderer's "
                "CPU %.2f x the plain loop's\n",
                bench::median(visible), bench::median(ratios), bench::median(ratios_cpu));
    std::printf("median: longest main-loop iteration %.1f ms (goal <= 20, frames included); "
                "accessibility round trips: median %.2f ms (goal <= 5), longest %.1f ms (goal "
                "<= 50), %.1f ms without listings of over %zu children\n",
                bench::median(longest_busy), bench::median(a11y_medians),
                bench::median(a11y_longest), bench::median(a11y_longest_small), grid_listing);
    std::printf("last round: until the workbench was painted: %d iterations, longest %.1f / %.1f "
                "ms, in all %.0f / %.0f ms\n",
                round.opening.count, round.opening.max, round.opening.max_cpu, round.opening.total,
                round.opening.total_cpu);
    std::printf("last round: iterations without a frame: %d, longest %.1f / %.1f ms, mean "
                "%.2f / %.2f ms\n",
                round.iterations.count, round.iterations.max, round.iterations.max_cpu,
                round.iterations.mean(), round.iterations.mean_cpu());
    std::printf("last round: iterations that painted a frame: %d, longest %.1f / %.1f ms, mean "
                "%.1f / %.1f ms\n",
                round.paint_iterations.count, round.paint_iterations.max,
                round.paint_iterations.max_cpu, round.paint_iterations.mean(),
                round.paint_iterations.mean_cpu());
    std::printf("memory: the window's process grew by %.1f MiB with %d thumbnails (first round; "
                "%.1f MiB in all after it); the renderers held at most %.1f MiB together (last "
                "round)\n",
                first_growth_kib / 1024.0, pages, round.rss_after / 1024.0,
                round.renderers_peak_kib / 1024.0);
    // The same walk over the finished workbench: what the grid costs an
    // accessibility client with no thumbnail arriving.
    watches.a11y.set_active(true);
    const double idle_end = now_ms() + 2000;
    while (now_ms() < idle_end)
        g_main_context_iteration(nullptr, FALSE);
    watches.a11y.set_active(false);
    const std::vector<double> idle_trips = trip_times(watches.a11y.take());
    std::printf("accessibility round trips on the finished workbench (2 s): %zu, median %.2f ms, "
                "longest %.1f ms\n",
                idle_trips.size(), bench::median(idle_trips), longest(idle_trips));
    GtkWindow* window = GTK_WINDOW(ctx->window);

    auto& w = ctx->widgets;
    std::vector<std::string> typing;
    for (const char* text :
         {"1", "1-", "1-1", "1-15", "1-150", "1-1500", "1-150", "1-15", "1-1", "1-", "1", ""})
        typing.emplace_back(text);
    const Stats ranges = time_keystrokes(w.ranges_entry, typing);
    const Stats ranges_refresh = time_refreshes(ctx, typing);
    // Between 31 file rows and one error row: every row is built anew.
    const Stats flipping =
        time_keystrokes(w.ranges_entry, {"", "x", "", "x", "", "x", "", "x", "", "x", ""});
    gtk_toggle_button_set_active(w.mode_cards[static_cast<size_t>(SplitMode::OnePerPage)], TRUE);
    run_until_idle();
    const Stats per_page = time_keystrokes(w.ranges_entry, typing);
    print_stats("keystroke in the ranges entry, one file per page", per_page);
    print_stats("keystroke in the ranges entry, by page ranges (\"1\" to \"1-1500\" and back)",
                ranges);
    print_stats("  of which refresh_workbench", ranges_refresh);
    print_stats("keystroke between 31 file rows and an error row", flipping);

    gtk_toggle_button_set_active(w.mode_cards[static_cast<size_t>(SplitMode::SelectedPages)], TRUE);
    run_until_idle();
    for (const char* name : {"win.select-all", "win.clear-selection"}) {
        const double t = now_ms(), t_cpu = cpu_ms();
        gtk_widget_activate_action(GTK_WIDGET(window), name, nullptr);
        std::printf("%s on %d pages in \"Selected pages\": %.1f / %.1f ms\n", name, pages,
                    now_ms() - t, cpu_ms() - t_cpu);
        run_until_idle();
    }

    const double again = now_ms(), again_cpu = cpu_ms();
    gtk_widget_activate_action_variant(GTK_WIDGET(window), ui::action::open_path,
                                       g_variant_new_string(path.c_str()));
    while (ui::load_pending(ctx))
        g_main_context_iteration(nullptr, TRUE);
    std::printf("loading it again over the loaded grid, to the grid rebuilt: %.0f / %.0f ms\n",
                now_ms() - again, cpu_ms() - again_cpu);

    ctx.reset();
    gtk_window_destroy(window);
    run_until_idle();
    g_object_unref(settings);
    g_object_unref(app);
    if (tmp) {
        g_remove(path.c_str());
        g_rmdir(tmp);
        g_free(tmp);
    }
    return 0;
}

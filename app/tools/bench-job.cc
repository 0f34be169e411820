// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Times a split job in a real window against split-parts on the same parts,
// and how the window answers meanwhile:
//
//   bench-job [-r RUNS] [PDF]     (run under a display and a D-Bus session,
//                                  e.g. xvfb-run -a dbus-run-session)
//
// Without PDF a 1500-page document is made with make-fixture. Both split it
// into single pages, taking turns RUNS times (default 3); the window opens the
// document as a user would and splits as soon as the workbench is painted,
// with the thumbnails still being drawn and the document still being read
// (the job takes that reading over); write_group also writes the same
// parts in a plain loop in this process. While the job runs an accessibility
// client walks the window, and every main-loop iteration is timed on the
// main thread's CPU clock. Then RUNS times the whole document is written as
// one part, once the document has been read through, and "Cancel" is pressed
// halfway through writing it: the time to
// the workbench and what the folder holds after it. The medians of the runs
// are reported.
#include "bench-common.hh"
#include "bench-watch.hh"
#include "part-writer.hh"
#include "settings.hh"
#include "background.hh"
#include "intake.hh"
#include "thumbnails.hh"
#include "window.hh"

#include <adwaita.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

std::string fresh_dir(const char* pattern) {
    char* dir = g_dir_make_tmp(pattern, nullptr);
    std::string path = dir ? dir : "";
    g_free(dir);
    return path;
}

void remove_tree(const std::string& path) {
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "bench-job: could not remove %s\n", path.c_str());
}

int count_files(const std::string& folder) {
    int n = 0;
    if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
        while (g_dir_read_name(dir))
            ++n;
        g_dir_close(dir);
    }
    return n;
}

double split_parts_ms(const std::string& source, const std::string& out) {
    const std::string command =
        "'" BENCH_SPLIT_PARTS "' '" + source + "' '" + out + "' --every 1 >/dev/null";
    const double start = now_ms();
    const int status = std::system(command.c_str());
    const double elapsed = now_ms() - start;
    return status == 0 ? elapsed : -1;
}

// The same parts written by write_group in a plain loop in this process,
// with the document loaded in the window: what the job costs without its
// worker and progress.
double plain_loop_ms(const std::string& source, uint64_t pages, const std::string& out) {
    const double start = now_ms();
    SourceCache cache;
    for (uint64_t i = 0; i < pages; ++i)
        if (!std::holds_alternative<WrittenPart>(write_group(cache, source, out, {i, i})))
            return -1;
    return now_ms() - start;
}

// How long the parse alone takes, as the job's worker does it first.
double parse_ms(const std::string& source) {
    const double start = now_ms();
    SourceCache cache;
    (void)source_page_count(cache, source);
    return now_ms() - start;
}

// Files written so far, as the progress bar shows them, at every painted
// frame, and when the frames were painted; the main loop's iterations.
struct PaintWatch {
    ui::Context ctx;
    uint64_t total = 0;
    uint64_t last_done = 0;
    uint64_t widest_gap = 0;
    int paints = 0;
    double last_paint_ms = 0;
    double longest_between_paints_ms = 0;
    int iterations = 0;
    double longest_busy_ms = 0; // wall clock, waiting in poll left out
    double longest_cpu_ms = 0;
    double cpu_total_ms = 0;
    std::vector<double> a11y_trips;
};

uint64_t files_shown(const PaintWatch& watch) {
    return uint64_t(std::llround(gtk_progress_bar_get_fraction(watch.ctx->widgets.progress_bar) *
                                 double(watch.total)));
}

void after_paint_cb(GdkFrameClock*, gpointer data) {
    auto* watch = static_cast<PaintWatch*>(data);
    if (!watch->ctx->job_running)
        return;
    const uint64_t done = files_shown(*watch);
    watch->widest_gap = std::max(watch->widest_gap, done - std::min(done, watch->last_done));
    watch->last_done = done;
    const double now = now_ms();
    if (watch->paints > 0)
        watch->longest_between_paints_ms =
            std::max(watch->longest_between_paints_ms, now - watch->last_paint_ms);
    watch->last_paint_ms = now;
    ++watch->paints;
}

void timed_iteration(PaintWatch& watch) {
    const double t = now_ms(), t_cpu = cpu_ms(), waited = bench::poll_wait_ms;
    g_main_context_iteration(nullptr, TRUE);
    const double cpu = cpu_ms() - t_cpu;
    watch.longest_busy_ms =
        std::max(watch.longest_busy_ms, now_ms() - t - (bench::poll_wait_ms - waited));
    watch.longest_cpu_ms = std::max(watch.longest_cpu_ms, cpu);
    watch.cpu_total_ms += cpu;
    ++watch.iterations;
}

// Opens the document as a user would (its thumbnails start drawing), picks
// the plan, and waits for the workbench to be painted.
// With read_fully, also waits until the document has been read through
// (its outline known), so that the job only writes.
void open_for_split(const ui::Context& ctx, GtkWindow* window, const std::string& source,
                    const std::string& out, const std::string& ranges, bool read_fully = false) {
    g_settings_set_string(ctx->settings.get(), key::output_dir, out.c_str());
    ui::load_document(ctx, source);
    while (ui::load_pending(ctx) || (read_fully && !ctx->state.bookmarks))
        g_main_context_iteration(nullptr, TRUE);
    if (ranges.empty()) {
        gtk_toggle_button_set_active(ctx->widgets.mode_cards[size_t(SplitMode::OnePerPage)], TRUE);
    } else {
        gtk_toggle_button_set_active(ctx->widgets.mode_cards[size_t(SplitMode::ByRanges)], TRUE);
        gtk_editable_set_text(GTK_EDITABLE(ctx->widgets.ranges_entry), ranges.c_str());
    }
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    bool painted = false;
    const gulong first_paint = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
    while (!painted)
        g_main_context_iteration(nullptr, TRUE);
    g_signal_handler_disconnect(clock, first_paint);
}

// The runs timed next have the machine to themselves: no thumbnails drawn
// on, and the job's work ended.
void settle(const ui::Context& ctx) {
    ui::stop_thumbnails(ctx);
    while (ui::background_work_running() > 0)
        g_main_context_iteration(nullptr, TRUE);
}

std::string visible_page(const ui::Context& ctx) {
    return adw_view_stack_get_visible_child_name(ctx->widgets.view_stack);
}

// Splits the document into single pages at once after the workbench is
// painted, while most thumbnails are still to come.
double job_ms(const ui::Context& ctx, GtkWindow* window, const std::string& source, uint64_t pages,
              const std::string& out, PaintWatch& watch, bench::A11yProbe& a11y) {
    open_for_split(ctx, window, source, out, "");
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    watch = PaintWatch{};
    watch.ctx = ctx;
    watch.total = pages;
    const gulong handler =
        g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint_cb), &watch);
    (void)a11y.take();
    a11y.set_active(true);
    const double start = now_ms();
    watch.last_paint_ms = start;
    g_action_group_activate_action(G_ACTION_GROUP(ctx->actions), "split", nullptr);
    while (ctx->job_running)
        timed_iteration(watch);
    const double elapsed = now_ms() - start;
    a11y.set_active(false);
    for (const auto& trip : a11y.take())
        watch.a11y_trips.push_back(trip.ms);
    g_signal_handler_disconnect(clock, handler);
    settle(ctx);
    // The files after the last painted frame count as a gap too.
    watch.widest_gap = std::max(watch.widest_gap, pages - std::min(pages, watch.last_done));
    return visible_page(ctx) == ui::page::done ? elapsed : -1;
}

// The whole document as one part, written to its end.
double one_part_ms(const ui::Context& ctx, GtkWindow* window, const std::string& source,
                   uint64_t pages, const std::string& out) {
    open_for_split(ctx, window, source, out, "1-" + std::to_string(pages), true);
    const double start = now_ms();
    g_action_group_activate_action(G_ACTION_GROUP(ctx->actions), "split", nullptr);
    while (ctx->job_running)
        g_main_context_iteration(nullptr, TRUE);
    const double elapsed = now_ms() - start;
    settle(ctx);
    return visible_page(ctx) == ui::page::done && count_files(out) == 1 ? elapsed : -1;
}

struct CancelTrial {
    bool during_write = false; // "Cancel" came after the parse
    bool too_late = true;      // the job had ended
    double to_workbench_ms = -1;
    int files_left = -1;
};

// The whole document as one part, with "Cancel" pressed at cancel_at ms
// after the start.
CancelTrial cancel_one_part(const ui::Context& ctx, GtkWindow* window, const std::string& source,
                            uint64_t pages, const std::string& out, double cancel_at) {
    open_for_split(ctx, window, source, out, "1-" + std::to_string(pages), true);
    const double start = now_ms();
    g_action_group_activate_action(G_ACTION_GROUP(ctx->actions), "split", nullptr);
    while (ctx->job_running && now_ms() - start < cancel_at)
        g_main_context_iteration(nullptr, FALSE);
    CancelTrial trial;
    // Over before its time: nothing to cancel.
    if (!ctx->job_running) {
        settle(ctx);
        return trial;
    }
    trial.too_late = false;
    const double pressed = now_ms();
    g_action_group_activate_action(G_ACTION_GROUP(ctx->actions), "cancel", nullptr);
    // A "Cancel" during the parse gives the window back at once.
    trial.during_write = ctx->job_running;
    while (visible_page(ctx) != ui::page::workbench)
        g_main_context_iteration(nullptr, TRUE);
    trial.to_workbench_ms = now_ms() - pressed;
    settle(ctx);
    trial.files_left = count_files(out);
    // The alert "Cancelled" goes.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next)
        if (item->data != window)
            gtk_window_destroy(GTK_WINDOW(item->data));
    g_list_free(toplevels);
    return trial;
}

double longest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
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
    const int runs = args.runs;
    std::string source = args.pdf;
    const std::string work = fresh_dir("bench-job-XXXXXX");
    if (source.empty()) {
        source = work + "/bench.pdf";
        const std::string command =
            "'" BENCH_MAKE_FIXTURE "' '" + source + "' --pages 1500 >/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "bench-job: make-fixture failed\n");
            return 1;
        }
    }

    adw_init();
    GtkApplication* app =
        gtk_application_new("me.vellix.splitpdf.BenchJob", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(app), nullptr, nullptr);
    GSettings* settings = open_settings();
    g_settings_set_boolean(settings, key::notify_on_done, FALSE);
    g_settings_set_boolean(settings, key::reveal_on_done, FALSE);
    g_main_context_set_poll_func(nullptr, bench::timed_poll);
    bench::A11yProbe a11y;
    auto* window = GTK_WINDOW(ui::build_main_window(app, settings));
    ui::Context ctx = ui::window_context(window);
    gtk_window_present(window);
    while (!gtk_widget_get_mapped(GTK_WIDGET(window)))
        g_main_context_iteration(nullptr, TRUE);
    // Long enough for the accessibility client to find the window.
    const double a11y_end = now_ms() + 5000;
    while (!a11y.ready() && now_ms() < a11y_end)
        g_main_context_iteration(nullptr, FALSE);

    // The page count as split-parts finds it: the number of files it writes.
    const std::string probe = work + "/probe";
    g_mkdir(probe.c_str(), 0700);
    if (split_parts_ms(source, probe) < 0) {
        std::fprintf(stderr, "bench-job: split-parts failed\n");
        return 1;
    }
    const uint64_t pages = uint64_t(count_files(probe));
    remove_tree(probe);
    std::printf("document: %s, %llu pages, %d runs each; accessibility client %s\n", source.c_str(),
                (unsigned long long)pages, runs,
                a11y.ready() ? "walking the window" : "not found (no accessibility bus)");

    // The machine's speed drifts between runs: each run's ratios compare
    // neighbours, and their medians are the figures to quote.
    std::vector<double> tools, jobs, to_tool, to_loop, longest_cpu, longest_busy, a11y_medians,
        a11y_longest, between_frames;
    for (int run = 0; run < runs; ++run) {
        const std::string tool_out = work + "/tool", job_out = work + "/job";
        g_mkdir(tool_out.c_str(), 0700);
        g_mkdir(job_out.c_str(), 0700);
        PaintWatch watch;
        // The thumbnails of the last run's document give way to the two
        // timings beside the job, as they do to the job.
        ui::pause_thumbnails(ctx);
        const double tool = split_parts_ms(source, tool_out);
        const double job = job_ms(ctx, window, source, pages, job_out, watch, a11y);
        const int job_files = count_files(job_out);
        remove_tree(job_out);
        g_mkdir(job_out.c_str(), 0700);
        ui::pause_thumbnails(ctx);
        const double loop = plain_loop_ms(source, pages, job_out);
        remove_tree(tool_out);
        remove_tree(job_out);
        if (tool < 0 || job < 0 || loop < 0 || uint64_t(job_files) != pages) {
            std::fprintf(stderr, "bench-job: run %d failed (%d files from the job)\n", run + 1,
                         job_files);
            return 1;
        }
        tools.push_back(tool);
        jobs.push_back(job);
        to_tool.push_back(job / tool);
        to_loop.push_back(job / loop);
        longest_cpu.push_back(watch.longest_cpu_ms);
        longest_busy.push_back(watch.longest_busy_ms);
        a11y_medians.push_back(bench::median(watch.a11y_trips));
        a11y_longest.push_back(longest(watch.a11y_trips));
        between_frames.push_back(watch.longest_between_paints_ms);
        std::printf("run %d: split-parts %.0f ms, write_group loop here %.0f ms, job %.0f ms "
                    "(%.3f x split-parts); %d frames, at most %llu files between frames, longest "
                    "%.1f ms between frames; %d main-loop iterations, %.0f ms CPU in all, longest "
                    "%.1f ms CPU (%.1f ms busy); %zu accessibility round trips, median %.2f ms, "
                    "longest %.1f ms\n",
                    run + 1, tool, loop, job, job / tool, watch.paints,
                    (unsigned long long)watch.widest_gap, watch.longest_between_paints_ms,
                    watch.iterations, watch.cpu_total_ms, watch.longest_cpu_ms,
                    watch.longest_busy_ms, watch.a11y_trips.size(), a11y_medians.back(),
                    a11y_longest.back());
    }
    std::printf("median: split-parts %.0f ms, job %.0f ms; job / split-parts %.3f (goal <= 1.05), "
                "job / write_group loop here %.3f\n",
                bench::median(tools), bench::median(jobs), bench::median(to_tool),
                bench::median(to_loop));
    std::printf("median: longest main-loop iteration during the job %.1f ms CPU (goal <= 20), "
                "%.1f ms busy; longest between two frames %.1f ms\n",
                bench::median(longest_cpu), bench::median(longest_busy),
                bench::median(between_frames));
    std::printf("median: accessibility round trips during the job: median %.2f ms (goal <= 5), "
                "longest %.1f ms (goal <= 50; worst run %.1f ms)\n",
                bench::median(a11y_medians), bench::median(a11y_longest), longest(a11y_longest));

    // "Cancel" halfway through writing the whole document as one part.
    const std::string one_out = work + "/one";
    g_mkdir(one_out.c_str(), 0700);
    const double parse = parse_ms(source);
    const double whole = one_part_ms(ctx, window, source, pages, one_out);
    remove_tree(one_out);
    if (whole < 0) {
        std::fprintf(stderr, "bench-job: the one-part job failed\n");
        return 1;
    }
    // The document was read through before: the job writes from the start.
    const double cancel_at = whole / 2;
    std::printf("one part of %llu pages: parse %.0f ms, job on the document read at open %.0f ms; "
                "\"Cancel\" at %.0f ms\n",
                (unsigned long long)pages, parse, whole, cancel_at);
    std::vector<double> to_workbench;
    for (int run = 0; run < runs; ++run) {
        g_mkdir(one_out.c_str(), 0700);
        const CancelTrial trial = cancel_one_part(ctx, window, source, pages, one_out, cancel_at);
        remove_tree(one_out);
        if (trial.too_late) {
            std::printf("cancel %d: the job was over before\n", run + 1);
            continue;
        }
        std::printf("cancel %d: %s, workbench after %.1f ms, %d files left\n", run + 1,
                    trial.during_write ? "while the part was written" : "during the parse",
                    trial.to_workbench_ms, trial.files_left);
        if (trial.during_write)
            to_workbench.push_back(trial.to_workbench_ms);
    }
    std::printf("median: \"Cancel\" during the part to the workbench %.1f ms (goal <= 200), "
                "longest %.1f ms\n",
                bench::median(to_workbench), longest(to_workbench));

    gtk_window_destroy(window);
    ctx.reset();
    remove_tree(work);
    return 0;
}

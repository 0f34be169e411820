// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "job.hh"

#include "background.hh"
#include "compat.hh"
#include "config.h"
#include "document-parse.hh"
#include "extra-modes.hh"
#include "i18n.hh"
#include "intake.hh"
#include "part-writer.hh"
#include "paths.hh"
#include "settings.hh"
#include "thumbnails.hh"
#include "workbench.hh"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vellix::ui {

namespace {

constexpr const char* notification_id = "split-done";

// How far the job's worker gives way to the window's thread on a busy
// machine, enough that frames and screen-reader questions are answered
// while a part is written. It gives way to other programs as much: where
// one keeps a core busy, the job gets about a quarter of that core; where
// a core is free, the job loses nothing.
constexpr int job_niceness = 5;

// Follows a window without keeping it alive: empty once the window has been
// destroyed, by its close button or by anything else.
class WeakWindow {
  public:
    explicit WeakWindow(AdwApplicationWindow* window) { g_weak_ref_init(&ref_, window); }
    ~WeakWindow() { g_weak_ref_clear(&ref_); }
    WeakWindow(const WeakWindow&) = delete;
    WeakWindow& operator=(const WeakWindow&) = delete;

    GObjectPtr<GtkWindow> get() {
        return GObjectPtr<GtkWindow>(static_cast<GtkWindow*>(g_weak_ref_get(&ref_)));
    }

  private:
    GWeakRef ref_;
};

// CPU time, in microseconds, of a clock; -1 where it cannot be read (the
// thread is gone).
gint64 cpu_us(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    return gint64(ts.tv_sec) * G_USEC_PER_SEC + ts.tv_nsec / 1000;
}

// The thread that runs the job, as its CPU clock: set by the worker as it
// starts, read on the main loop.
class WorkerClock {
  public:
    void take_calling_thread() {
        clockid_t clock{};
        if (pthread_getcpuclockid(pthread_self(), &clock) != 0)
            return;
        clock_ = clock;
        known_.store(true, std::memory_order_release);
    }
    // CPU time the whole process has spent outside the worker so far; -1
    // before the worker has started or once it is gone.
    gint64 others_us() const {
        if (!known_.load(std::memory_order_acquire))
            return -1;
        const gint64 worker = cpu_us(clock_), all = cpu_us(CLOCK_PROCESS_CPUTIME_ID);
        return worker < 0 || all < 0 ? -1 : all - worker;
    }

  private:
    std::atomic<bool> known_{false};
    clockid_t clock_{};
};

// Keeps the drawing of the progress to about a twentieth of the time. Every
// progress change asks for a frame, and frames can cost more than they
// seem: where the toolkit draws in software (a display without a graphics
// driver) a frame of this window takes tens of milliseconds of both cores,
// most of it on the renderer's own threads after the frame, which the job's
// worker needs. So the cost of a change is what the process spent outside
// the worker from the change until the first tick after its frame (at
// least the frame's length on the main thread), and where a change costs
// t, the progress changes at most once in nineteen times t, and once in a
// quarter of a second to two seconds.
// Frames asked for by anything else are drawn as usual.
class ProgressPacer {
  public:
    ProgressPacer(GtkWidget* window, const WorkerClock& worker) : worker_(worker) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
        if (!clock)
            return;
        clock_ = GObjectPtr<GdkFrameClock>(clock, Own::Ref);
        handlers_[0] = g_signal_connect_swapped(clock, "before-paint", G_CALLBACK(begin_cb), this);
        handlers_[1] = g_signal_connect_swapped(clock, "paint", G_CALLBACK(paint_cb), this);
        handlers_[2] = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(end_cb), this);
    }
    ~ProgressPacer() {
        // A clock disposed with its window has dropped its handlers already.
        if (clock_)
            for (gulong handler : handlers_)
                if (g_signal_handler_is_connected(clock_.get(), handler))
                    g_signal_handler_disconnect(clock_.get(), handler);
    }
    ProgressPacer(const ProgressPacer&) = delete;
    ProgressPacer& operator=(const ProgressPacer&) = delete;

    // Whether the progress may change now; called on every tick. A change
    // still waiting for its frame is enough, unless that frame never came.
    bool may_show() {
        const gint64 now = g_get_monotonic_time();
        if (awaiting_paint_ && now - shown_at_ < longest_pause_us)
            return false;
        if (costing_) {
            // The first tick after the frame: what the frame cost is known.
            costing_ = false;
            const gint64 others = worker_.others_us();
            change_us_ = others >= 0 && others_at_show_ >= 0 ? others - others_at_show_ : 0;
        }
        const gint64 cost = std::max(frame_us_, change_us_);
        return now - shown_at_ >= std::clamp(19 * cost, shortest_pause_us, longest_pause_us);
    }
    void shown() {
        awaiting_paint_ = true;
        costing_ = true;
        shown_at_ = g_get_monotonic_time();
        others_at_show_ = worker_.others_us();
    }

  private:
    // The bar moves at least this often, however slow the frames, and at
    // most four times a second.
    static constexpr gint64 shortest_pause_us = 250000;
    static constexpr gint64 longest_pause_us = 2000000;

    static void begin_cb(ProgressPacer* self) {
        self->began_at_ = g_get_monotonic_time();
        self->painting_ = false;
    }
    // Frames that only run animations or tick callbacks have no paint
    // phase; they say nothing about the cost of drawing.
    static void paint_cb(ProgressPacer* self) { self->painting_ = true; }
    static void end_cb(ProgressPacer* self) {
        if (!self->painting_)
            return;
        self->frame_us_ = g_get_monotonic_time() - self->began_at_;
        self->awaiting_paint_ = false;
    }

    const WorkerClock& worker_;
    GObjectPtr<GdkFrameClock> clock_;
    gulong handlers_[3] = {};
    bool painting_ = false;
    bool awaiting_paint_ = false;
    bool costing_ = false; // a change whose cost is still to be taken
    gint64 began_at_ = 0, shown_at_ = 0, frame_us_ = 0;
    gint64 others_at_show_ = -1, change_us_ = 0;
};

} // namespace

// One running split. The parse and every part are written on one worker
// (run_split); the main loop only draws the progress on frame ticks, takes
// "Cancel" and shows the outcome. Shared by the worker, its completion on
// the main loop and the window (split_job, a plain pointer until the job
// leaves the window). Everything that may change while it runs (plan,
// source, folder) is copied at the start.
struct SplitJob {
    // How the worker ended.
    // SourceChanged: the source is no longer the file the window opened,
    // so its pages may not be those the grid shows.
    enum class End { Completed, Cancelled, SaveFailed, SourceChanged };

    SplitJob(const Context& context, SplitPlan plan, std::string source, std::string folder)
        : ctx(context), window(context->window),
          app(G_APPLICATION(gtk_window_get_application(GTK_WINDOW(context->window))), Own::Ref),
          groups(std::move(plan)), source_path(std::move(source)), output_dir(std::move(folder)) {
        ctx->split_job = this;
    }
    SplitJob(const SplitJob&) = delete;
    SplitJob& operator=(const SplitJob&) = delete;

    // The window is done with this job: it may start another. Main loop.
    void leave_window() {
        if (ctx->split_job != this)
            return;
        ctx->split_job = nullptr;
        ctx->job_running = false;
        resume_thumbnails(ctx);
    }

    bool cancelled() const { return g_cancellable_is_cancelled(cancellable.get()); }

    // Read on both threads; never changed after the start.
    const Context ctx; // touched on the main loop only
    WeakWindow window;
    const GObjectPtr<GApplication> app;
    const SplitPlan groups;
    const std::string source_path;
    const std::string output_dir;
    const GObjectPtr<GCancellable> cancellable{g_cancellable_new()};

    // Published by the worker for the frame ticks: whether the parse is over
    // and the parts have begun, and how many parts are on disk.
    std::atomic<bool> writing{false};
    std::atomic<uint64_t> parts_done{0};
    // Orders the end of the parse against a "Cancel" that gives the window
    // back at once (see cancel_split).
    std::mutex phase;
    bool window_given_back = false; // under phase

    // The worker's own until it ends; then read on the main loop.
    std::vector<WrittenPart> written;
    End end = End::Completed;
    // The parsed source, shared by the parse and every part: only the file
    // the window opened, with its password (set by start_split).
    std::shared_ptr<SharedParse> source;

    // Main loop only.
    WorkerClock worker_clock; // set by the worker
    ProgressPacer pacer{GTK_WIDGET(ctx->window), worker_clock};
    bool over = false;           // the worker has ended
    uint64_t shown = UINT64_MAX; // parts the bar shows; none yet
};

namespace {

// Where tests hold the worker.
std::function<void(SplitPoint, uint64_t)>& split_pause() {
    static std::function<void(SplitPoint, uint64_t)> pause;
    return pause;
}

void pause_for_tests(SplitPoint point, uint64_t parts_done) {
    if (split_pause())
        split_pause()(point, parts_done);
}

void set_progress(const Context& ctx, uint64_t done, uint64_t total) {
    const auto& w = ctx->widgets;
    gtk_progress_bar_set_fraction(w.progress_bar, total ? double(done) / double(total) : 0.0);
    const std::string text =
        tr_format("Splitting {done} of {total}…",
                  {{"done", std::to_string(done)}, {"total", std::to_string(total)}});
    gtk_label_set_text(w.progress_label, text.c_str());
    // Set after the fraction, which resets it.
    gtk_accessible_update_property(GTK_ACCESSIBLE(w.progress_bar),
                                   GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, text.c_str(), -1);
}

void end_with_alert(const SplitJob& job, GtkWindow* window, const char* message) {
    show_page(job.ctx, page::workbench);
    show_error_alert(window, message);
}

// The job ends with the load alert, and the window opens the file anew,
// showing what a split would now write.
void end_source_changed(const SplitJob& job, GtkWindow* window) {
    end_with_alert(job, window, tr("Could not read the PDF (it may be encrypted or damaged)."));
    reload_document(job.ctx);
}

SplitJob::End end_for(const PartError& error) {
    switch (error.kind) {
    case PartErrorKind::Cancelled: return SplitJob::End::Cancelled;
    case PartErrorKind::SourceChanged: return SplitJob::End::SourceChanged;
    default: return SplitJob::End::SaveFailed;
    }
}

void send_done_notification(GtkWindow* window, const std::string& n) {
    GtkApplication* app = gtk_window_get_application(window);
    // Sending needs a registered primary instance; a window always has one
    // in the running program, so this only guards against misuse.
    if (!app || !g_application_get_is_registered(G_APPLICATION(app)) ||
        g_application_get_is_remote(G_APPLICATION(app)))
        return;
    GObjectPtr<GNotification> notification(g_notification_new(APP_NAME));
    g_notification_set_body(notification.get(), tr_format("{n} files saved", {{"n", n}}).c_str());
    g_application_send_notification(G_APPLICATION(app), notification_id, notification.get());
}

void finish_split(const SplitJob& job, GtkWindow* window) {
    const auto& w = job.ctx->widgets;
    const std::string n = std::to_string(std::max<uint64_t>(job.written.size(), job.groups.size()));
    gtk_label_set_text(w.done_title_label, tr_format("{n} PDFs saved", {{"n", n}}).c_str());
    const auto name = final_component(job.source_path);
    const std::string detail =
        tr_format("{name} split into {n} files",
                  {{"name", name ? to_utf8_lossy(*name) : std::string()}, {"n", n}});
    gtk_label_set_text(w.done_detail_label, detail.c_str());
    show_page(job.ctx, page::done);

    // Read now, not at the start: a switch flipped during the job counts.
    GSettings* settings = job.ctx->settings.get();
    if (g_settings_get_boolean(settings, key::notify_on_done))
        send_done_notification(window, n);
    if (g_settings_get_boolean(settings, key::reveal_on_done))
        open_folder(job.output_dir.c_str());
}

// The whole job, on its worker: the parse, then one part after the other,
// until the plan is written, a part fails or the job is cancelled. Touches
// no toolkit object.
void run_split(SplitJob& job) {
    // The document's parse, shared with the outline reading and the size
    // measuring: where one of them has parsed the file (or is parsing it
    // now) the split waits for it and takes that parse over, instead of
    // parsing the same file a second time beside it.
    job.worker_clock.take_calling_thread();
    std::lock_guard hold(job.source->lock);
    SourceCache& cache = job.source->cache();
    // The parse that every part below shares. A source that cannot be
    // parsed fails the job as its first part would.
    const auto pages = source_page_count(cache, job.source_path);
    if (const auto* error = std::get_if<PartError>(&pages)) {
        job.end = end_for(*error);
        return;
    }
    pause_for_tests(SplitPoint::Parsed, 0);
    // What must hold of the source before the first part is written is
    // checked here, on the parse the parts share: every planned page is
    // one of its pages.
    const uint64_t count = std::get<uint64_t>(pages);
    if (std::any_of(job.groups.begin(), job.groups.end(),
                    [&](const auto& group) { return group.last >= count; })) {
        job.end = SplitJob::End::SourceChanged;
        return;
    }
    {
        std::lock_guard lock(job.phase);
        // Cancelled during the parse: the window has been given back
        // already, and nothing is written.
        if (job.cancelled()) {
            job.end = SplitJob::End::Cancelled;
            return;
        }
        job.writing = true;
    }
    const CancelCheck cancelled = [&job] { return job.cancelled(); };
    const uint64_t total = job.groups.size();
    for (uint64_t next = 0;; ++next) {
        pause_for_tests(SplitPoint::BeforePart, next);
        if (cancelled()) {
            job.end = SplitJob::End::Cancelled;
            return;
        }
        if (next == total)
            return;
        PartResult result =
            write_group(cache, job.source_path, job.output_dir, job.groups[next], cancelled);
        if (auto* error = std::get_if<PartError>(&result)) {
            job.end = end_for(*error);
            return;
        }
        job.written.push_back(std::move(std::get<WrittenPart>(result)));
        job.parts_done = next + 1;
    }
}

// The worker has ended: the window shows the outcome, unless it has gone or
// was given back already.
void split_ended(SplitJob& job) {
    job.over = true;
    if (job.window_given_back)
        return;
    job.leave_window();
    GObjectPtr<GtkWindow> window = job.window.get();
    // A closed window takes its widgets with it: end without a word and
    // leave the files written so far.
    if (!window || job.ctx->closed)
        return;
    // "Cancel" after the last part still counts: the job ends cancelled.
    if (job.end == SplitJob::End::Cancelled || job.cancelled())
        end_with_alert(job, window.get(), tr("Cancelled"));
    else if (job.end == SplitJob::End::SaveFailed)
        end_with_alert(job, window.get(), tr("Could not save the file."));
    else if (job.end == SplitJob::End::SourceChanged)
        end_source_changed(job, window.get());
    else
        finish_split(job, window.get());
}

// On the frames of the window while the job runs: the bar shows the parts
// written (none while the source is parsed). Drawing follows the frames (as
// the pacer allows), not the parts, so however fast the parts come the
// window draws at its own pace, and the worker never waits for it. The bar
// does not pulse during the parse: a pulsing bar animates on every frame,
// which where frames are drawn in software takes the cores from the job.
gboolean progress_tick_cb(GtkWidget*, GdkFrameClock*, gpointer data) {
    const std::shared_ptr<SplitJob> job = static_cast<std::weak_ptr<SplitJob>*>(data)->lock();
    if (!job || job->over || job->ctx->split_job != job.get())
        return G_SOURCE_REMOVE;
    guarded([&] {
        if (!job->writing || !job->pacer.may_show())
            return;
        const uint64_t done = job->parts_done;
        if (done != job->shown) {
            job->shown = done;
            set_progress(job->ctx, done, job->groups.size());
            job->pacer.shown();
        }
    });
    return G_SOURCE_CONTINUE;
}

void start_job(std::shared_ptr<SplitJob> job) {
    GtkWidget* bar = GTK_WIDGET(job->ctx->widgets.progress_bar);
    gtk_widget_add_tick_callback(
        bar, progress_tick_cb, new std::weak_ptr<SplitJob>(job),
        [](gpointer data) { delete static_cast<std::weak_ptr<SplitJob>*>(data); });
    // The application stays held while the worker runs, and the process
    // waits for it before it exits. The worker borrows the job: the
    // completion owns it, so that the job and the window state it holds go
    // on the main loop, never on the worker.
    SplitJob* raw = job.get();
    run_in_background_yielding(
        raw->app.get(), job_niceness,
        [raw] {
            try {
                run_split(*raw);
            } catch (...) {
                // Out of memory, most likely: the part was not written.
                raw->end = SplitJob::End::SaveFailed;
            }
        },
        [job = std::move(job)]() mutable {
            const std::shared_ptr<SplitJob> ended = std::move(job);
            guarded([&] { split_ended(*ended); });
            // The outcome is shown first; a parse let go here is freed by
            // another worker.
            ended->source = nullptr;
        });
}

void ask_for_folder(const Context& ctx) {
    show_file_dialog(
        ctx,
        [ctx](compat::FileChosen done) {
            compat::select_folder(GTK_WINDOW(ctx->window), nullptr, std::move(done));
        },
        [ctx](GFile* folder) { split_folder_chosen(ctx, folder); });
}

} // namespace

void start_split(const Context& ctx) {
    // One job per window: a second start would share the progress widgets
    // and the window's place for its job with the first.
    if (ctx->job_running || ctx->closed)
        return;
    // The split uses what the controls show, typed text not yet entered too.
    commit_pending_input(ctx);
    const AppState& state = ctx->state;
    PlanResult result = compute_plan(plan_input(state));
    auto* plan = std::get_if<SplitPlan>(&result);
    if (!plan || !state.document_path)
        return;
    std::string folder = output_folder_path(ctx->settings.get());
    if (folder.empty()) {
        ask_for_folder(ctx);
        return;
    }

    const uint64_t total = plan->size();
    auto job =
        std::make_shared<SplitJob>(ctx, std::move(*plan), *state.document_path, std::move(folder));
    // The pages the grid shows are those of the file as it was opened: the
    // document's parse takes only that file.
    job->source = document_parse(ctx);
    if (!job->source)
        job->source = std::make_shared<SharedParse>(state);
    ctx->job_running = true;
    // The grid is out of sight until the job ends, and drawing it would take
    // CPU time the job needs.
    pause_thumbnails(ctx);
    show_page(ctx, page::processing);
    set_progress(ctx, 0, total);
    start_job(std::move(job));
}

void split_folder_chosen(const Context& ctx, GFile* folder) {
    // Without a local path "output-dir" stays empty, and starting again
    // would only ask once more.
    if (ctx->closed || !local_path(folder))
        return;
    output_folder_chosen(ctx, folder);
    start_split(ctx);
}

void cancel_split(const Context& ctx) {
    SplitJob* job = ctx->split_job;
    if (!job)
        return;
    // A part being written is given up within milliseconds, and the worker's
    // end shows the outcome. The parse cannot be interrupted: while it runs
    // the window is given back now, and the parse finishes alone.
    bool parsing = false;
    {
        std::lock_guard lock(job->phase);
        g_cancellable_cancel(job->cancellable.get());
        parsing = !job->writing;
        job->window_given_back = parsing;
    }
    if (!parsing)
        return;
    job->leave_window();
    if (GObjectPtr<GtkWindow> window = job->window.get())
        end_with_alert(*job, window.get(), tr("Cancelled"));
}

void stop_split(const Context& ctx) {
    if (SplitJob* job = ctx->split_job)
        g_cancellable_cancel(job->cancellable.get());
}

void set_split_pause_for_testing(std::function<void(SplitPoint, uint64_t)> pause) {
    split_pause() = std::move(pause);
}

void reveal_output_folder(const Context& ctx) {
    const std::string folder = output_folder_path(ctx->settings.get());
    if (!folder.empty())
        open_folder(folder.c_str());
}

void open_folder(const char* path) {
    CharPtr uri(g_filename_to_uri(path, nullptr, nullptr));
    if (!uri || !*uri.get())
        return;
    compat::launch_uri(nullptr, uri.get());
}

} // namespace vellix::ui

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "job.hh"

#include "config.h"
#include "i18n.hh"
#include "part-writer.hh"
#include "paths.hh"
#include "settings.hh"
#include "background.hh"
#include "compat.hh"
#include "intake.hh"
#include "thumbnails.hh"
#include "workbench.hh"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vellix::ui {

namespace {

constexpr const char* notification_id = "split-done";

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

// Keeps the drawing of the progress to about a twentieth of a job's time,
// so that stepping and drawing together cost the job at most a tenth. Every
// step changes the progress, which asks for a frame, and a frame is drawn
// before the next step whenever one is due. Where drawing a frame takes
// longer than a file takes to write (software rendering needs tens of
// milliseconds for this window, a file often less than one) the job would
// write one file per frame. So after a frame that took t to draw the
// progress is left alone for nineteen times t, half a second at most: on a
// quick display every few frames show it, on a slow one twice a second.
// Frames asked for by anything else are drawn as usual.
class ProgressPacer {
  public:
    explicit ProgressPacer(GtkWindow* window) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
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

    // Whether a progress change now may ask for a frame. A change already
    // waiting for its frame is enough: the steps before that frame need not
    // change the text again. A window that is not on screen paints nothing.
    bool may_show(GtkWidget* window) const {
        if (!gtk_widget_get_mapped(window))
            return true;
        if (awaiting_paint_)
            return false;
        const gint64 pause = std::min(19 * frame_us_, longest_pause_us);
        return g_get_monotonic_time() - painted_at_ >= pause;
    }
    void shown() { awaiting_paint_ = bool(clock_); }

  private:
    // The bar moves at least this often, however slow the frames.
    static constexpr gint64 longest_pause_us = 500000;

    static void begin_cb(ProgressPacer* self) {
        self->began_at_ = g_get_monotonic_time();
        self->painting_ = false;
    }
    // Frames that only run animations have no paint phase; they say
    // nothing about the cost of drawing.
    static void paint_cb(ProgressPacer* self) { self->painting_ = true; }
    static void end_cb(ProgressPacer* self) {
        if (!self->painting_)
            return;
        self->painted_at_ = g_get_monotonic_time();
        self->frame_us_ = self->painted_at_ - self->began_at_;
        self->awaiting_paint_ = false;
    }

    GObjectPtr<GdkFrameClock> clock_;
    gulong handlers_[3] = {};
    bool painting_ = false;
    bool awaiting_paint_ = false;
    gint64 began_at_ = 0, painted_at_ = 0, frame_us_ = 0;
};

} // namespace

// One running split. Owned by the idle source that steps it; everything that
// may change while it runs (plan, source, folder) is copied at the start.
struct SplitJob {
    SplitJob(const Context& context, SplitPlan plan, std::string source, std::string folder)
        : ctx(context), window(context->window), pacer(GTK_WINDOW(context->window)),
          app(G_APPLICATION(gtk_window_get_application(GTK_WINDOW(context->window))), Own::Ref),
          groups(std::move(plan)), source_path(std::move(source)), output_dir(std::move(folder)) {
        ctx->split_job = this;
    }
    ~SplitJob() {
        leave_window();
        // Letting a large parse go frees millions of objects: a worker does
        // it, so the window does not stall.
        if (source)
            run_in_background(app.get(), [cache = std::shared_ptr<SourceCache>(
                                              std::move(source))]() mutable { cache.reset(); });
    }
    SplitJob(const SplitJob&) = delete;
    SplitJob& operator=(const SplitJob&) = delete;

    // The window is done with this job: it may start another.
    void leave_window() {
        if (pulse)
            g_source_remove(std::exchange(pulse, 0));
        if (ctx->split_job != this)
            return;
        ctx->split_job = nullptr;
        ctx->job_running = false;
        resume_thumbnails(ctx);
    }

    Context ctx;
    WeakWindow window;
    ProgressPacer pacer;
    GObjectPtr<GApplication> app;
    const SplitPlan groups;
    const std::string source_path;
    const std::string output_dir;
    uint64_t next_index = 0;
    std::vector<WrittenPart> written;
    // The parsed source, kept between steps while the file stays unchanged.
    std::unique_ptr<SourceCache> source = std::make_unique<SourceCache>();
    // While the source is parsed: the timer that moves the bar.
    guint pulse = 0;
};

namespace {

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

// The source is no longer the file the window opened, so its pages may not
// be those the grid shows: the job ends with the load alert, and the window
// opens the file anew, showing what a split would now write.
void end_source_changed(SplitJob& job, GtkWindow* window) {
    job.leave_window();
    end_with_alert(job, window, tr("Could not read the PDF (it may be encrypted or damaged)."));
    reload_document(job.ctx);
}

bool source_changed(const PartError& error) {
    return error.kind == PartErrorKind::SourceChanged;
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

// One step of the job: writes the next file, or ends the job. Returns whether
// the job goes on.
bool split_step(SplitJob& job) {
    GObjectPtr<GtkWindow> window = job.window.get();
    // A closed window takes its widgets with it: stop without a word and
    // leave the files written so far.
    if (!window || job.ctx->closed)
        return false;
    if (job.ctx->cancel_requested) {
        end_with_alert(job, window.get(), tr("Cancelled"));
        return false;
    }
    const uint64_t total = job.groups.size();
    if (job.next_index >= total) {
        finish_split(job, window.get());
        return false;
    }
    PartResult result =
        write_group(*job.source, job.source_path, job.output_dir, job.groups[job.next_index]);
    auto* part = std::get_if<WrittenPart>(&result);
    if (!part) {
        if (source_changed(std::get<PartError>(result)))
            end_source_changed(job, window.get());
        else
            end_with_alert(job, window.get(), tr("Could not save the file."));
        return false;
    }
    job.written.push_back(std::move(*part));
    ++job.next_index;
    if (job.pacer.may_show(GTK_WIDGET(window.get()))) {
        set_progress(job.ctx, job.next_index, total);
        job.pacer.shown();
    }
    return true;
}

gboolean split_step_cb(gpointer data) {
    bool go_on = false;
    guarded([&] { go_on = split_step(*static_cast<SplitJob*>(data)); });
    return go_on ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void delete_job(gpointer data) {
    delete static_cast<SplitJob*>(data);
}

// While the source is parsed the bar moves to and fro, so the page never
// looks stuck.
gboolean pulse_cb(gpointer data) {
    auto* job = static_cast<SplitJob*>(data);
    GObjectPtr<GtkWindow> window = job->window.get();
    if (!window || job->ctx->closed) {
        job->pulse = 0;
        return G_SOURCE_REMOVE;
    }
    gtk_progress_bar_pulse(job->ctx->widgets.progress_bar);
    return G_SOURCE_CONTINUE;
}

void job_pulses(SplitJob& job) {
    gtk_progress_bar_set_pulse_step(job.ctx->widgets.progress_bar, 0.1);
    job.pulse = g_timeout_add(100, pulse_cb, &job);
}

// The parse has ended: the steps begin, unless the window gave the job up
// meanwhile ("Cancel", a closed window), in which case it only goes, or the
// source is not the document the window shows. Other failures are left to
// the first step, which reads the source again and reports them.
void source_parsed(std::unique_ptr<SplitJob> job, const std::variant<uint64_t, PartError>& pages) {
    if (job->pulse)
        g_source_remove(std::exchange(job->pulse, 0));
    if (job->ctx->split_job != job.get() || job->ctx->closed)
        return;
    const auto* error = std::get_if<PartError>(&pages);
    const auto* count = std::get_if<uint64_t>(&pages);
    const bool beyond = count && std::any_of(job->groups.begin(), job->groups.end(),
                                             [&](const auto& g) { return g.last >= *count; });
    if ((error && source_changed(*error)) || beyond) {
        if (GObjectPtr<GtkWindow> window = job->window.get())
            end_source_changed(*job, window.get());
        return;
    }
    set_progress(job->ctx, 0, job->groups.size());
    // Below redraw and input, so the progress is painted and "Cancel" is
    // delivered between two files.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, split_step_cb, job.release(), delete_job);
}

// Parsing a large source takes from a tenth of a second to seconds; done on
// a worker before the first step, it leaves the window drawing and taking
// "Cancel" meanwhile. The cache is the job's alone and nothing else touches
// it until the steps begin.
void parse_source(std::unique_ptr<SplitJob> job) {
    SplitJob* raw = job.release();
    SourceCache* cache = raw->source.get();
    std::string path = raw->source_path;
    auto pages = std::make_shared<std::variant<uint64_t, PartError>>();
    job_pulses(*raw);
    run_in_background(
        raw->app.get(), [cache, path, pages] { *pages = source_page_count(*cache, path); },
        [raw, pages] { guarded([&] { source_parsed(std::unique_ptr<SplitJob>(raw), *pages); }); });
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
    // and the cancel flag with the first.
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
        std::make_unique<SplitJob>(ctx, std::move(*plan), *state.document_path, std::move(folder));
    // The pages the grid shows are those of the file as it was opened.
    if (state.document_stamp)
        job->source = std::make_unique<SourceCache>(*state.document_path, *state.document_stamp,
                                                   state.document_password);
    ctx->cancel_requested = false;
    ctx->job_running = true;
    // The grid is out of sight until the job ends, and drawing it would take
    // most of the idle time the job needs.
    pause_thumbnails(ctx);
    show_page(ctx, page::processing);
    set_progress(ctx, 0, total);
    // Nothing is written before the first step.
    parse_source(std::move(job));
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
    ctx->cancel_requested = true;
    // While the source is parsed no step runs to see the flag: the job ends
    // now and its parse finishes alone.
    SplitJob* job = ctx->split_job;
    if (!job || !job->pulse)
        return;
    job->leave_window();
    if (GObjectPtr<GtkWindow> window = job->window.get())
        end_with_alert(*job, window.get(), tr("Cancelled"));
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

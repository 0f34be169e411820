// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "extra-modes.hh"

#include "bookmarks.hh"
#include "document-parse.hh"
#include "i18n.hh"
#include "logger.hh"
#include "part-size.hh"
#include "background.hh"
#include "workbench.hh"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace vellix::ui {

// Per-window state of the two extra modes, created on first use by mode_work and shared by the
// outline reading, the size measuring and the split through document_parse.
struct ModeWork {
    // Parse of the loaded document, set by read_document_outline and nulled by stop_mode_work.
    // Worker completions compare this pointer to tell whether their document is still the current
    // one.
    std::shared_ptr<SharedParse> parse;
    // Bumped by every change that makes a running measuring pointless; the
    // worker stops at its next trial write.
    std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
    uint64_t measuring_limit = 0; // 0: nothing measuring
    // Progress of the current measuring, copied in by progress_cb. total starts as the page count,
    // and prepare_size_plan shows both as "{done} of {total} pages".
    uint64_t planned = 0;
    uint64_t total = 0;
};

namespace {

// Translators: the levels of a document's bookmarks a split can start
// parts at: the top level, the one below it and the one below that.
const char* const level_labels[] = {N_("Chapters"), N_("Sections"), N_("Subsections")};

// Creates the work on first use, so callers always get one. stop_mode_work and document_parse test
// for null instead, so they never create it.
ModeWork& mode_work(const Context& ctx) {
    if (!ctx->mode_work)
        ctx->mode_work = std::make_shared<ModeWork>();
    return *ctx->mode_work;
}

GtkWidget* heading(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    gtk_widget_add_css_class(label, "heading");
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    return label;
}

// Switching buttons in the group also emits "toggled" on the button going inactive; only the newly
// active one sets the level. The level is the button index plus one, so the second button gives
// level 2.
void level_toggled_cb(GtkToggleButton* button, gpointer data) {
    guarded([&] {
        const Context& ctx = bound_context(data);
        if (!gtk_toggle_button_get_active(button))
            return;
        const auto& buttons = ctx->widgets.level_buttons;
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == button)
                ctx->state.bookmark_level = static_cast<uint8_t>(i + 1);
        refresh_workbench(ctx);
    });
}

// Stores the raw text only; prepare_size_plan parses it on the refresh this triggers.
void size_changed_cb(GtkEditable* entry, gpointer data) {
    guarded([&] {
        const Context& ctx = bound_context(data);
        ctx->state.size_text = gtk_editable_get_text(entry);
        refresh_workbench(ctx);
    });
}

// Bumping the generation makes every copy taken by a running worker stale. Its progress callback
// then stops it, and its queued progress and completion are ignored. A zero limit lets
// prepare_size_plan start the same limit again later.
void cancel_measuring(ModeWork& work) {
    ++*work.generation;
    work.measuring_limit = 0;
}

// Carries a measuring's progress to the main loop.
struct Progress {
    // Each report is heap-allocated for one idle callback and freed by delete_progress. The weak
    // pointer keeps a closed window from being held alive.
    std::weak_ptr<WindowContext> ctx;
    uint64_t generation;
    uint64_t planned;
    uint64_t total;
};

// Runs once per report. Reports from a cancelled measuring, or for a window that is gone, are
// dropped by comparing generations. The workbench is redrawn only while the size mode is shown.
gboolean progress_cb(gpointer data) {
    auto* progress = static_cast<Progress*>(data);
    guarded([&] {
        Context ctx = progress->ctx.lock();
        if (!ctx || !ctx->mode_work || *ctx->mode_work->generation != progress->generation)
            return;
        ctx->mode_work->planned = progress->planned;
        ctx->mode_work->total = progress->total;
        if (ctx->state.mode == SplitMode::BySize)
            refresh_workbench(ctx);
    });
    return G_SOURCE_REMOVE;
}

void delete_progress(gpointer data) {
    delete static_cast<Progress*>(data);
}

// Any earlier measuring is cancelled first. Without a parse or a document nothing starts and
// measuring_limit stays 0. The worker gets copies of the path, the parse and the generation token,
// and never touches the ModeWork.
void start_measuring(const Context& ctx, uint64_t limit) {
    ModeWork& work = mode_work(ctx);
    cancel_measuring(work);
    if (!work.parse || !ctx->state.document_path)
        return;
    work.measuring_limit = limit;
    work.planned = 0;
    work.total = ctx->state.page_count;
    const uint64_t generation = *work.generation;
    auto token = work.generation;
    auto parse = work.parse;
    const std::string path = *ctx->state.document_path;
    auto result = std::make_shared<SizePlanResult>(SizeCancelled{});
    std::weak_ptr<WindowContext> weak = ctx;
    GApplication* app = G_APPLICATION(gtk_window_get_application(GTK_WINDOW(ctx->window)));
    run_in_background(
        app,
        [=] {
            // The parse lock serialises this measuring with the outline reading and the split,
            // which share the same cache.
            std::lock_guard<std::mutex> hold(parse->lock);
            // UINT64_MAX matches no real count, so the first report is always posted. Later
            // reports post only when the planned page count has changed, which keeps idle
            // callbacks few.
            uint64_t shown = UINT64_MAX;
            *result = plan_by_size(parse->cache(), path, limit, [&](uint64_t planned, uint64_t total) {
                if (*token != generation)
                    return false;
                if (planned != shown) {
                    shown = planned;
                    g_idle_add_full(G_PRIORITY_DEFAULT, progress_cb,
                                    new Progress{weak, generation, planned, total}, delete_progress);
                }
                return true;
            });
        },
        [=] {
            guarded([&] {
                Context ctx = weak.lock();
                // A completion for a closed window or a superseded measuring changes nothing.
                // Otherwise the measuring is marked over, a plan is published, and an error is
                // only logged. The refresh then lets prepare_size_plan decide again.
                if (!ctx || !ctx->mode_work || *token != generation)
                    return;
                ctx->mode_work->measuring_limit = 0;
                if (auto* plan = std::get_if<SizePlan>(result.get()))
                    ctx->state.size_plan = std::make_shared<const SizePlan>(std::move(*plan));
                else if (auto* error = std::get_if<PartError>(result.get()))
                    log_message(LogLevel::Info, "cannot measure parts: " + error->detail);
                refresh_workbench(ctx);
            });
        });
}

} // namespace

// The first button starts active and the others join its group, so exactly one is active. Each
// label is taken by the same index as its button.
GtkWidget* build_bookmarks_box(const Context& ctx) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* title = heading(tr("Start a part at each"));
    gtk_box_append(GTK_BOX(box), title);
    GtkWidget* levels = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(levels, "linked");
    auto& buttons = ctx->widgets.level_buttons;
    for (size_t i = 0; i < buttons.size(); ++i) {
        GtkWidget* button = gtk_toggle_button_new_with_label(tr(level_labels[i]));
        if (i == 0)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
        else
            gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(button), buttons[0]);
        buttons[i] = GTK_TOGGLE_BUTTON(button);
        gtk_box_append(GTK_BOX(levels), button);
    }
    // Names the button row by the heading, so assistive tools announce the row with it.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(levels), GTK_ACCESSIBLE_RELATION_LABELLED_BY, title, nullptr,
                                   -1);
    gtk_box_append(GTK_BOX(box), levels);
    ctx->widgets.bookmarks_box = box;
    return box;
}

GtkWidget* build_size_box(const Context& ctx) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_append(GTK_BOX(box), heading(tr("Largest part (MB)")));
    GtkWidget* entry = gtk_entry_new();
    // Translators: placeholder of the size entry; use the decimal sign of
    // the language (a comma is understood as well as a point).
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), tr("e.g. 9.5"));
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_NUMBER);
    gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL, tr("Largest part (MB)"),
                                   -1);
    // The handle is read by connect_extra_mode_signals and sync_extra_mode_controls, so this must
    // run before them.
    ctx->widgets.size_entry = GTK_ENTRY(entry);
    gtk_box_append(GTK_BOX(box), entry);
    GtkWidget* hint = gtk_label_new(tr("Each part holds as many pages as fit; a larger page gets a part of its own."));
    gtk_widget_add_css_class(hint, "dim-label");
    gtk_label_set_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_box_append(GTK_BOX(box), hint);
    ctx->widgets.size_box = box;
    return box;
}

// Needs both build functions to have filled the handles first.
void connect_extra_mode_signals(const Context& ctx) {
    for (GtkToggleButton* button : ctx->widgets.level_buttons)
        connect_context(button, "toggled", G_CALLBACK(level_toggled_cb), ctx);
    connect_context(ctx->widgets.size_entry, "changed", G_CALLBACK(size_changed_cb), ctx);
}

// The old document's work is stopped before anything else, so a late measuring or reading cannot
// land on the new one. Clearing bookmarks and plan, then syncing, makes the card say it is
// reading.
void read_document_outline(const Context& ctx) {
    stop_mode_work(ctx);
    ModeWork& work = mode_work(ctx);
    ctx->state.bookmarks = nullptr;
    ctx->state.size_plan = nullptr;
    sync_extra_mode_controls(ctx);
    if (!ctx->state.document_path)
        return;
    auto parse = std::make_shared<SharedParse>(ctx->state);
    // Published before the worker starts; the completion identifies its own reading by this
    // pointer.
    work.parse = parse;
    const std::string path = *ctx->state.document_path;
    auto result = std::make_shared<BookmarksResult>();
    std::weak_ptr<WindowContext> weak = ctx;
    GApplication* app = G_APPLICATION(gtk_window_get_application(GTK_WINDOW(ctx->window)));
    run_in_background(
        app,
        [=] {
            std::lock_guard<std::mutex> hold(parse->lock);
            *result = read_bookmarks(parse->cache(), path);
        },
        [=] {
            guarded([&] {
                Context ctx = weak.lock();
                // Another document (or none) since: its own reading decides.
                if (!ctx || !ctx->mode_work || ctx->mode_work->parse != parse)
                    return;
                // A failed read still yields an empty list. Bookmarks then become non-null, and
                // the card says "no bookmarks" instead of reading forever.
                auto* read = std::get_if<std::vector<Bookmark>>(result.get());
                ctx->state.bookmarks = std::make_shared<const std::vector<Bookmark>>(
                    read ? std::move(*read) : std::vector<Bookmark>());
                // Finish the state before the widgets: a level button runs
                // its handler at once.
                const auto levels = bookmark_levels(*ctx->state.bookmarks, ctx->state.page_count);
                // A level the document does not offer is replaced by the first offered one. For
                // example, with levels {2, 3} and level 1 chosen, the level becomes 2.
                if (!levels.empty() &&
                    std::find(levels.begin(), levels.end(), ctx->state.bookmark_level) == levels.end())
                    ctx->state.bookmark_level = levels.front();
                sync_extra_mode_controls(ctx);
                refresh_workbench(ctx);
            });
        });
}

std::shared_ptr<SharedParse> document_parse(const Context& ctx) {
    return ctx->mode_work ? ctx->mode_work->parse : nullptr;
}

// Touches nothing when no work was ever created. A reading still running finds the parse changed
// and drops its result.
void stop_mode_work(const Context& ctx) {
    if (!ctx->mode_work)
        return;
    cancel_measuring(*ctx->mode_work);
    ctx->mode_work->parse = nullptr;
}

void sync_extra_mode_controls(const Context& ctx) {
    const AppState& state = ctx->state;
    auto& w = ctx->widgets;
    const std::vector<uint8_t> levels =
        state.bookmarks ? bookmark_levels(*state.bookmarks, state.page_count) : std::vector<uint8_t>();
    const uint8_t level = state.bookmark_level;
    for (size_t i = 0; i < w.level_buttons.size(); ++i) {
        // A button is visible only when its level, index plus one, is offered. Without bookmarks
        // no button is visible.
        const bool offered = std::find(levels.begin(), levels.end(), i + 1) != levels.end();
        gtk_widget_set_visible(GTK_WIDGET(w.level_buttons[i]), offered);
    }
    // Levels outside the button range activate none.
    if (level >= 1 && level <= w.level_buttons.size())
        gtk_toggle_button_set_active(w.level_buttons[level - 1], TRUE);

    GtkWidget* card = GTK_WIDGET(w.mode_cards[static_cast<size_t>(SplitMode::ByBookmarks)]);
    const char* reason = nullptr;
    // "Reading" is shown only while a document is loaded but its outline is not. With no document,
    // the empty level list gives "no bookmarks".
    if (!state.bookmarks && state.document_path)
        reason = tr("Reading the bookmarks…");
    else if (levels.empty())
        reason = tr("This PDF has no bookmarks.");
    // The grid cell goes insensitive with the card: the grid's own keyboard
    // navigation stops at an insensitive card in a sensitive cell, so Tab
    // could not pass it.
    gtk_widget_set_sensitive(card, reason == nullptr);
    gtk_widget_set_sensitive(gtk_widget_get_parent(card), reason == nullptr);
    gtk_widget_set_tooltip_text(card, reason);
    if (reason)
        gtk_accessible_update_property(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, reason, -1);
    else
        gtk_accessible_reset_property(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);

    const std::string size_text = state.size_text;
    // Setting the text emits "changed", which runs size_changed_cb and another refresh. Equal text
    // is therefore left alone.
    if (size_text != gtk_editable_get_text(GTK_EDITABLE(w.size_entry)))
        gtk_editable_set_text(GTK_EDITABLE(w.size_entry), size_text.c_str());
}

std::string prepare_size_plan(const Context& ctx) {
    ModeWork& work = mode_work(ctx);
    const AppState& state = ctx->state;
    // A limit exists only in the size mode with text that parse_size_mb accepts. Otherwise, or
    // when the stored plan was made for this limit, a running measuring is cancelled and no
    // progress text is returned.
    const auto limit = state.mode == SplitMode::BySize ? parse_size_mb(state.size_text) : std::nullopt;
    if (!limit || (state.size_plan && state.size_plan->limit == *limit)) {
        if (work.measuring_limit)
            cancel_measuring(work);
        return {};
    }
    // A measuring already running for this limit goes on. For example, after a change to a new
    // limit the first call starts one, and later calls only report its progress.
    if (work.measuring_limit != *limit)
        start_measuring(ctx, *limit);
    // Translators: shown while the parts are measured; {done} pages of
    // {total} are in parts so far.
    return tr_format("{done} of {total} pages", {{"done", std::to_string(work.planned)},
                                                {"total", std::to_string(work.total)}});
}

void mark_size_entry(const Context& ctx, const std::string& message) {
    auto* entry = GTK_ACCESSIBLE(ctx->widgets.size_entry);
    // An empty message clears both the invalid state and the error style.
    const bool invalid = !message.empty();
    gtk_accessible_update_state(entry, GTK_ACCESSIBLE_STATE_INVALID,
                                invalid ? GTK_ACCESSIBLE_INVALID_TRUE : GTK_ACCESSIBLE_INVALID_FALSE, -1);
    if (invalid) {
        gtk_widget_add_css_class(GTK_WIDGET(entry), "error");
        gtk_accessible_update_property(entry, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, message.c_str(), -1);
    } else {
        gtk_widget_remove_css_class(GTK_WIDGET(entry), "error");
        gtk_accessible_reset_property(entry, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
    }
}

std::string megabytes_text(uint64_t bytes) {
    char number[32];
    // Decimal megabytes: 9,500,000 bytes give "9.5".
    std::snprintf(number, sizeof number, "%.1f", static_cast<double>(bytes) / 1e6);
    // Translators: a size in megabytes; {size} is a decimal number.
    return tr_format("{size} MB", {{"size", number}});
}

} // namespace vellix::ui

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "plan-feedback.hh"

#include "i18n.hh"

#include <string>
#include <utility>

namespace vellix::ui {

namespace {

// How long the plan must stay as it is before a screen reader is told of
// it: longer than the pause between two keystrokes of someone typing.
constexpr guint tell_delay_ms = 700;

// Marks the ranges entry invalid, with the error as its description, while
// its text makes the error; clears both otherwise.
void mark_ranges_entry(const Context& ctx, const std::string* error) {
    auto* entry = GTK_ACCESSIBLE(ctx->widgets.ranges_entry);
    const bool invalid = error && ctx->state.mode == SplitMode::ByRanges;
    gtk_accessible_update_state(entry, GTK_ACCESSIBLE_STATE_INVALID,
                                invalid ? GTK_ACCESSIBLE_INVALID_TRUE : GTK_ACCESSIBLE_INVALID_FALSE, -1);
    if (invalid) {
        gtk_widget_add_css_class(GTK_WIDGET(entry), "error");
        gtk_accessible_update_property(entry, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, error->c_str(), -1);
    } else {
        gtk_widget_remove_css_class(GTK_WIDGET(entry), "error");
        gtk_accessible_reset_property(entry, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
    }
}

// Tells a screen reader what a sighted user sees change: an error that
// appears, or a new number of files.
void tell_changes(const Context& ctx, GtkWidget* window) {
    PlanFeedback& feedback = ctx->plan_feedback;
    const ShownPlan& now = feedback.shown;
    const ShownPlan& told = feedback.told;
    std::string message;
    if (!now.error.empty() && now.error != told.error)
        message = now.error;
    else if (now.files && now.files != told.files)
        message = tr_format("{n} files", {{"n", std::to_string(*now.files)}});
    feedback.told = now;
    if (!message.empty())
        compat::announce(window, message.c_str());
}

// What waits for the pause; the window may be gone by then.
struct TellLater {
    Context ctx;
    GWeakRef window;
};

gboolean tell_later_cb(gpointer data) {
    auto* later = static_cast<TellLater*>(data);
    later->ctx->plan_feedback.source = 0;
    GObjectPtr<GtkWidget> window(static_cast<GtkWidget*>(g_weak_ref_get(&later->window)));
    if (window && !later->ctx->closed)
        guarded([&] { tell_changes(later->ctx, window.get()); });
    return G_SOURCE_REMOVE;
}

void delete_tell_later(gpointer data) {
    auto* later = static_cast<TellLater*>(data);
    g_weak_ref_clear(&later->window);
    delete later;
}

void note_shown_plan(const Context& ctx, std::optional<size_t> files, const std::string& error) {
    PlanFeedback& feedback = ctx->plan_feedback;
    feedback.shown = {true, ctx->state.document_path, ctx->state.page_count, files, error};
    // Each change starts the wait again.
    if (feedback.source)
        g_source_remove(std::exchange(feedback.source, 0));
    const ShownPlan& told = feedback.told;
    if (!told.shown || told.document_path != feedback.shown.document_path ||
        told.page_count != feedback.shown.page_count) {
        // A new document: its first plan is not told, later ones are
        // compared with it.
        feedback.told = feedback.shown;
        return;
    }
    auto* later = new TellLater{ctx, {}};
    g_weak_ref_init(&later->window, ctx->window);
    feedback.source = g_timeout_add_full(G_PRIORITY_DEFAULT, tell_delay_ms, tell_later_cb, later, delete_tell_later);
}

} // namespace

void report_plan(const Context& ctx, std::optional<size_t> files, const std::string& error) {
    mark_ranges_entry(ctx, error.empty() ? nullptr : &error);
    note_shown_plan(ctx, files, error);
}

} // namespace vellix::ui

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "window-actions.hh"

#include "about.hh"
#include "intake.hh"
#include "job.hh"
#include "page-grid.hh"
#include "preferences.hh"
#include "workbench.hh"

#include <string_view>

namespace vellix::ui {

namespace {

using Handler = void (*)(const Context& ctx, GVariant* parameter);

// Builds the window's "win" action group from a static table of name, optional parameter type and
// handler. install_window_actions makes one GSimpleAction per entry under the name with "win."
// stripped. Each action's activate signal gets a heap-allocated binding holding a copy of ctx and
// the handler; the connection's destroy notify frees it. The group is then inserted on the window,
// recorded in ctx->actions, and, when an application is given, the accelerators are set on it.
struct ActionSpec {
    const char* name; // with the "win." prefix
    const char* parameter_type;
    Handler handler;
};

// The window is reached through ctx, so every handler needs only ctx and the parameter.
GtkWindow* window_of(const Context& ctx) {
    return GTK_WINDOW(ctx->window);
}

// Entries may share a handler: reveal and open_folder both reveal the output folder, and
// remove_file and split_another both reset to empty. Only every_preset ("i", a 32-bit integer) and
// open_path ("s", a string) take a parameter.
const ActionSpec action_table[] = {
    {action::open, nullptr, [](const Context& ctx, GVariant*) { open_file_dialog(ctx); }},
    {action::preferences, nullptr,
     [](const Context& ctx, GVariant*) { show_preferences(window_of(ctx), ctx->settings.get()); }},
    {action::about, nullptr, [](const Context& ctx, GVariant*) { show_about_dialog(window_of(ctx)); }},
    {action::select_all, nullptr, [](const Context& ctx, GVariant*) { set_all_pages(ctx, true); }},
    {action::clear_selection, nullptr, [](const Context& ctx, GVariant*) { set_all_pages(ctx, false); }},
    {action::remove_file, nullptr, [](const Context& ctx, GVariant*) { reset_to_empty(ctx); }},
    {action::choose_folder, nullptr, [](const Context& ctx, GVariant*) { choose_output_folder(ctx); }},
    {action::split, nullptr, [](const Context& ctx, GVariant*) { start_split(ctx); }},
    {action::cancel, nullptr, [](const Context& ctx, GVariant*) { cancel_split(ctx); }},
    {action::reveal, nullptr, [](const Context& ctx, GVariant*) { reveal_output_folder(ctx); }},
    {action::open_folder, nullptr, [](const Context& ctx, GVariant*) { reveal_output_folder(ctx); }},
    {action::split_another, nullptr, [](const Context& ctx, GVariant*) { reset_to_empty(ctx); }},
    {action::every_preset, "i", every_preset},
    {action::open_path, "s", open_path_action},
};

struct Accelerator {
    const char* action_name;
    const char* accel;
};

// "window.close" is GTK's built-in window action, not one from the table. "<Primary>" is the
// platform's main modifier key.
const Accelerator accelerators[] = {
    {action::open, "<Primary>o"},
    {action::split, "<Primary>Return"},
    {action::preferences, "<Primary>comma"},
    {"window.close", "<Primary>w"},
};

// One binding per action, with a copy of ctx so the handler can reach the window's context when it
// fires.
struct ActionBinding {
    Context ctx;
    Handler handler;
};

// The handler runs through guarded, as the application's other signal callbacks do.
void action_activate_cb(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* binding = static_cast<ActionBinding*>(data);
    guarded([&] { binding->handler(binding->ctx, parameter); });
}

// Runs as the connection's destroy notify, so each binding lives exactly as long as its action's
// handler connection.
void delete_binding(gpointer data, GClosure*) {
    delete static_cast<ActionBinding*>(data);
}

} // namespace

void install_window_actions(const Context& ctx, GtkApplication* app) {
    GObjectPtr<GSimpleActionGroup> group(g_simple_action_group_new());
    for (const auto& spec : action_table) {
        // Every table name must start with "win.": skipping its four characters turns "win.open"
        // into "open".
        const char* bare = spec.name + std::string_view("win.").size();
        const GVariantType* type = spec.parameter_type ? G_VARIANT_TYPE(spec.parameter_type) : nullptr;
        // The group takes its own reference in g_action_map_add_action, so the local reference can
        // go at the end of each iteration.
        GObjectPtr<GSimpleAction> simple(g_simple_action_new(bare, type));
        g_signal_connect_data(simple.get(), "activate", G_CALLBACK(action_activate_cb),
                              new ActionBinding{ctx, spec.handler}, delete_binding, GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(group.get()), G_ACTION(simple.get()));
    }
    // The prefix "win" here is what lets the full names such as "win.open" resolve from widgets in
    // the window.
    gtk_widget_insert_action_group(GTK_WIDGET(ctx->window), "win", G_ACTION_GROUP(group.get()));
    // A borrowed pointer: the window holds the group after insertion, and the local reference ends
    // with this function.
    ctx->actions = group.get();
    // Without an application the actions still work but get no keyboard accelerators.
    if (!app)
        return;
    for (const auto& accel : accelerators) {
        // gtk_application_set_accels_for_action expects a NULL-terminated list.
        const char* accels[] = {accel.accel, nullptr};
        gtk_application_set_accels_for_action(app, accel.action_name, accels);
    }
}

} // namespace vellix::ui

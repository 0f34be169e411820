// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The workbench page: page grid, split settings, output preview and folder.
#pragma once

#include "window.hh"

namespace vellix::ui {

// Builds the page and fills the workbench handles of ctx->widgets.
GtkWidget* build_workbench_page(const Context& ctx);

// Connects the mode cards, the ranges entry and the spin button.
void connect_workbench_signals(const Context& ctx);

// Puts the split controls back in line with AppState (mode card, entry text,
// spin value, visible control box). Handlers run, and find nothing to change.
void sync_workbench_controls(const Context& ctx);

// Puts the keyboard focus on the active mode card, where the work on a new
// document starts.
void focus_workbench(const Context& ctx);

// Makes the ranges or every-N controls visible for the current mode.
void update_mode_boxes(const Context& ctx);

// Writes "output-dir" into the label beside "Output:".
void update_output_folder_label(const Context& ctx);

// Makes AppState hold what the controls show: a number typed into the spin
// button reaches it only on Enter or when the button loses focus. Runs the
// refresh when that changes a setting. Call before computing a plan for a
// job.
void commit_pending_input(const Context& ctx);

// What the plan of state depends on; borrows state.
PlanInput plan_input(const AppState& state);

// Recomputes the plan and rewrites the preview, count, summary and button.
void refresh_workbench(const Context& ctx);

// "win.choose-folder" and its completion (null: dismissed).
void choose_output_folder(const Context& ctx);
void output_folder_chosen(const Context& ctx, GFile* folder);

// "win.every-preset" with an "i" parameter.
void every_preset(const Context& ctx, GVariant* parameter);

// A file's local path (bytes), or nothing without one.
std::optional<std::string> local_path(GFile* file);

} // namespace vellix::ui

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The split job and its completion.
#pragma once

#include "window.hh"

#include <cstdint>
#include <functional>

namespace vellix::ui {

// "win.split": starts a job that parses the source and writes every part on
// a worker while the window shows the progress, or first asks for a folder
// when "output-dir" is empty. Does nothing while a
// job of this window runs, without a document or with an invalid plan.
void start_split(const Context& ctx);

// Completion of the folder dialog of start_split (null: dismissed): stores
// a folder with a local path and starts again.
void split_folder_chosen(const Context& ctx, GFile* folder);

// "win.cancel": the running job stops within milliseconds, leaving the parts
// already written and nothing of the part it was writing, and the window
// shows "Cancelled". During the parse the window shows it at once.
void cancel_split(const Context& ctx);

// The window is closing: the running job stops as for "Cancel", without a
// word.
void stop_split(const Context& ctx);

// Where a job's worker calls the pause of tests: once when the source is
// parsed (before a "Cancel" would still give the window back at once), then
// before each part and once after the last.
enum class SplitPoint { Parsed, BeforePart };

// For tests: pause runs on the job's worker at each SplitPoint, with the
// number of parts written so far, so that a test can hold the job there.
// Set it while no job runs; empty (the default) runs straight on.
void set_split_pause_for_testing(std::function<void(SplitPoint, uint64_t)> pause);

// "win.reveal" and "win.open-folder": opens the folder set in "output-dir".
void reveal_output_folder(const Context& ctx);

// Opens a local folder in the file manager; failures are ignored.
void open_folder(const char* path);

} // namespace vellix::ui

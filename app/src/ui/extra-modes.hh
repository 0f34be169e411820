// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The split modes that need more of the document than its page count: by
// bookmarks (its outline, read on a worker when it opens) and up to a size
// (parts measured by writing them, on a worker).
#pragma once

#include "window.hh"

#include <memory>
#include <string>

namespace vellix::ui {

class SharedParse;

// The level chooser and the size entry, filling their handles.
GtkWidget* build_bookmarks_box(const Context& ctx);
GtkWidget* build_size_box(const Context& ctx);

// Connects the level buttons and the size entry.
void connect_extra_mode_signals(const Context& ctx);

// For a document just loaded into the state: forgets what the modes knew of
// the one before and starts reading the outline. The bookmarks card stays
// insensitive until the outline is known.
void read_document_outline(const Context& ctx);

// The parse of the loaded document that the outline reading started, for
// the split to share; null without a document.
std::shared_ptr<SharedParse> document_parse(const Context& ctx);

// Stops the workers' use of the document: their results are dropped.
void stop_mode_work(const Context& ctx);

// Puts the level buttons, the bookmarks card and the size entry in line
// with the state.
void sync_extra_mode_controls(const Context& ctx);

// For the refresh: starts measuring the parts for the typed limit when the
// size mode needs a plan that is not there yet, and cancels a measuring
// that no longer matters. Returns the progress text while it measures.
std::string prepare_size_plan(const Context& ctx);

// Marks the size entry invalid, with the message as its description, or
// clears the mark (message empty).
void mark_size_entry(const Context& ctx, const std::string& message);

// "4.2 MB": bytes in decimal megabytes, one decimal.
std::string megabytes_text(uint64_t bytes);

} // namespace vellix::ui

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Bringing a PDF into the window: file dialog, drop, open-path and the load.
#pragma once

#include "window.hh"

#include <string>

namespace vellix::ui {

// "win.open" and its completion (null: dismissed).
void open_file_dialog(const Context& ctx);
void open_file_chosen(const Context& ctx, GFile* file);

// "win.open-path" with an "s" parameter.
void open_path_action(const Context& ctx, GVariant* parameter);

// Loads the PDF at path (raw bytes, absolute) into the window: state, recent
// files, title, page grid, workbench. The document is opened by renderer
// processes while a worker thread checks that a split can read it and
// counts the pages a split writes; the load completes from the main loop
// once both have answered. A file that either finds protected by a
// password brings up the password dialog and is opened again with what the
// user types, until it opens or the user cancels (the load alert); the
// password stays in memory with the document and goes with it. The grid shows the pages a split writes, with
// the renderers' pictures when they count as many (none otherwise). A file
// that a split cannot read, or without pages, shows the load alert and
// changes nothing. Ignored while a split job of this window runs; a later
// load replaces one still opening.
void load_document(const Context& ctx, const std::string& path);

// Loads the loaded document again, after it changed on disk, without an
// alert of its own: one that no longer opens leaves the window empty.
void reload_document(const Context& ctx);

// True while a load of this window waits for its answers.
bool load_pending(const Context& ctx);

// Abandons a load still waiting for its page count; nothing changes.
void cancel_load(const Context& ctx);

// Adds the file drop target to the "empty" page.
void attach_drop_target(const Context& ctx);

// The application's alert: heading the application's name, message, "Close".
void show_error_alert(GtkWindow* parent, const char* message);

} // namespace vellix::ui

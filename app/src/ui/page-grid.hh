// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The page grid's items and the page selection: toggling one page, a range
// of pages or all of them, by mouse and by keyboard.
//
// The grid is one stop in the keyboard focus chain: Tab leaves it, and
// entering it again returns to the page last in focus. Inside it the arrow
// keys (and Home, End, Page Up, Page Down) move between pages, Space and
// Enter toggle the page in focus, Ctrl+A selects every page, and Shift with
// a click or a movement key sets every page from the last toggled one to
// the target to the state that toggle gave it.
#pragma once

#include "ui/window.hh"

namespace vellix::ui {

// Makes the (empty) grid of ctx->widgets.page_grid work as described above.
// Once per window, after the workbench is built.
void set_up_page_grid(const Context& ctx);

// The grid item of the page at index: a grid cell holding a toggle whose
// child is the picture (returned in picture_out) above the page number. The
// cell is the page's focus stop and bears its accessible name and selected
// state; the toggle inside takes the clicks.
GtkWidget* build_page_item(const Context& ctx, size_t index, GtkWidget** picture_out);

// Removes every item and forgets the page in focus and the last toggle.
void clear_page_grid(const Context& ctx);

// Selects (true) or clears (false) every page.
void set_all_pages(const Context& ctx, bool value);

// Writes the number of selected pages into its label.
void update_selected_count(const Context& ctx);

} // namespace vellix::ui

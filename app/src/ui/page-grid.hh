// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The page grid and the page selection: toggling one page, a range of pages
// or all of them, by mouse and by keyboard.
//
// The grid is a grid view over a list of the pages (see page-cells.hh): it
// makes cells for the pages in and near its view only. It is one stop in
// the keyboard focus chain: Tab leaves it, and entering it again returns to
// the page last in focus. Inside it the arrow keys (and Home, End, Page Up,
// Page Down) move between pages as the grid view moves them, Space and
// Enter toggle the page in focus, Ctrl+A selects every page, and Shift with
// a click or a movement key sets every page from the last toggled one to
// the target to the state that toggle gave it.
#pragma once

#include "window.hh"

#include <optional>

namespace vellix::ui {

// Makes the (empty) grid of ctx->widgets.page_grid work as described above:
// gives it its model and cells. Once per window, after the workbench is
// built.
void set_up_page_grid(const Context& ctx);

// Replaces the grid's pages with count new ones, unselected and without
// pictures, and forgets the page in focus and the last toggle.
void fill_page_grid(const Context& ctx, size_t count);

// The grid's pages, one PageItem each (borrowed: the grid holds them).
GListModel* page_grid_model(const Context& ctx);

// The thumbnail shown for the page at index (borrowed), or null.
GdkPaintable* page_picture(const Context& ctx, size_t index);

// The grid cell of the page at index, the page's focus stop, or null while
// it has none (only the pages in and near the view have cells).
GtkWidget* page_cell(const Context& ctx, size_t index);

// The page whose cell has the keyboard focus, if any.
std::optional<size_t> page_in_focus(const Context& ctx);

// Selects (true) or clears (false) every page.
void set_all_pages(const Context& ctx, bool value);

// Writes the number of selected pages into its label.
void update_selected_count(const Context& ctx);

} // namespace vellix::ui

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The page grid's list model and cells. Every page is a small object in a
// list store (its index, whether it shows as selected, its thumbnail); the
// grid view makes cells only for the pages in and near its view and binds
// them to those objects, so a long document costs the toolkit no more than
// a short one.
//
// A cell is the view's own grid cell (the focus stop, named "Page N" for a
// screen reader, with the page's selected state) holding a flat toggle
// (which takes the clicks) whose child is the picture above the caption.
#pragma once

#include "gobject-ptr.hh"

#include <cstddef>
#include <functional>
#include <gtk/gtk.h>
#include <optional>
#include <utility>

struct VellixPageItem;

namespace vellix::ui {

using PageItem = VellixPageItem;

// Called when the user toggles a page's cell, with the page index and the
// toggle's new state, after the cell shows that state.
using PageToggled = std::function<void(size_t index, bool active)>;

// A new, empty store of page items.
GObjectPtr<GListStore> page_store_new();

// Replaces the store's items with count new ones, pages 0 to count - 1,
// unselected and without a picture, in one change.
void fill_page_store(GListStore* store, size_t count);

// The item at index, or null past the end.
GObjectPtr<PageItem> page_item_at(GListModel* model, size_t index);

// The page's thumbnail (borrowed; null while there is none). Setting it
// takes a reference and shows it at once where the page has a cell.
GdkPaintable* page_item_get_picture(PageItem* item);
void page_item_set_picture(PageItem* item, GdkPaintable* picture);

// Whether the page shows as selected: its toggle, the "selected" style and
// (through page_selection_new) the selected state of its cell. Only the
// look: the selection itself is kept by the caller. Setting it does not
// call the PageToggled callback.
void page_item_show_selected(PageItem* item, bool selected);

// A selection model of the pages in pages (a store of page items) that
// reports each page selected as it shows (page_item_show_selected) and
// takes no selection from the view: the grid view gives the cells their
// selected state from it. After pages change how they show, tell the view
// with gtk_selection_model_selection_changed.
GObjectPtr<GtkSelectionModel> page_selection_new(GListModel* pages);

// A factory for the cells of a grid view whose model holds page items.
// toggled is called on every toggle the user makes (transfer full).
GtkListItemFactory* page_cell_factory_new(PageToggled toggled);

// The page whose cell is widget or holds it, where widget lies in grid.
std::optional<size_t> page_of_widget(GtkWidget* grid, GtkWidget* widget);

// The cell of the page at index, or null while the page has none.
GtkWidget* page_cell(GtkWidget* grid, size_t index);

// The narrowest a cell of grid can be, margins included, or 0 while the
// grid has no cell.
int page_cell_min_width(GtkWidget* grid);

// The pages whose cells the grid shows now, at least in part: [first,
// end). Empty before the grid is laid out.
std::pair<size_t, size_t> pages_in_view(GtkWidget* grid);

} // namespace vellix::ui

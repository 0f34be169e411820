// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "page-cells.hh"

#include "i18n.hh"
#include "protocol.hh"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vellix::ui {
struct Cell;
} // namespace vellix::ui

struct VellixPageItem {
    GObject parent_instance;
    size_t index;
    bool selected;
    GdkPaintable* picture;
    vellix::ui::Cell* cell; // the cell bound to the item, if any
};

struct VellixPageItemClass {
    GObjectClass parent_class;
};

G_DEFINE_FINAL_TYPE(VellixPageItem, vellix_page_item, G_TYPE_OBJECT)

static void vellix_page_item_finalize(GObject* object) {
    g_clear_object(
        &G_TYPE_CHECK_INSTANCE_CAST(object, vellix_page_item_get_type(), VellixPageItem)->picture);
    G_OBJECT_CLASS(vellix_page_item_parent_class)->finalize(object);
}

static void vellix_page_item_class_init(VellixPageItemClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = vellix_page_item_finalize;
}

static void vellix_page_item_init(VellixPageItem*) {}

// The pages as the grid view's selection model: the pages of a store, each
// selected as its item shows. It takes no selection from the view: the
// toggles and the window's flags make it.
struct VellixPageSelection {
    GObject parent_instance;
    GListModel* pages;
    gulong changed_handler;
};

struct VellixPageSelectionClass {
    GObjectClass parent_class;
};

static void vellix_page_selection_list_init(GListModelInterface* iface);
static void vellix_page_selection_selection_init(GtkSelectionModelInterface* iface);

G_DEFINE_FINAL_TYPE_WITH_CODE(VellixPageSelection, vellix_page_selection, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL,
                                                    vellix_page_selection_list_init)
                                  G_IMPLEMENT_INTERFACE(GTK_TYPE_SELECTION_MODEL,
                                                        vellix_page_selection_selection_init))

static VellixPageSelection* as_selection(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, vellix_page_selection_get_type(),
                                      VellixPageSelection);
}

static GType vellix_page_selection_item_type(GListModel*) {
    return vellix_page_item_get_type();
}

static guint vellix_page_selection_n_items(GListModel* model) {
    return g_list_model_get_n_items(as_selection(model)->pages);
}

static gpointer vellix_page_selection_item(GListModel* model, guint position) {
    return g_list_model_get_item(as_selection(model)->pages, position);
}

static void vellix_page_selection_list_init(GListModelInterface* iface) {
    iface->get_item_type = vellix_page_selection_item_type;
    iface->get_n_items = vellix_page_selection_n_items;
    iface->get_item = vellix_page_selection_item;
}

static gboolean vellix_page_selection_is_selected(GtkSelectionModel* model, guint position) {
    auto* item =
        static_cast<VellixPageItem*>(g_list_model_get_item(as_selection(model)->pages, position));
    const bool selected = item && item->selected;
    if (item)
        g_object_unref(item);
    return selected;
}

static void vellix_page_selection_selection_init(GtkSelectionModelInterface* iface) {
    iface->is_selected = vellix_page_selection_is_selected;
}

static void vellix_page_selection_dispose(GObject* object) {
    VellixPageSelection* self = as_selection(object);
    if (self->pages && self->changed_handler)
        g_signal_handler_disconnect(self->pages, self->changed_handler);
    self->changed_handler = 0;
    g_clear_object(&self->pages);
    G_OBJECT_CLASS(vellix_page_selection_parent_class)->dispose(object);
}

static void vellix_page_selection_class_init(VellixPageSelectionClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = vellix_page_selection_dispose;
}

static void vellix_page_selection_init(VellixPageSelection*) {}

namespace vellix::ui {

// The widgets of one cell and the item bound to it. Belongs to the cell's
// toggle (freed with its "toggled" handler); the list item owns the toggle.
struct Cell {
    GtkWidget* toggle;
    GtkWidget* picture;
    GtkWidget* caption;
    const PageToggled* toggled; // the factory's, which outlives its cells
    PageItem* item = nullptr;   // held by the list item while bound
    // True while the toggle is set to show the item, not by the user.
    bool updating = false;
};

namespace {

// As wide as the thumbnails the renderer draws at scale 1.
constexpr int picture_width = renderer::thumbnail_width;
constexpr int picture_height = 160;
constexpr const char* cell_key = "vellix-page-cell";
constexpr const char* toggled_key = "vellix-page-toggled";

PageItem* as_item(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, vellix_page_item_get_type(), PageItem);
}

// The grid's own cell widget: where the focus and the accessible name go.
GtkWidget* cell_widget(const Cell& cell) {
    return gtk_widget_get_parent(cell.toggle);
}

// The toggle, the picture's style and the cell's selected state. The grid
// view sets that state too, from the selection model, which reports the
// same; but some versions set it only once it changes, and leave a new
// cell's undefined until then.
void show_selected(Cell& cell, bool selected) {
    cell.updating = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(cell.toggle), selected);
    cell.updating = false;
    if (selected)
        gtk_widget_add_css_class(cell.picture, "selected");
    else
        gtk_widget_remove_css_class(cell.picture, "selected");
    if (GtkWidget* widget = cell_widget(cell))
        gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_SELECTED, selected,
                                    -1);
}

void cell_toggled_cb(GtkToggleButton* toggle, gpointer data) {
    auto& cell = *static_cast<Cell*>(data);
    if (cell.updating || !cell.item)
        return;
    const bool active = gtk_toggle_button_get_active(toggle);
    cell.item->selected = active;
    show_selected(cell, active);
    try {
        (*cell.toggled)(cell.item->index, active);
    } catch (...) {
        // Nothing crosses into the main loop.
    }
}

void delete_cell(gpointer data, GClosure*) {
    delete static_cast<Cell*>(data);
}

Cell* cell_of_list_item(GtkListItem* list_item) {
    GtkWidget* child = gtk_list_item_get_child(list_item);
    return child ? static_cast<Cell*>(g_object_get_data(G_OBJECT(child), cell_key)) : nullptr;
}

// The cell whose grid cell widget is widget, if it is one.
Cell* cell_of_widget(GtkWidget* widget) {
    GtkWidget* child = widget ? gtk_widget_get_first_child(widget) : nullptr;
    return child ? static_cast<Cell*>(g_object_get_data(G_OBJECT(child), cell_key)) : nullptr;
}

void setup_cb(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer data) {
    GtkWidget* toggle = gtk_toggle_button_new();
    gtk_widget_add_css_class(toggle, "flat");
    // The grid's cell around it is the page's one focus stop and speaks
    // for it.
    gtk_widget_set_focusable(toggle, FALSE);
    gtk_accessible_update_state(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* picture = gtk_picture_new();
    gtk_widget_add_css_class(picture, "page-thumb");
    gtk_widget_set_size_request(picture, picture_width, picture_height);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    GtkWidget* caption = gtk_label_new(nullptr);
    gtk_widget_add_css_class(caption, "caption");
    gtk_box_append(GTK_BOX(box), picture);
    gtk_box_append(GTK_BOX(box), caption);
    gtk_button_set_child(GTK_BUTTON(toggle), box);

    auto* cell = new Cell{toggle, picture, caption, static_cast<const PageToggled*>(data)};
    g_object_set_data(G_OBJECT(toggle), cell_key, cell);
    g_signal_connect_data(toggle, "toggled", G_CALLBACK(cell_toggled_cb), cell, delete_cell,
                          GConnectFlags(0));
    gtk_list_item_set_child(list_item, toggle);
    // The toggle is what a click and the keys act on, not the grid's
    // activation (which a double click would also trigger).
    gtk_list_item_set_activatable(list_item, FALSE);
}

void bind_cb(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer) {
    Cell* cell = cell_of_list_item(list_item);
    PageItem* item = as_item(gtk_list_item_get_item(list_item));
    if (!cell || !item)
        return;
    cell->item = item;
    item->cell = cell;
    const std::string number = std::to_string(item->index + 1);
    gtk_label_set_text(GTK_LABEL(cell->caption), number.c_str());
    // Translators: how a screen reader names a page's thumbnail; {n} is the page number.
    const std::string name = tr_format("Page {n}", {{"n", number}});
    if (GtkWidget* widget = cell_widget(*cell))
        gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       name.c_str(), -1);
    gtk_picture_set_paintable(GTK_PICTURE(cell->picture), item->picture);
    show_selected(*cell, item->selected);
}

void unbind_cb(GtkSignalListItemFactory*, GtkListItem* list_item, gpointer) {
    Cell* cell = cell_of_list_item(list_item);
    if (!cell || !cell->item)
        return;
    if (cell->item->cell == cell)
        cell->item->cell = nullptr;
    cell->item = nullptr;
}

} // namespace

GObjectPtr<GListStore> page_store_new() {
    return GObjectPtr<GListStore>(g_list_store_new(vellix_page_item_get_type()));
}

void fill_page_store(GListStore* store, size_t count) {
    count = std::min<size_t>(count, std::numeric_limits<guint>::max());
    std::vector<gpointer> items(count);
    for (size_t i = 0; i < count; ++i) {
        PageItem* item = as_item(g_object_new(vellix_page_item_get_type(), nullptr));
        item->index = i;
        items[i] = item;
    }
    g_list_store_splice(store, 0, g_list_model_get_n_items(G_LIST_MODEL(store)), items.data(),
                        guint(count));
    for (gpointer item : items)
        g_object_unref(item);
}

GObjectPtr<PageItem> page_item_at(GListModel* model, size_t index) {
    if (index >= g_list_model_get_n_items(model))
        return GObjectPtr<PageItem>();
    return GObjectPtr<PageItem>(as_item(g_list_model_get_item(model, guint(index))));
}

GdkPaintable* page_item_get_picture(PageItem* item) {
    return item->picture;
}

void page_item_set_picture(PageItem* item, GdkPaintable* picture) {
    g_set_object(&item->picture, picture);
    if (item->cell)
        gtk_picture_set_paintable(GTK_PICTURE(item->cell->picture), picture);
}

void page_item_show_selected(PageItem* item, bool selected) {
    item->selected = selected;
    if (item->cell)
        show_selected(*item->cell, selected);
}

GObjectPtr<GtkSelectionModel> page_selection_new(GListModel* pages) {
    VellixPageSelection* self =
        as_selection(g_object_new(vellix_page_selection_get_type(), nullptr));
    self->pages = G_LIST_MODEL(g_object_ref(pages));
    self->changed_handler = g_signal_connect_swapped(pages, "items-changed",
                                                     G_CALLBACK(g_list_model_items_changed), self);
    return GObjectPtr<GtkSelectionModel>(GTK_SELECTION_MODEL(self));
}

GtkListItemFactory* page_cell_factory_new(PageToggled toggled) {
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    auto* hook = new PageToggled(std::move(toggled));
    g_object_set_data_full(G_OBJECT(factory), toggled_key, hook,
                           [](gpointer data) { delete static_cast<PageToggled*>(data); });
    g_signal_connect(factory, "setup", G_CALLBACK(setup_cb), hook);
    g_signal_connect(factory, "bind", G_CALLBACK(bind_cb), nullptr);
    g_signal_connect(factory, "unbind", G_CALLBACK(unbind_cb), nullptr);
    return factory;
}

std::optional<size_t> page_of_widget(GtkWidget* grid, GtkWidget* widget) {
    while (widget && gtk_widget_get_parent(widget) != grid)
        widget = gtk_widget_get_parent(widget);
    const Cell* cell = cell_of_widget(widget);
    return cell && cell->item ? std::optional<size_t>(cell->item->index) : std::nullopt;
}

GtkWidget* page_cell(GtkWidget* grid, size_t index) {
    for (GtkWidget* child = gtk_widget_get_first_child(grid); child;
         child = gtk_widget_get_next_sibling(child))
        if (const Cell* cell = cell_of_widget(child);
            cell && cell->item && cell->item->index == index)
            return child;
    return nullptr;
}

int page_cell_min_width(GtkWidget* grid) {
    for (GtkWidget* child = gtk_widget_get_first_child(grid); child;
         child = gtk_widget_get_next_sibling(child))
        if (cell_of_widget(child)) {
            int width = 0;
            gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &width, nullptr, nullptr,
                               nullptr);
            return width;
        }
    return 0;
}

std::pair<size_t, size_t> pages_in_view(GtkWidget* grid) {
    const double height = gtk_widget_get_height(grid);
    size_t first = std::numeric_limits<size_t>::max(), last = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(grid); child;
         child = gtk_widget_get_next_sibling(child)) {
        const Cell* cell = cell_of_widget(child);
        graphene_rect_t bounds;
        // The grid leaves the cells it keeps out of view unmapped, where
        // they were laid out last.
        if (!cell || !cell->item || !gtk_widget_get_mapped(child) ||
            !gtk_widget_compute_bounds(child, grid, &bounds))
            continue;
        if (bounds.size.height <= 0 || bounds.origin.y + bounds.size.height <= 0 ||
            bounds.origin.y >= height)
            continue;
        first = std::min(first, cell->item->index);
        last = std::max(last, cell->item->index);
    }
    return first <= last ? std::pair{first, last + 1} : std::pair<size_t, size_t>{0, 0};
}

} // namespace vellix::ui

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "page-grid.hh"

#include "i18n.hh"
#include "page-cells.hh"
#include "workbench.hh"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellix::ui {

namespace {

constexpr const char* grid_class = "page-grid";
// Pages side by side: at least, and at most where the width allows.
constexpr int min_columns = 2;
constexpr int max_columns = 8;

} // namespace

// Per window: the grid's pages and what its selection handling remembers.
struct PageGridState {
    GObjectPtr<GListStore> pages = page_store_new();
    // The grid view's model: the pages, selected as they show.
    GObjectPtr<GtkSelectionModel> shown = page_selection_new(G_LIST_MODEL(pages.get()));
    // The page last toggled on its own, the state it got, and the selection
    // right after: a range runs from there.
    std::optional<size_t> anchor;
    bool anchor_state = true;
    std::vector<bool> base;
    // The frame clock of the realized grid, and its handler that fits the
    // columns to the width.
    GObjectPtr<GdkFrameClock> clock;
    gulong layout_handler = 0;
    // Whether Tab leaves the grid view without help.
    bool tab_leaves = false;
};

namespace {

// The window's grid state, made on first use.
PageGridState& grid_state(const Context& ctx) {
    if (!ctx->page_grid_state)
        ctx->page_grid_state = std::make_shared<PageGridState>();
    return *ctx->page_grid_state;
}

GtkWidget* grid_widget(const Context& ctx) {
    return GTK_WIDGET(ctx->widgets.page_grid);
}

// The count and, where the plan depends on the selection, the refresh: once
// for any number of pages changed.
void selection_changed(const Context& ctx) {
    update_selected_count(ctx);
    if (ctx->state.mode == SplitMode::SelectedPages)
        refresh_workbench(ctx);
}

// Tells the grid view that pages first to last (inclusive) may show
// otherwise, so that it gives their cells their selected state.
void pages_shown(const Context& ctx, size_t first, size_t last) {
    const size_t count = g_list_model_get_n_items(page_grid_model(ctx));
    if (first < count && first <= last)
        gtk_selection_model_selection_changed(grid_state(ctx).shown.get(), guint(first),
                                              guint(std::min(last, count - 1) - first + 1));
}

// A page toggled by the user (its cell shows the new state already).
void page_toggled(const Context& ctx, size_t index, bool active) {
    // A toggle left over from a document that was reset has no flag.
    if (index < ctx->state.selection.size())
        ctx->state.selection[index] = active;
    PageGridState& state = grid_state(ctx);
    state.anchor = index;
    state.anchor_state = active;
    state.base = ctx->state.selection;
    pages_shown(ctx, index, index);
    selection_changed(ctx);
}

// Shows the given pages as their flags in the selection say, then counts
// and refreshes once.
void show_selection(const Context& ctx, const std::vector<size_t>& pages) {
    GListModel* model = page_grid_model(ctx);
    for (size_t page : pages)
        if (auto item = page_item_at(model, page))
            page_item_show_selected(item.get(), ctx->state.selection[page]);
    if (!pages.empty())
        pages_shown(ctx, pages.front(), pages.back());
    selection_changed(ctx);
}

// Gives every page from the last toggled one to target the state that
// toggle gave; the pages outside keep the state they had after it. Without
// an earlier toggle the range starts at origin (or target) and selects.
void select_range(const Context& ctx, std::optional<size_t> origin, size_t target) {
    auto& selection = ctx->state.selection;
    if (target >= selection.size())
        return;
    PageGridState& state = grid_state(ctx);
    if (!state.anchor || *state.anchor >= selection.size() ||
        state.base.size() != selection.size()) {
        state.anchor = origin && *origin < selection.size() ? *origin : target;
        state.anchor_state = true;
        state.base = selection;
    }
    std::vector<bool> wanted = state.base;
    const size_t low = std::min(*state.anchor, target), high = std::max(*state.anchor, target);
    std::fill(wanted.begin() + low, wanted.begin() + high + 1, state.anchor_state);
    std::vector<size_t> changed;
    for (size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i] != selection[i])
            changed.push_back(i);
    selection = std::move(wanted);
    show_selection(ctx, changed);
}

// As a click on it does.
void toggle_focused_page(const Context& ctx) {
    const auto page = page_in_focus(ctx);
    GtkWidget* cell = page ? page_cell(ctx, *page) : nullptr;
    GtkWidget* toggle = cell ? gtk_widget_get_first_child(cell) : nullptr;
    if (toggle && GTK_IS_TOGGLE_BUTTON(toggle))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle),
                                     !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)));
}

// Moves the focus from the grid to the next (or previous) control, as Tab
// does elsewhere: the grid would hand it to its next page instead.
void leave_grid(const Context& ctx, GtkDirectionType direction) {
    GtkWidget* scroller = ctx->widgets.page_scroller;
    GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(scroller));
    gtk_widget_set_can_focus(scroller, FALSE);
    gtk_widget_child_focus(root, direction);
    gtk_widget_set_can_focus(scroller, TRUE);
}

// The keys with which the grid view moves the focus between pages.
constexpr guint movement_keys[] = {
    GDK_KEY_Left,      GDK_KEY_KP_Left,      GDK_KEY_Right, GDK_KEY_KP_Right,
    GDK_KEY_Up,        GDK_KEY_KP_Up,        GDK_KEY_Down,  GDK_KEY_KP_Down,
    GDK_KEY_Page_Up,   GDK_KEY_KP_Page_Up,   GDK_KEY_Home,  GDK_KEY_KP_Home,
    GDK_KEY_Page_Down, GDK_KEY_KP_Page_Down, GDK_KEY_End,   GDK_KEY_KP_End,
};

// Shift with a movement key: the grid view moves the focus as it does
// without Shift (it selects nothing itself: the pages are not its
// selection), then the range runs to the page it reached.
bool extend_by_key(const Context& ctx, GtkEventControllerKey* keys) {
    const auto origin = page_in_focus(ctx);
    if (!origin)
        return false;
    gtk_event_controller_key_forward(keys, grid_widget(ctx));
    if (const auto target = page_in_focus(ctx))
        select_range(ctx, origin, *target);
    return true;
}

bool is_activation_key(guint keyval) {
    return keyval == GDK_KEY_space || keyval == GDK_KEY_KP_Space || keyval == GDK_KEY_Return ||
           keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

bool handle_grid_key(const Context& ctx, GtkEventControllerKey* keys, guint keyval,
                     GdkModifierType state) {
    const auto mods = GdkModifierType(state & gtk_accelerator_get_default_mod_mask());
    if (!grid_state(ctx).tab_leaves &&
        (keyval == GDK_KEY_Tab || keyval == GDK_KEY_KP_Tab || keyval == GDK_KEY_ISO_Left_Tab)) {
        if (mods & ~GDK_SHIFT_MASK)
            return false;
        const bool back = keyval == GDK_KEY_ISO_Left_Tab || (mods & GDK_SHIFT_MASK);
        leave_grid(ctx, back ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD);
        return true;
    }
    if (mods == 0 && is_activation_key(keyval)) {
        toggle_focused_page(ctx);
        return true;
    }
    if (mods == GDK_CONTROL_MASK && gdk_keyval_to_lower(keyval) == GDK_KEY_a) {
        set_all_pages(ctx, true);
        return true;
    }
    if (mods == GDK_SHIFT_MASK && std::find(std::begin(movement_keys), std::end(movement_keys),
                                            keyval) != std::end(movement_keys))
        return extend_by_key(ctx, keys);
    // The movement keys alone go to the grid view.
    return false;
}

gboolean grid_key_pressed_cb(GtkEventControllerKey* keys, guint keyval, guint,
                             GdkModifierType state, gpointer data) {
    bool handled = false;
    guarded([&] { handled = handle_grid_key(bound_context(data), keys, keyval, state); });
    return handled;
}

// A press on a page moves the focus there, so the keyboard goes on from the
// page clicked; with Shift it selects the range instead of the toggle.
void grid_pressed_cb(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
    guarded([&] {
        const Context& ctx = bound_context(data);
        GtkWidget* grid = grid_widget(ctx);
        const auto target = page_of_widget(grid, gtk_widget_pick(grid, x, y, GTK_PICK_DEFAULT));
        GtkWidget* cell = target ? page_cell(ctx, *target) : nullptr;
        if (!cell)
            return;
        const auto origin = page_in_focus(ctx);
        gtk_widget_grab_focus(cell);
        const GdkModifierType state =
            gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
        if (!(state & GDK_SHIFT_MASK))
            return;
        // Claimed: the toggle under the pointer does not toggle on its own.
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
        select_range(ctx, origin, *target);
    });
}

// The grid view keeps cells for some thirty rows of its widest layout (its
// most columns) around the view, wherever it is scrolled. With the most
// columns held to those that fit its width, that is thirty rows of the
// layout it shows: a fraction of the cells to make, to lay out every frame
// and to list to a screen reader.
void fit_columns(const Context& ctx) {
    GtkWidget* grid = grid_widget(ctx);
    const int cell = page_cell_min_width(grid);
    const int width = gtk_widget_get_width(grid);
    if (cell <= 0 || width <= 0)
        return;
    const auto columns = guint(std::clamp(width / cell, min_columns, max_columns));
    if (gtk_grid_view_get_max_columns(ctx->widgets.page_grid) != columns)
        gtk_grid_view_set_max_columns(ctx->widgets.page_grid, columns);
}

// After the grid has been laid out in a frame, and before it is drawn: a
// change of its columns lays it out again within the same frame.
void grid_laid_out_cb(GdkFrameClock*, gpointer data) {
    guarded([&] { fit_columns(bound_context(data)); });
}

void grid_realized_cb(GtkWidget* grid, gpointer data) {
    guarded([&] {
        const Context& ctx = bound_context(data);
        PageGridState& state = grid_state(ctx);
        state.clock = GObjectPtr<GdkFrameClock>(gtk_widget_get_frame_clock(grid), Own::Ref);
        state.layout_handler =
            connect_context(state.clock.get(), "layout", G_CALLBACK(grid_laid_out_cb), ctx);
    });
}

void grid_unrealized_cb(GtkWidget*, gpointer data) {
    guarded([&] {
        PageGridState& state = grid_state(bound_context(data));
        if (state.clock && state.layout_handler)
            g_signal_handler_disconnect(state.clock.get(), state.layout_handler);
        state.layout_handler = 0;
        state.clock.reset();
    });
}

// What a page's cell reports when the user toggles it. Holds the context
// while the grid lives, as a signal handler would.
PageToggled toggled_for(const Context& ctx) {
    return [ctx](size_t index, bool active) { guarded([&] { page_toggled(ctx, index, active); }); };
}

} // namespace

void set_up_page_grid(const Context& ctx) {
    GtkGridView* view = ctx->widgets.page_grid;
    GtkWidget* grid = GTK_WIDGET(view);
    gtk_widget_add_css_class(grid, grid_class);
    grid_state(ctx).tab_leaves = compat::grid_view_tab_leaves(view);
    // Until its width is known.
    gtk_grid_view_set_min_columns(view, min_columns);
    gtk_grid_view_set_max_columns(view, min_columns);
    connect_context(grid, "realize", G_CALLBACK(grid_realized_cb), ctx);
    connect_context(grid, "unrealize", G_CALLBACK(grid_unrealized_cb), ctx);

    // No selection of the grid view's own: the cells' toggles and the
    // window's flags are the selection, which the model reports.
    gtk_grid_view_set_model(view, grid_state(ctx).shown.get());
    GObjectPtr<GtkListItemFactory> factory(page_cell_factory_new(toggled_for(ctx)));
    gtk_grid_view_set_factory(view, factory.get());
    // After the model, from which the grid view takes whether it is
    // multi-selectable.
    // Translators: how a screen reader names the grid of page thumbnails.
    gtk_accessible_update_property(GTK_ACCESSIBLE(grid), GTK_ACCESSIBLE_PROPERTY_LABEL, tr("Pages"),
                                   GTK_ACCESSIBLE_PROPERTY_MULTI_SELECTABLE, TRUE, -1);

    GtkEventController* keys = gtk_event_controller_key_new();
    // Before the grid view's own bindings, which (on some versions) move
    // between pages on Tab, select rather than toggle on Space, and select
    // on Ctrl+A and Shift with a movement key. On the scroller around it,
    // so that a key handed on to the grid view does not come here again.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connect_context(keys, "key-pressed", G_CALLBACK(grid_key_pressed_cb), ctx);
    gtk_widget_add_controller(ctx->widgets.page_scroller, keys);

    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    connect_context(press, "pressed", G_CALLBACK(grid_pressed_cb), ctx);
    gtk_widget_add_controller(grid, GTK_EVENT_CONTROLLER(press));
}

void fill_page_grid(const Context& ctx, size_t count) {
    PageGridState& state = grid_state(ctx);
    state.anchor.reset();
    state.anchor_state = true;
    state.base.clear();
    fill_page_store(state.pages.get(), count);
    // A new document starts at its first page.
    gtk_adjustment_set_value(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(ctx->widgets.page_grid)),
                             0);
}

GListModel* page_grid_model(const Context& ctx) {
    return G_LIST_MODEL(grid_state(ctx).pages.get());
}

GdkPaintable* page_picture(const Context& ctx, size_t index) {
    auto item = page_item_at(page_grid_model(ctx), index);
    return item ? page_item_get_picture(item.get()) : nullptr;
}

GtkWidget* page_cell(const Context& ctx, size_t index) {
    return page_cell(grid_widget(ctx), index);
}

std::optional<size_t> page_in_focus(const Context& ctx) {
    GtkRoot* root = gtk_widget_get_root(grid_widget(ctx));
    return root ? page_of_widget(grid_widget(ctx), gtk_root_get_focus(root)) : std::nullopt;
}

void set_all_pages(const Context& ctx, bool value) {
    auto& selection = ctx->state.selection;
    std::fill(selection.begin(), selection.end(), value);
    // Every page, also those left over from a document that was reset.
    GListModel* model = page_grid_model(ctx);
    const size_t count = g_list_model_get_n_items(model);
    for (size_t i = 0; i < count; ++i)
        page_item_show_selected(page_item_at(model, i).get(), value);
    if (count > 0)
        pages_shown(ctx, 0, count - 1);
    // Later ranges keep what this set outside them.
    grid_state(ctx).base = selection;
    selection_changed(ctx);
}

void update_selected_count(const Context& ctx) {
    const auto& selection = ctx->state.selection;
    const auto count = std::count(selection.begin(), selection.end(), true);
    gtk_label_set_text(ctx->widgets.selected_count_label, std::to_string(count).c_str());
}

} // namespace vellix::ui

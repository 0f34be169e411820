// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "ui/page-grid.hh"

#include "i18n.hh"
#include "ui/workbench.hh"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vellix::ui {

namespace {

constexpr int picture_width = 120;
constexpr int picture_height = 160;
constexpr const char* grid_class = "page-grid";

} // namespace

// Per window: what the selection and focus handling of the grid remember.
struct PageGridState {
    // True while many toggles are set at once; their handlers then leave
    // the count and the refresh to the caller.
    bool bulk_toggling = false;
    // The page last toggled on its own, the state it got, and the selection
    // right after: a range runs from there.
    std::optional<size_t> anchor;
    bool anchor_state = true;
    std::vector<bool> base;
    // The page last in focus, where the focus returns to the grid.
    std::optional<size_t> focused;
};

namespace {

// The window's grid state, made on first use. A copy of the pointer keeps
// it alive while handlers run.
const std::shared_ptr<PageGridState>& held_grid_state(const Context& ctx) {
    if (!ctx->page_grid_state)
        ctx->page_grid_state = std::make_shared<PageGridState>();
    return ctx->page_grid_state;
}

PageGridState& grid_state(const Context& ctx) {
    return *held_grid_state(ctx);
}

// What a page toggle's handler is bound to.
struct PageBinding {
    Context ctx;
    size_t index;
};

void delete_page_binding(gpointer data, GClosure*) {
    delete static_cast<PageBinding*>(data);
}

GtkWidget* picture_of(GtkToggleButton* toggle) {
    GtkWidget* box = gtk_button_get_child(GTK_BUTTON(toggle));
    return box ? gtk_widget_get_first_child(box) : nullptr;
}

GtkToggleButton* toggle_of(GtkFlowBoxChild* cell) {
    GtkWidget* child = cell ? gtk_flow_box_child_get_child(cell) : nullptr;
    return GTK_IS_TOGGLE_BUTTON(child) ? GTK_TOGGLE_BUTTON(child) : nullptr;
}

GtkFlowBoxChild* cell_at(const Context& ctx, size_t index) {
    if (index > size_t(G_MAXINT))
        return nullptr;
    return gtk_flow_box_get_child_at_index(ctx->widgets.page_grid, int(index));
}

// The page whose cell is widget or holds it.
std::optional<size_t> page_of(const Context& ctx, GtkWidget* widget) {
    GtkWidget* cell = widget ? gtk_widget_get_ancestor(widget, GTK_TYPE_FLOW_BOX_CHILD) : nullptr;
    if (!cell || gtk_widget_get_parent(cell) != GTK_WIDGET(ctx->widgets.page_grid))
        return std::nullopt;
    const int index = gtk_flow_box_child_get_index(GTK_FLOW_BOX_CHILD(cell));
    return index < 0 ? std::nullopt : std::optional<size_t>(size_t(index));
}

std::optional<size_t> focused_page(const Context& ctx) {
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(ctx->widgets.page_grid));
    return root ? page_of(ctx, gtk_root_get_focus(root)) : std::nullopt;
}

// The count and, where the plan depends on the selection, the refresh: once
// for any number of toggles.
void selection_changed(const Context& ctx) {
    update_selected_count(ctx);
    if (ctx->state.mode == SplitMode::SelectedPages)
        refresh_workbench(ctx);
}

void page_toggled_cb(GtkToggleButton* toggle, gpointer data) {
    guarded([&] {
        const auto* binding = static_cast<const PageBinding*>(data);
        const Context& ctx = binding->ctx;
        const bool active = gtk_toggle_button_get_active(toggle);
        // A toggle left over from a document that was reset has no flag.
        if (binding->index < ctx->state.selection.size())
            ctx->state.selection[binding->index] = active;
        if (GtkWidget* picture = picture_of(toggle)) {
            if (active)
                gtk_widget_add_css_class(picture, "selected");
            else
                gtk_widget_remove_css_class(picture, "selected");
        }
        if (GtkWidget* cell = gtk_widget_get_parent(GTK_WIDGET(toggle)))
            gtk_accessible_update_state(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_STATE_SELECTED, active, -1);
        PageGridState& state = grid_state(ctx);
        if (state.bulk_toggling)
            return;
        state.anchor = binding->index;
        state.anchor_state = active;
        state.base = ctx->state.selection;
        selection_changed(ctx);
    });
}

// Sets the toggles of the given pages to their flags in the selection, with
// the handlers quiet, then counts and refreshes once.
void show_selection(const Context& ctx, const std::vector<size_t>& pages) {
    // Held locally: the handlers below run with the context in hand.
    const std::shared_ptr<PageGridState> state = held_grid_state(ctx);
    state->bulk_toggling = true;
    for (size_t page : pages)
        if (GtkToggleButton* toggle = toggle_of(cell_at(ctx, page)))
            gtk_toggle_button_set_active(toggle, ctx->state.selection[page]);
    state->bulk_toggling = false;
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
    if (!state.anchor || *state.anchor >= selection.size() || state.base.size() != selection.size()) {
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
    // The flags first: setting a toggle runs its handler at once.
    selection = std::move(wanted);
    show_selection(ctx, changed);
}

void toggle_focused_page(const Context& ctx) {
    if (auto page = focused_page(ctx))
        if (GtkToggleButton* toggle = toggle_of(cell_at(ctx, *page)))
            gtk_toggle_button_set_active(toggle, !gtk_toggle_button_get_active(toggle));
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

// How a key moves the focus: by pages, by rows, by screenfuls of rows, or
// to either end.
enum class Step { Page, Row, Screen, End };

struct Movement {
    guint keyval;
    Step step;
    int count;
};

constexpr Movement movements[] = {
    {GDK_KEY_Left, Step::Page, -1},     {GDK_KEY_KP_Left, Step::Page, -1},   {GDK_KEY_Right, Step::Page, 1},
    {GDK_KEY_KP_Right, Step::Page, 1},  {GDK_KEY_Up, Step::Row, -1},         {GDK_KEY_KP_Up, Step::Row, -1},
    {GDK_KEY_Down, Step::Row, 1},       {GDK_KEY_KP_Down, Step::Row, 1},     {GDK_KEY_Page_Up, Step::Screen, -1},
    {GDK_KEY_KP_Page_Up, Step::Screen, -1}, {GDK_KEY_Page_Down, Step::Screen, 1}, {GDK_KEY_KP_Page_Down, Step::Screen, 1},
    {GDK_KEY_Home, Step::End, -1},      {GDK_KEY_KP_Home, Step::End, -1},    {GDK_KEY_End, Step::End, 1},
    {GDK_KEY_KP_End, Step::End, 1},
};

size_t item_count(const Context& ctx) {
    GtkWidget* last = gtk_widget_get_last_child(GTK_WIDGET(ctx->widgets.page_grid));
    return last ? size_t(gtk_flow_box_child_get_index(GTK_FLOW_BOX_CHILD(last))) + 1 : 0;
}

double cell_top(const Context& ctx, size_t index) {
    graphene_rect_t bounds;
    GtkWidget* cell = GTK_WIDGET(cell_at(ctx, index));
    if (!cell || !gtk_widget_compute_bounds(cell, GTK_WIDGET(ctx->widgets.page_grid), &bounds))
        return -1;
    return bounds.origin.y;
}

// The number of pages in a row and the rows in view, as laid out now.
std::pair<size_t, size_t> grid_shape(const Context& ctx, size_t count) {
    size_t columns = 1;
    const double top = cell_top(ctx, 0);
    while (columns < count && cell_top(ctx, columns) == top)
        ++columns;
    size_t rows = 1;
    const double pitch = columns < count ? cell_top(ctx, columns) - top : 0;
    if (pitch > 0 && ctx->widgets.page_scroller) {
        GtkAdjustment* scroll =
            gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(ctx->widgets.page_scroller));
        rows = std::max<size_t>(1, size_t(gtk_adjustment_get_page_size(scroll) / pitch));
    }
    return {columns, rows};
}

// The page a movement key leads to from page `from`; `from` itself where it
// would leave the grid.
size_t move_target(const Context& ctx, const Movement& move, size_t from) {
    const size_t count = item_count(ctx);
    if (count == 0)
        return from;
    if (move.step == Step::End)
        return move.count < 0 ? 0 : count - 1;
    const auto [columns, rows] = grid_shape(ctx, count);
    long distance = move.count;
    if (move.step == Step::Page && gtk_widget_get_direction(GTK_WIDGET(ctx->widgets.page_grid)) == GTK_TEXT_DIR_RTL)
        distance = -distance;
    if (move.step == Step::Row)
        distance *= long(columns);
    if (move.step == Step::Screen)
        distance *= long(columns * rows);
    const long target = long(from) + distance;
    if (target >= 0 && target < long(count))
        return size_t(target);
    // A screenful goes as far as the grid does, in the same column if it can.
    if (move.step == Step::Screen)
        return distance < 0 ? from % columns : from + (count - 1 - from) / columns * columns;
    return from;
}

// A movement key moves the focus; with Shift the range then runs to the
// page it reached.
bool move_by_key(const Context& ctx, guint keyval, bool extend) {
    const auto* move = std::find_if(std::begin(movements), std::end(movements),
                                    [&](const Movement& m) { return m.keyval == keyval; });
    if (move == std::end(movements))
        return false;
    const auto origin = focused_page(ctx);
    if (!origin)
        return false;
    const size_t target = move_target(ctx, *move, *origin);
    if (target != *origin)
        gtk_widget_grab_focus(GTK_WIDGET(cell_at(ctx, target)));
    if (extend)
        select_range(ctx, origin, target);
    return true;
}

bool is_activation_key(guint keyval) {
    return keyval == GDK_KEY_space || keyval == GDK_KEY_KP_Space || keyval == GDK_KEY_Return ||
           keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

bool handle_grid_key(const Context& ctx, guint keyval, GdkModifierType state) {
    const auto mods = GdkModifierType(state & gtk_accelerator_get_default_mod_mask());
    if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_KP_Tab || keyval == GDK_KEY_ISO_Left_Tab) {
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
    if (mods == 0 || mods == GDK_SHIFT_MASK)
        return move_by_key(ctx, keyval, mods == GDK_SHIFT_MASK);
    return false;
}

gboolean grid_key_pressed_cb(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
    bool handled = false;
    guarded([&] { handled = handle_grid_key(bound_context(data), keyval, state); });
    return handled;
}

// A press on a page moves the focus there, so the keyboard goes on from the
// page clicked; with Shift it selects the range instead of the toggle.
void grid_pressed_cb(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
    guarded([&] {
        const Context& ctx = bound_context(data);
        GtkFlowBoxChild* cell = gtk_flow_box_get_child_at_pos(ctx->widgets.page_grid, int(x), int(y));
        const auto target = page_of(ctx, GTK_WIDGET(cell));
        if (!target)
            return;
        const auto origin = focused_page(ctx);
        gtk_widget_grab_focus(GTK_WIDGET(cell));
        const GdkModifierType state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
        if (!(state & GDK_SHIFT_MASK))
            return;
        // Claimed: the toggle under the pointer does not toggle on its own.
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
        select_range(ctx, origin, *target);
    });
}

// Remembers the page in focus; once the focus has gone elsewhere, leaves
// that page as the grid's focus child, where the flow box puts the focus
// when Tab or Shift+Tab comes back (it would take the first or last page).
void focus_widget_changed_cb(GtkWindow* window, GParamSpec*, gpointer data) {
    guarded([&] {
        const Context& ctx = bound_context(data);
        PageGridState& state = grid_state(ctx);
        if (auto page = page_of(ctx, gtk_root_get_focus(GTK_ROOT(window)))) {
            state.focused = page;
            return;
        }
        // Before any page had it, the first: Shift+Tab would enter at the
        // last page and scroll a long grid to its end.
        GtkWidget* grid = GTK_WIDGET(ctx->widgets.page_grid);
        if (!gtk_widget_get_focus_child(grid))
            if (GtkFlowBoxChild* cell = cell_at(ctx, state.focused.value_or(0)))
                gtk_widget_set_focus_child(grid, GTK_WIDGET(cell));
    });
}

} // namespace

void set_up_page_grid(const Context& ctx) {
    GtkWidget* grid = GTK_WIDGET(ctx->widgets.page_grid);
    gtk_widget_add_css_class(grid, grid_class);
    // Translators: how a screen reader names the grid of page thumbnails.
    gtk_accessible_update_property(GTK_ACCESSIBLE(grid), GTK_ACCESSIBLE_PROPERTY_LABEL, tr("Pages"),
                                   GTK_ACCESSIBLE_PROPERTY_MULTI_SELECTABLE, TRUE, -1);

    GtkEventController* keys = gtk_event_controller_key_new();
    // Before the flow box's own bindings, which move between pages on Tab,
    // ignore Space and Enter where nothing is selectable, and move from a
    // page of their own rather than the one in focus.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connect_context(keys, "key-pressed", G_CALLBACK(grid_key_pressed_cb), ctx);
    gtk_widget_add_controller(grid, keys);

    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    connect_context(press, "pressed", G_CALLBACK(grid_pressed_cb), ctx);
    gtk_widget_add_controller(grid, GTK_EVENT_CONTROLLER(press));

    connect_context(ctx->window, "notify::focus-widget", G_CALLBACK(focus_widget_changed_cb), ctx);
}

GtkWidget* build_page_item(const Context& ctx, size_t index, GtkWidget** picture_out) {
    GtkWidget* toggle = gtk_toggle_button_new();
    gtk_widget_add_css_class(toggle, "flat");
    // The cell around it is the page's one focus stop and speaks for it.
    gtk_widget_set_focusable(toggle, FALSE);
    gtk_accessible_update_state(GTK_ACCESSIBLE(toggle), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* picture = gtk_picture_new();
    gtk_widget_add_css_class(picture, "page-thumb");
    gtk_widget_set_size_request(picture, picture_width, picture_height);
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
    const std::string number = std::to_string(index + 1);
    GtkWidget* caption = gtk_label_new(number.c_str());
    gtk_widget_add_css_class(caption, "caption");
    gtk_box_append(GTK_BOX(box), picture);
    gtk_box_append(GTK_BOX(box), caption);
    gtk_button_set_child(GTK_BUTTON(toggle), box);
    g_signal_connect_data(toggle, "toggled", G_CALLBACK(page_toggled_cb), new PageBinding{ctx, index},
                          delete_page_binding, GConnectFlags(0));

    GtkWidget* cell = gtk_flow_box_child_new();
    gtk_flow_box_child_set_child(GTK_FLOW_BOX_CHILD(cell), toggle);
    // Translators: how a screen reader names a page's thumbnail; {n} is the page number.
    const std::string name = tr_format("Page {n}", {{"n", number}});
    gtk_accessible_update_property(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
    gtk_accessible_update_state(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_STATE_SELECTED, FALSE, -1);
    *picture_out = picture;
    return cell;
}

void clear_page_grid(const Context& ctx) {
    GtkFlowBox* grid = ctx->widgets.page_grid;
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(grid)))
        gtk_flow_box_remove(grid, child);
    grid_state(ctx) = PageGridState{};
}

void set_all_pages(const Context& ctx, bool value) {
    auto& selection = ctx->state.selection;
    std::fill(selection.begin(), selection.end(), value);
    // Every toggle, also those left over from a document that was reset.
    const std::shared_ptr<PageGridState> state = held_grid_state(ctx);
    state->bulk_toggling = true;
    GtkWidget* grid = GTK_WIDGET(ctx->widgets.page_grid);
    for (GtkWidget* child = gtk_widget_get_first_child(grid); child; child = gtk_widget_get_next_sibling(child))
        if (GtkToggleButton* toggle = GTK_IS_FLOW_BOX_CHILD(child) ? toggle_of(GTK_FLOW_BOX_CHILD(child)) : nullptr)
            gtk_toggle_button_set_active(toggle, value);
    state->bulk_toggling = false;
    // Later ranges keep what this set outside them.
    state->base = selection;
    selection_changed(ctx);
}

void update_selected_count(const Context& ctx) {
    const auto& selection = ctx->state.selection;
    const auto count = std::count(selection.begin(), selection.end(), true);
    gtk_label_set_text(ctx->widgets.selected_count_label, std::to_string(count).c_str());
}

} // namespace vellix::ui

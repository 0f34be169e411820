// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The main window: its shared state, widget handles and page flow.
#pragma once

#include "part-writer.hh"
#include "split-plan.hh"
#include "compat.hh"
#include "gobject-ptr.hh"

#include <adwaita.h>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellix::ui {

// Page names of the window's view stack.
namespace page {
inline constexpr const char* empty = "empty";
inline constexpr const char* workbench = "workbench";
inline constexpr const char* processing = "processing";
inline constexpr const char* done = "done";
} // namespace page

// The window's mutable split state; read and written on the main thread only.
struct AppState {
    std::vector<bool> selection; // index 0 = page 1
    std::string ranges_text;
    std::optional<std::string> document_path; // raw path bytes
    // The file as it was when it was opened: a split takes no other.
    std::optional<SourceStamp> document_stamp;
    // The password it was opened with, in memory only; null: none.
    SharedPassword document_password;
    uint64_t page_count = 0; // the pages a split can write
    uint32_t every_n = 10; // at least 1
    SplitMode mode = SplitMode::ByRanges;
    // The document's bookmarks of levels 1 to 3, once read (null until
    // then), and the level that starts parts.
    std::shared_ptr<const std::vector<Bookmark>> bookmarks;
    uint8_t bookmark_level = 1;
    // The size entry's text (MB), and the last plan measured for the
    // document under some limit.
    std::string size_text;
    std::shared_ptr<const SizePlan> size_plan;
};

// Handles of the widgets that handlers update. The widgets belong to the
// window's widget tree; these are borrowed pointers, valid while it lives.
struct WindowWidgets {
    AdwViewStack* view_stack = nullptr;
    AdwWindowTitle* window_title = nullptr;
    GtkWidget* menu_button = nullptr;
    GtkWidget* empty_page = nullptr; // the status page that accepts drops
    GtkWidget* open_button = nullptr; // "Open PDF…" on the empty page
    GtkGridView* page_grid = nullptr;
    GtkWidget* page_scroller = nullptr;
    GtkEntry* ranges_entry = nullptr;
    GtkWidget* ranges_box = nullptr;
    GtkWidget* every_n_box = nullptr;
    GtkSpinButton* every_n_spin = nullptr;
    GtkLabel* selected_count_label = nullptr;
    GtkListBox* preview_list = nullptr;
    GtkLabel* preview_count_label = nullptr;
    GtkLabel* output_folder_label = nullptr;
    GtkLabel* summary_label = nullptr;
    GtkButton* split_button = nullptr;
    GtkWidget* remove_button = nullptr;
    GtkProgressBar* progress_bar = nullptr;
    GtkLabel* progress_label = nullptr;
    GtkLabel* done_title_label = nullptr;
    GtkLabel* done_detail_label = nullptr;
    std::array<GtkToggleButton*, 6> mode_cards{}; // in SplitMode order
    GtkWidget* bookmarks_box = nullptr;
    std::array<GtkToggleButton*, deepest_bookmark_level> level_buttons{}; // levels 1 to 3
    GtkWidget* size_box = nullptr;
    GtkEntry* size_entry = nullptr;
};

// What the workbench showed of the plan, for which document.
struct ShownPlan {
    bool shown = false;
    std::optional<std::string> document_path;
    uint64_t page_count = 0;
    std::optional<size_t> files; // none while an error shows
    std::string error;
};

// The plan as last shown and as a screen reader was last told of it; the
// telling waits for a pause in the changes (see tell_delay_ms), so that
// typing "1-3" tells of its outcome, not of the error "1-" on the way.
struct PlanFeedback {
    ShownPlan shown;
    ShownPlan told;
    guint source = 0; // the pending telling, if any
};

struct RenderJob;     // owned by the thumbnails module
struct PageGridState; // owned by the page grid module
class RendererPool;   // renderer processes of one document
struct DocumentLoad;  // owned by the intake module
struct SplitJob;      // owned by the running job's idle source
struct ModeWork;      // owned by the bookmark and size modes

// Everything a handler of one window holds. Shared by all its handlers; lives
// as long as the longest-living of them.
struct WindowContext {
    AdwApplicationWindow* window = nullptr; // borrowed: the window owns its handlers
    GObjectPtr<GSettings> settings;
    GSimpleActionGroup* actions = nullptr; // the "win" group, owned by the window
    AppState state;
    WindowWidgets widgets;
    PlanFeedback plan_feedback;
    // True while a split job of this window runs, and that job.
    bool job_running = false;
    SplitJob* split_job = nullptr;
    // True while a file or folder dialog of this window is open.
    bool file_dialog_open = false;
    // Set when the window has been closed; a running job then stops quietly.
    bool closed = false;
    // Drawing the thumbnails of the loaded document, if it is.
    std::shared_ptr<RenderJob> thumbnails;
    std::shared_ptr<PageGridState> page_grid_state;
    // The document that load_document was given, until its renderer
    // workers and the check of the file for splitting have both answered.
    std::shared_ptr<DocumentLoad> loading;
    // The parse and the workers behind the bookmark and size modes.
    std::shared_ptr<ModeWork> mode_work;
};

using Context = std::shared_ptr<WindowContext>;

// Builds one complete main window, not yet presented. settings is borrowed;
// the window takes a reference of its own.
AdwApplicationWindow* build_main_window(GtkApplication* app, GSettings* settings);

// The context of a window built by build_main_window, or null.
Context window_context(GtkWindow* window);

// Back to the "empty" page with the initial state and controls.
void reset_to_empty(const Context& ctx);

// Shows a file or folder dialog of the window through show, handing it a
// completion that marks the dialog closed, then runs done. Does nothing
// while another one of the window is open: the dialogs are modal, but an
// action can still be activated by other means than the window's input.
void show_file_dialog(const Context& ctx, const std::function<void(compat::FileChosen)>& show,
                      compat::FileChosen done);

// Sets the title in the header bar and the window's own title, which the
// window switcher and screen readers use.
void set_window_title(const Context& ctx, const char* title);

// Shows one of the four pages.
void show_page(const Context& ctx, const char* name);

// Connects signal on instance to callback with a copy of ctx as user data
// (a heap Context*, released when the handler is disconnected).
gulong connect_context(gpointer instance, const char* signal, GCallback callback, const Context& ctx);

// The context bound by connect_context.
inline const Context& bound_context(gpointer data) {
    return *static_cast<const Context*>(data);
}

// Runs f, catching every exception: no exception crosses a GLib callback.
template <typename F> void guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

} // namespace vellix::ui

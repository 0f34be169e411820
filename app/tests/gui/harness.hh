// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Test harness for driving real windows in-process under Xvfb.
#pragma once

#include "gobject-ptr.hh"
#include "window.hh"

#include <adwaita.h>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vellix::test {

using ui::CharPtr;
using ui::ErrorPtr;
using ui::GObjectPtr;
using ui::Own;

// The registered application every test window belongs to (non-unique, so
// tests do not depend on a bus name). Created by the harness's main.
GtkApplication* test_app();

// A settings object on a fresh in-memory backend: every call starts from
// the schema defaults and shares nothing with other calls.
ui::GObjectPtr<GSettings> fresh_settings();

// Dispatches every pending main-loop source, idle ones included, until none
// is left.
void run_until_idle();

// Iterates the main loop until done() holds or timeout_ms passes; returns
// whether done() held.
bool run_until(const std::function<bool()>& done, int timeout_ms = 5000);

// Iterates the main loop for about ms milliseconds.
void run_for(int ms);

// A main window built with build_main_window, with its context. Closes and
// destroys the window when it goes out of scope.
struct TestWindow {
    explicit TestWindow(GSettings* settings);
    TestWindow() : TestWindow(fresh_settings().get()) {}
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    GtkWindow* window = nullptr;
    ui::Context ctx;
    ui::GObjectPtr<GSettings> settings;

    // Activates a "win." action, optionally with a parameter (floating
    // references are sunk), then runs the loop until idle.
    void activate(const char* action, GVariant* parameter = nullptr);
    // Loads path through "win.open-path" and waits until the renderer has
    // told its page count (or failed).
    void open_path(const std::string& path);
    // The same through load_document itself.
    void load(const std::string& path);
    // Waits for a load of this window to complete.
    void wait_for_load();
    std::string visible_page() const;
    void present();
};

// Depth-first search of the widget tree under root.
std::vector<GtkWidget*> find_widgets(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);

// The first GtkLabel under root with exactly this text, the first button
// with this label, the first widget carrying a CSS class.
GtkWidget* find_label(GtkWidget* root, const std::string& text);
GtkWidget* find_button(GtkWidget* root, const std::string& label);
GtkWidget* find_with_class(GtkWidget* root, const char* css_class);

// Whether widget and all its ancestors up to the window are visible and
// the widget lies on the stack page that is shown.
bool is_shown(GtkWidget* widget);

// The number of direct children of widget.
int child_count(GtkWidget* widget);

// The number of pages in the page grid, and the toggle in the grid cell
// of the page at index: null while that page has no cell (the grid makes
// cells only for the pages in and near its view).
size_t grid_page_count(const TestWindow& w);
GtkToggleButton* page_toggle(const TestWindow& w, size_t index);

// text without the directional isolates that tr_format puts around values
// (their own test checks them), as it reads.
std::string plain_text(const std::string& text);

// Titles of the rows of a list box, in order, as they read.
std::vector<std::string> row_titles(GtkListBox* list);

// The toplevel windows that exist now, shown or not.
std::vector<GtkWindow*> toplevel_windows();

// The alerts that exist now, shown or waiting to be, in any window.
std::vector<GtkWidget*> alert_widgets();

// Bodies of the alerts shown now, in any window; closes them.
std::vector<std::string> take_alerts();

// Writes a small PDF with cairo: pages of the given sizes in points.
void write_pdf(const std::string& path, const std::vector<std::pair<double, double>>& page_sizes);
void write_pdf(const std::string& path, int pages, double width = 595.0, double height = 842.0);

// A fresh temporary folder, removed with its contents at destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A window with report.pdf of `pages` pages opened through its action,
// shown first when asked.
enum class Shown { No, Yes };
struct LoadedWindow {
    explicit LoadedWindow(int pages, Shown shown = Shown::No);
    TempDir dir;
    TestWindow w;
    ui::WindowWidgets& widgets() { return w.ctx->widgets; }
    // The grid cell of a page (from 0), null while it has none.
    GtkWidget* cell(int page) const;
};

// Splits of w go to folder, made now, with no notification or file manager.
void split_quietly_into(const TestWindow& w, const std::string& folder);

// The names in folder, sorted; empty when it cannot be read.
std::vector<std::string> files_in(const std::string& folder);

// A desktop whose default handler for the given MIME types (for example
// "inode/directory" or "x-scheme-handler/https") is a script appending each
// address or path it is given to a file. It sets XDG_DATA_HOME and
// XDG_CONFIG_HOME, which GLib reads once: make it before anything looks up
// an application, for example in a static initialiser.
struct LaunchRecorder {
    explicit LaunchRecorder(const std::vector<std::string>& mime_types);
    // What the handler received so far, one entry per launch.
    std::vector<std::string> opened() const;
    // Waits for the handler to have received count entries in all.
    std::vector<std::string> wait_for(size_t count) const;

    TempDir home;
    std::string log = home.file("opened.txt");
};

// Real input through the X server's test extension (xdotool), as a user's
// keyboard and mouse give it: the window gets the input focus first, and the
// events are handled before these return. Key names are xdotool's
// ("ctrl+Return", "shift+Right", "space", "2").
void press_keys(GtkWindow* window, const std::vector<std::string>& keys);
// Clicks the middle of widget with the first button while the given keys
// ("shift") are held down.
void click(GtkWidget* widget, const std::vector<std::string>& held = {});

// The fields of a process's /proc stat after its command name (which may
// hold spaces, in brackets): the first is field 3 of proc(5), the state.
// None when the process is gone.
std::vector<std::string> stat_fields(int pid);

// Whether a process with these stat fields runs (is neither a zombie nor
// dead).
bool running(const std::vector<std::string>& fields);

// The renderer processes started for the given workers (inside their
// sandbox, if any): descendants of the workers whose program is the
// renderer.
std::vector<int> renderer_processes(const std::vector<int>& workers);

// Holds the worker of split jobs where the test says, so that the test sees
// the window at each point whatever the machine's speed. Positions count
// the worker's pauses: `parsed` when the source is parsed, before_part(n)
// before part n (after n parts). Made before the job starts; at its end it
// lets the job run to its end and waits for it.
class WorkerGate {
  public:
    WorkerGate();
    ~WorkerGate();
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    // Lets the worker on to position `at` and waits, running the main loop,
    // until it is held there.
    bool run_to(uint64_t at);
    // Lets the worker run to its end.
    void open();

  private:
    void allow(uint64_t at);

    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t allowed_ = 0;
    std::optional<uint64_t> held_at_;
};

inline constexpr uint64_t parsed = 0;
constexpr uint64_t before_part(uint64_t n) {
    return n + 1;
}

// The test tools folder of the build (fixture maker etc.).
std::string tools_dir();

// A PDF of the given object bodies, numbered from 1 with object 1 the
// catalog, and a correct cross-reference table. The trailer's /Size may
// claim more objects than there are.
std::string pdf_of_objects(const std::vector<std::string>& objects, size_t claimed_size = 0);

} // namespace vellix::test

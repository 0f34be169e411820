// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The window's side of its renderer processes: a pool of workers that open
// one document and draw its thumbnails, so that no page can stall or crash
// the window. Everything here runs on the main thread.
#pragma once

#include "password.hh"
#include "gobject-ptr.hh"
#include "unique-fd.hh"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellix::ui {

// One page for a worker to draw, at a scale of 1 to 4 display pixels per
// unit.
struct PageRequest {
    int index;
    int scale;
};

// Called once a worker has opened the document: its page count, or 0 when
// it did not open (unreadable, not a PDF, no pages, or poppler ran out of
// time or crashed), or document_locked when it needs a password or another
// than the one given.
using DocumentOpened = std::function<void(int pages)>;
inline constexpr int document_locked = -1;
// Called when a worker is free: the page it draws next, or none.
using NextPage = std::function<std::optional<PageRequest>()>;
// Called with each page asked for: its thumbnail (its intrinsic size is
// that of scale 1), or null when it could not be drawn in time or its
// worker died.
using PageDrawn = std::function<void(int index, GObjectPtr<GdkPaintable> picture)>;

// How the workers of this process draw pages, from least to most confined.
// Each worker runs in a bubblewrap sandbox where one starts (sandboxed);
// otherwise, or when the sandbox fails to start, it confines itself with
// no_new_privs, a seccomp filter and, where the kernel has it, Landlock
// (confined; without Landlock the user's files stay readable to it); where
// even that fails it runs as it is.
enum class PageRendering {
    not_confined,
    confined_without_file_limits,
    confined,
    sandboxed,
    none_yet, // no worker has started
};

// The least confined way any worker of this process has drawn pages.
PageRendering page_rendering();

// A short English description for troubleshooting: "sandboxed",
// "confined", "not confined" and so on.
const char* page_rendering_name(PageRendering rendering);

// The number of workers a document gets: one per core, two to four.
int renderer_worker_count();

// The workers of one document. opened runs from a main-loop callback; the
// drawing callbacks also from draw and resume. A callback may call stop, and
// none runs after it.
//
// A worker that dies, or that spends more than a few seconds of CPU time or
// more than its address space on one page, leaves that page empty and is
// replaced by a new one. Workers run confined (see PageRendering) with only
// the environment variables they need; they get the document as an open
// descriptor.
class RendererPool {
  public:
    // Starts `workers` renderer processes on the PDF at path (raw bytes,
    // absolute), opened with password (shared until stop; null: none), which
    // each worker receives over its request pipe; opened runs once with the
    // first answer. Null when the path holds a NUL byte, is relative or
    // names no readable regular file.
    static std::shared_ptr<RendererPool> open(const std::string& path, int workers,
                                              SharedPassword password, DocumentOpened opened);

    ~RendererPool();
    RendererPool(const RendererPool&) = delete;
    RendererPool& operator=(const RendererPool&) = delete;

    // From now on free workers draw the pages next_page names. A worker for
    // which next_page has nothing more ends.
    void draw(NextPage next_page, PageDrawn drawn);

    // While paused, no page is started; pages being drawn finish. Draw
    // starts paused when pause came first.
    void pause();
    void resume();

    // Ends every worker at once. Idempotent.
    void stop();

    // The process ids of the running workers (for tests and benchmarks).
    std::vector<int> worker_pids() const;

    struct Worker;
    RendererPool() = default;

  private:
    // Starts a worker in the sandbox where bubblewrap is installed and has
    // not failed in this process, confined without it otherwise.
    bool spawn();
    bool spawn_worker(const char* bwrap);
    void read_header(const std::shared_ptr<Worker>& worker);
    void header_read(const std::shared_ptr<Worker>& worker);
    void pixels_read(const std::shared_ptr<Worker>& worker);
    void feed(const std::shared_ptr<Worker>& worker);
    void feed_all();
    void finish_page(const std::shared_ptr<Worker>& worker, GObjectPtr<GdkPaintable> picture);
    void worker_died(const std::shared_ptr<Worker>& worker);
    void end_worker(const std::shared_ptr<Worker>& worker);
    void send_password(const std::shared_ptr<Worker>& worker);
    void fail_open(int answer = 0);
    void give_up();
    void check_clocks();
    bool stopped() const { return stopped_; }

    friend struct ReadCall;

    std::weak_ptr<RendererPool> self_;
    UniqueFd document_fd_;
    int wanted_workers_ = 0;
    SharedPassword password_;
    DocumentOpened opened_;
    NextPage next_page_;
    PageDrawn drawn_;
    bool reported_open_ = false;
    bool drawing_ = false;
    bool paused_ = false;
    bool stopped_ = false;
    guint clock_source_ = 0;
    std::vector<std::shared_ptr<Worker>> workers_;
};

} // namespace vellix::ui

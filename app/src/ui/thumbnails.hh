// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The thumbnails of the page grid, drawn by renderer processes.
#pragma once

#include "renderer-client.hh"
#include "window.hh"

#include <memory>
#include <vector>

namespace vellix::ui {

// Replaces the grid's pages with those of the loaded document (the AppState
// document fields must already describe it). The pages appear at once with
// empty pictures; the thumbnails are then drawn by the workers of
// pool, which has opened the document, pages in view first. Takes pool over:
// its workers end when the last page is in, at the next rebuild or at
// stop_thumbnails. Not called while a split runs: that keeps its document.
void rebuild_page_grid(const Context& ctx, std::shared_ptr<RendererPool> pool);

// Stops drawing the thumbnails of the loaded document, if any, and ends its
// workers.
void stop_thumbnails(const Context& ctx);

// Holds the drawing of thumbnails back while a split runs, so the two do not
// share the machine, and lets it go on where it stopped.
void pause_thumbnails(const Context& ctx);
void resume_thumbnails(const Context& ctx);

// True while thumbnails of the loaded document are still being drawn.
bool thumbnails_pending(const Context& ctx);

// While thumbnails are being drawn: how many pages are done, drawn or
// failed, and the process ids of the workers drawing the rest (for tests
// and benchmarks). 0 and none otherwise.
size_t thumbnails_done(const Context& ctx);
std::vector<int> thumbnail_worker_pids(const Context& ctx);

} // namespace vellix::ui

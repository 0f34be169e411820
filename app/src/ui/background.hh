// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Work that must not run on the window's thread: done on a worker, with the
// application held so that the process does not exit (and tear down what
// the worker uses) before the work is over, even when every window has
// closed meanwhile.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <functional>

namespace vellix::ui {

// Runs work on a worker thread, then done (if any) on the main loop. app
// may be null (tests without an application). work must not touch
// toolkit objects; neither may throw.
void run_in_background(GApplication* app, std::function<void()> work,
                       std::function<void()> done = {});

// How many works have not yet finished (done included).
size_t background_work_running();

} // namespace vellix::ui

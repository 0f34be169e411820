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

// The same for long work that the window must not wait behind: the worker
// runs niceness steps below the process's priority, so that on a busy
// machine the window's thread (and what draws its frames) comes first. On
// a thread of its own, as an ordinary user cannot raise a thread's
// priority again and a pooled thread would keep the lower one.
void run_in_background_yielding(GApplication* app, int niceness, std::function<void()> work,
                                std::function<void()> done = {});

// How many works have not yet finished (done included).
size_t background_work_running();

// Runs app like g_application_run, then, before returning, lets every
// background work end with its done. Nothing may run on a worker once main
// returns: the exit handlers destroy the libraries' static objects under
// it. The hold that run_in_background takes cannot ensure this alone, since
// GApplication drains the main loop once more after its run has ended, and
// what runs then (the step of a job whose window has just closed, freeing
// its parse on a worker) starts work that no loop waits for.
int run_application_to_end(GApplication* app, int argc, char** argv);

} // namespace vellix::ui

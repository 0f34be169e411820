// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "background.hh"

#include "gobject-ptr.hh"

namespace vellix::ui {

namespace {

size_t running = 0; // touched on the main thread only

struct Work {
    GObjectPtr<GApplication> app;
    std::function<void()> work;
    std::function<void()> done;
};

void work_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    static_cast<Work*>(data)->work();
    g_task_return_boolean(task, TRUE);
}

// On the main loop. The hold ends here, not when the task goes: the worker
// may drop the task's last reference, and a release on its thread would not
// wake the main loop to see that the application may end.
void work_done_cb(GObject*, GAsyncResult* result, gpointer) {
    auto* work = static_cast<Work*>(g_task_get_task_data(G_TASK(result)));
    if (work->done)
        work->done();
    --running;
    if (work->app)
        g_application_release(work->app.get());
}

void delete_work(gpointer data) {
    delete static_cast<Work*>(data);
}

} // namespace

void run_in_background(GApplication* app, std::function<void()> work, std::function<void()> done) {
    auto* item =
        new Work{GObjectPtr<GApplication>(app, Own::Ref), std::move(work), std::move(done)};
    ++running;
    if (app)
        g_application_hold(app);
    GObjectPtr<GTask> task(g_task_new(nullptr, nullptr, work_done_cb, nullptr));
    g_task_set_task_data(task.get(), item, delete_work);
    g_task_run_in_thread(task.get(), work_thread);
}

size_t background_work_running() {
    return running;
}

int run_application_to_end(GApplication* app, int argc, char** argv) {
    const int status = g_application_run(app, argc, argv);
    // Each work ends on the main loop, and a done may start more work.
    while (running > 0)
        g_main_context_iteration(nullptr, TRUE);
    return status;
}

} // namespace vellix::ui

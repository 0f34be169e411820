// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "background.hh"

#include "gobject-ptr.hh"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace vellix::ui {

namespace {

size_t running = 0; // touched on the main thread only

struct Work {
    GObjectPtr<GApplication> app;
    std::function<void()> work;
    std::function<void()> done;
    GThread* thread = nullptr; // a thread of its own, joined when done
    int niceness = 0;
};

void delete_work(gpointer data) {
    delete static_cast<Work*>(data);
}

Work* new_work(GApplication* app, std::function<void()> work, std::function<void()> done) {
    ++running;
    if (app)
        g_application_hold(app);
    return new Work{GObjectPtr<GApplication>(app, Own::Ref), std::move(work), std::move(done)};
}

// On the main loop. The hold ends here, not when the worker lets go of the
// work: a release on its thread would not wake the main loop to see that
// the application may end.
void finish(Work& work) {
    if (work.done)
        work.done();
    --running;
    if (work.app)
        g_application_release(work.app.get());
}

void work_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
    static_cast<Work*>(data)->work();
    g_task_return_boolean(task, TRUE);
}

void work_done_cb(GObject*, GAsyncResult* result, gpointer) {
    finish(*static_cast<Work*>(g_task_get_task_data(G_TASK(result))));
}

gboolean own_thread_done_cb(gpointer data) {
    auto* work = static_cast<Work*>(data);
    // The thread has nothing left to do but end: joined, it has ended
    // before anything that follows can let the process exit.
    g_thread_join(work->thread);
    finish(*work);
    return G_SOURCE_REMOVE;
}

gpointer own_thread(gpointer data) {
    auto* work = static_cast<Work*>(data);
    // Relative to the process's priority; getpriority may return -1 as a
    // value, hence errno.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, id_t(gettid()));
    if (errno == 0)
        setpriority(PRIO_PROCESS, id_t(gettid()), std::min(current + work->niceness, 19));
    work->work();
    g_idle_add_full(G_PRIORITY_DEFAULT, own_thread_done_cb, work, delete_work);
    return nullptr;
}

void run_pooled(Work* item) {
    GObjectPtr<GTask> task(g_task_new(nullptr, nullptr, work_done_cb, nullptr));
    g_task_set_task_data(task.get(), item, delete_work);
    g_task_run_in_thread(task.get(), work_thread);
}

} // namespace

void run_in_background(GApplication* app, std::function<void()> work, std::function<void()> done) {
    run_pooled(new_work(app, std::move(work), std::move(done)));
}

void run_in_background_yielding(GApplication* app, int niceness, std::function<void()> work,
                                std::function<void()> done) {
    Work* item = new_work(app, std::move(work), std::move(done));
    item->niceness = niceness;
    // The work's end is seen on the main loop, so not before the thread
    // is set here.
    item->thread = g_thread_try_new("background", own_thread, item, nullptr);
    // No thread to be had: a pooled worker at the usual priority.
    if (!item->thread)
        run_pooled(item);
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

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "harness.hh"

#include "config.h"
#include "startup.hh"

#include "background.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace vellix::test {
namespace {

TEST(Startup, StoredLanguageReplacesLanguageVariable) {
    struct Case {
        const char* stored;
        const char* expected;
    };
    const Case cases[] = {{"de", "de"}, {"xx", "xx"}, {"pt_BR", "pt_BR"}, {"", "fr"}, {"system", "fr"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        g_setenv("LANGUAGE", "fr", TRUE);
        apply_language(c.stored);
        EXPECT_STREQ(g_getenv("LANGUAGE"), c.expected);
    }
    g_unsetenv("LANGUAGE");
}

TEST(Startup, LocaleDirectoryFromEnvironment) {
    g_setenv(locale_dir_variable, "", TRUE);
    EXPECT_EQ(locale_directory(), "");
    g_setenv(locale_dir_variable, "/opt/cat", TRUE);
    EXPECT_EQ(locale_directory(), "/opt/cat");
    g_setenv(locale_dir_variable, "/opt/\xff", TRUE);
    EXPECT_EQ(locale_directory(), APP_LOCALEDIR);
    g_unsetenv(locale_dir_variable);
    EXPECT_EQ(locale_directory(), APP_LOCALEDIR);
}

size_t main_window_count(GtkApplication* app) {
    size_t count = 0;
    for (GList* l = gtk_application_get_windows(app); l; l = l->next)
        if (ui::window_context(GTK_WINDOW(l->data)))
            ++count;
    return count;
}

// The test process is the running instance; a real second launch of the
// binary must hand its activation over and end at once with status 0.
TEST(Startup, SecondLaunchOpensAWindowInTheRunningInstance) {
    ui::GObjectPtr<AdwApplication> app(adw_application_new(APP_ID, G_APPLICATION_HANDLES_OPEN));
    connect_application_handlers(GTK_APPLICATION(app.get()));
    ui::ErrorPtr error;
    ASSERT_TRUE(g_application_register(G_APPLICATION(app.get()), nullptr, error.out()));
    ASSERT_FALSE(g_application_get_is_remote(G_APPLICATION(app.get())));
    g_application_activate(G_APPLICATION(app.get()));
    run_until_idle();
    ASSERT_EQ(main_window_count(GTK_APPLICATION(app.get())), 1u);

    const char* binary = g_getenv("VELLIX_TEST_BINARY");
    ASSERT_TRUE(binary);
    const char* argv[] = {binary, nullptr};
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &pid, error.out()));
    int wait_status = -1;
    bool exited = false;
    g_child_watch_add(pid, [](GPid, int status, gpointer data) {
        auto* result = static_cast<std::pair<int*, bool*>*>(data);
        *result->first = status;
        *result->second = true;
    }, new std::pair<int*, bool*>(&wait_status, &exited));
    EXPECT_TRUE(run_until([&] { return exited && main_window_count(GTK_APPLICATION(app.get())) == 2; }, 20000));
    EXPECT_TRUE(exited);
    ui::ErrorPtr exit_error;
    EXPECT_TRUE(g_spawn_check_wait_status(wait_status, exit_error.out()));
    EXPECT_EQ(main_window_count(GTK_APPLICATION(app.get())), 2u);

    for (GList* l = gtk_application_get_windows(GTK_APPLICATION(app.get())); l;
         l = gtk_application_get_windows(GTK_APPLICATION(app.get())))
        gtk_window_destroy(GTK_WINDOW(l->data));
    run_until_idle();
}

// The application ends as its last window goes; GApplication then runs what
// is still pending once more, and work started there (as a job whose window
// has closed frees its parse) must be over before the run returns, since
// main returns next. Both kinds of worker: pooled, and the job's own thread
// that gives way to the window's.
TEST(Startup, WorkStartedAsTheApplicationEndsIsOverBeforeRunReturns) {
    using Start = void (*)(GApplication*, std::function<void()>, std::function<void()>);
    const struct {
        const char* name;
        Start start;
        int lower_priority_by;
    } cases[] = {
        {"pooled",
         [](GApplication* app, std::function<void()> work, std::function<void()> done) {
             ui::run_in_background(app, work, done);
         },
         0},
        {"yielding",
         [](GApplication* app, std::function<void()> work, std::function<void()> done) {
             ui::run_in_background_yielding(app, 3, work, done);
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct Outcome {
            GApplication* app = nullptr;
            Start start = nullptr;
            std::atomic<bool> work_over{false};
            std::atomic<int> work_niceness{0};
            bool done_ran = false;
            bool done_on_main_thread = false;
        } outcome;
        outcome.start = c.start;
        ui::GObjectPtr<GtkApplication> app(
            gtk_application_new("me.vellix.splitpdf.test.ending", G_APPLICATION_NON_UNIQUE));
        outcome.app = G_APPLICATION(app.get());
        g_signal_connect(
            app.get(), "activate", G_CALLBACK(+[](GtkApplication* app, Outcome* outcome) {
                // Queued below input and redraw, as a job's steps are: it runs
                // only in the drain after the window has gone.
                g_idle_add_full(
                    G_PRIORITY_DEFAULT_IDLE,
                    [](gpointer data) {
                        auto* outcome = static_cast<Outcome*>(data);
                        outcome->start(
                            outcome->app,
                            [outcome] {
                                outcome->work_niceness = getpriority(PRIO_PROCESS, id_t(gettid()));
                                // Long enough that a run that does not wait
                                // returns first.
                                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                outcome->work_over = true;
                            },
                            [outcome] {
                                outcome->done_ran = true;
                                outcome->done_on_main_thread = g_main_context_is_owner(nullptr);
                            });
                        return G_SOURCE_REMOVE;
                    },
                    outcome, nullptr);
                gtk_window_destroy(GTK_WINDOW(gtk_application_window_new(app)));
            }),
            &outcome);
        const char* argv[] = {"vellix-split-pdf", nullptr};
        EXPECT_EQ(ui::run_application_to_end(G_APPLICATION(app.get()), 1, const_cast<char**>(argv)),
                  0);
        EXPECT_TRUE(outcome.work_over);
        EXPECT_TRUE(outcome.done_ran);
        EXPECT_TRUE(outcome.done_on_main_thread);
        EXPECT_EQ(ui::background_work_running(), 0u);
        // Nice values end at 19: a test run that is itself niced leaves
        // less room below.
        const int main_niceness = getpriority(PRIO_PROCESS, id_t(gettid()));
        EXPECT_EQ(outcome.work_niceness, std::min(main_niceness + c.lower_priority_by, 19));
    }
}

} // namespace
} // namespace vellix::test

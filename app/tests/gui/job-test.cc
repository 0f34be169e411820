// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "harness.hh"

#include "config.h"
#include "settings.hh"
#include "background.hh"
#include "job.hh"
#include "window-actions.hh"
#include "workbench.hh"

#include <algorithm>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

namespace vellix::test {
namespace {

// The desktop's handler for folders, recording what it is given (a local
// file address reaches it as a path).
LaunchRecorder& recorder() {
    static LaunchRecorder instance({"inode/directory"});
    return instance;
}
// Notifications go straight to org.freedesktop.Notifications, served below.
[[maybe_unused]] const bool desktop_installed =
    (recorder(), g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE), true);

// A notification server on the session bus that keeps every Notify call.
struct NotificationServer {
    struct Received {
        guint32 replaces_id;
        std::string summary;
        std::string body;
        guint32 id;
    };
    std::vector<Received> received;
    guint owner_id = 0;
    guint registration_id = 0;
    bool owned = false;
    GDBusConnection* connection = nullptr;

    static constexpr const char* introspection =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' "
        "direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' "
        "direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
        "</interface></node>";

    static void method_call(GDBusConnection*, const char*, const char*, const char*,
                            const char* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        const std::string name = method;
        if (name == "Notify") {
            const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint32 replaces = 0;
            GVariantIter *actions = nullptr, *hints = nullptr;
            gint32 timeout = 0;
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary,
                          &body, &actions, &hints, &timeout);
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            const guint32 id = replaces ? replaces : guint32(self->received.size() + 1);
            self->received.push_back({replaces, summary, body, id});
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else if (name == "GetCapabilities") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new_parsed("(@as ['body'],)"));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    NotificationServer() {
        ErrorPtr error;
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
        if (!connection)
            return;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};
        registration_id =
            g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        owner_id = g_bus_own_name_on_connection(
            connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer data) {
                static_cast<NotificationServer*>(data)->owned = true;
            },
            nullptr, this, nullptr);
        run_until([&] { return owned; }, 5000);
    }
    ~NotificationServer() {
        if (owner_id)
            g_bus_unown_name(owner_id);
        if (registration_id)
            g_dbus_connection_unregister_object(connection, registration_id);
        if (connection)
            g_object_unref(connection);
    }
};

NotificationServer& notifications() {
    static NotificationServer instance;
    return instance;
}

std::string label_text(GtkLabel* label) {
    return plain_text(gtk_label_get_text(label));
}

// A shown window (the progress follows its frames) with a document of
// `pages` pages, one file per page, writing into its own output folder.
struct JobWindow {
    TempDir dir;
    std::string source = dir.file("report.pdf");
    std::string out = dir.file("out");
    TestWindow w;

    explicit JobWindow(int pages) {
        write_pdf(source, pages);
        split_quietly_into(w, out);
        // The document as opening it leaves the state; the job reads only
        // the path and the plan.
        auto& state = w.ctx->state;
        state.document_path = source;
        state.page_count = uint64_t(pages);
        state.selection.assign(state.page_count, false);
        state.mode = SplitMode::OnePerPage;
        ui::show_page(w.ctx, ui::page::workbench);
        ui::refresh_workbench(w.ctx);
        w.present();
        run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(w.window)); });
        run_until_idle();
    }

    // Starts the split through its action without running the loop.
    void start() {
        g_action_group_activate_action(G_ACTION_GROUP(w.ctx->actions), "split", nullptr);
    }
    void cancel() {
        g_action_group_activate_action(G_ACTION_GROUP(w.ctx->actions), "cancel", nullptr);
    }
    std::string progress() const { return label_text(w.ctx->widgets.progress_label); }
    // Runs the loop until the progress reads `text`.
    bool shows(const std::string& text) {
        return run_until([&] { return progress() == text; }, 60000);
    }
    bool finish() {
        return run_until([&] { return !w.ctx->job_running; }, 60000);
    }
};

TEST(SplitJob, ShowsEachPartThenTheDonePage) {
    WorkerGate gate;
    JobWindow j(3);
    j.start();
    EXPECT_EQ(j.w.visible_page(), "processing");
    EXPECT_EQ(j.progress(), "Splitting 0 of 3…");
    EXPECT_EQ(gtk_progress_bar_get_fraction(j.w.ctx->widgets.progress_bar), 0.0);
    ASSERT_TRUE(gate.run_to(before_part(0)));
    // Nothing is written before the first part.
    EXPECT_TRUE(files_in(j.out).empty());
    for (uint64_t done = 1; done <= 3; ++done) {
        SCOPED_TRACE(done);
        ASSERT_TRUE(gate.run_to(before_part(done)));
        ASSERT_TRUE(j.shows("Splitting " + std::to_string(done) + " of 3…"));
        EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(j.w.ctx->widgets.progress_bar),
                         double(done) / 3.0);
        EXPECT_EQ(files_in(j.out).size(), done);
        EXPECT_EQ(j.w.visible_page(), "processing");
    }
    gate.open();
    ASSERT_TRUE(j.finish());
    run_until_idle();
    EXPECT_EQ(j.w.visible_page(), "done");
    EXPECT_EQ(label_text(j.w.ctx->widgets.done_title_label), "3 PDFs saved");
    EXPECT_EQ(label_text(j.w.ctx->widgets.done_detail_label), "report.pdf split into 3 files");
    EXPECT_EQ(files_in(j.out), (std::vector<std::string>{"report-page-1.pdf", "report-page-2.pdf",
                                                         "report-page-3.pdf"}));
    EXPECT_TRUE(take_alerts().empty());
}

// The job needs nothing of the main loop: every part is written while the
// loop does not run at all, however long its frames would take.
TEST(SplitJob, WritesEveryPartWithoutTheMainLoop) {
    JobWindow j(60);
    j.start();
    for (int i = 0; i < 6000 && files_in(j.out).size() < 60; ++i)
        g_usleep(10000);
    EXPECT_EQ(files_in(j.out).size(), 60u);
    EXPECT_TRUE(j.w.ctx->job_running) << "the outcome waits for the loop";
    ASSERT_TRUE(j.finish());
    run_until_idle();
    EXPECT_EQ(j.w.visible_page(), "done");
}

TEST(SplitJob, CancelBetweenPartsKeepsTheFilesWritten) {
    auto gate = std::make_unique<WorkerGate>();
    JobWindow j(10);
    j.start();
    ASSERT_TRUE(gate->run_to(before_part(4)));
    j.cancel();
    // The worker ends the job at its next question, not the window.
    EXPECT_EQ(j.w.visible_page(), "processing");
    gate->open();
    ASSERT_TRUE(j.finish());
    run_until_idle();
    EXPECT_EQ(files_in(j.out).size(), 4u);
    EXPECT_EQ(j.w.visible_page(), "workbench");
    EXPECT_EQ(take_alerts(), std::vector<std::string>{"Cancelled"});
    gate.reset();

    // The same window splits again at once, and a stray "Cancel" before the
    // start has no effect on it.
    j.cancel();
    run_until_idle();
    j.start();
    ASSERT_TRUE(j.finish());
    run_until_idle();
    EXPECT_EQ(j.w.visible_page(), "done");
    EXPECT_EQ(files_in(j.out).size(), 10u);
    EXPECT_TRUE(take_alerts().empty());
}

// "Cancel" after the last part, before the window heard of the end, still
// ends the job as cancelled; every file stays.
TEST(SplitJob, CancelAfterTheLastPartEndsCancelled) {
    WorkerGate gate;
    JobWindow j(2);
    j.start();
    ASSERT_TRUE(gate.run_to(before_part(2)));
    j.cancel();
    gate.open();
    ASSERT_TRUE(j.finish());
    run_until_idle();
    EXPECT_EQ(j.w.visible_page(), "workbench");
    EXPECT_EQ(take_alerts(), std::vector<std::string>{"Cancelled"});
    EXPECT_EQ(files_in(j.out).size(), 2u);
}

// While the source is parsed, before the first file, "Cancel" ends the job
// at once: the parse finishes alone and nothing is written.
TEST(SplitJob, CancelWhileTheSourceIsParsedTakesEffectAtOnce) {
    auto gate = std::make_unique<WorkerGate>();
    JobWindow j(40);
    j.start();
    ASSERT_TRUE(gate->run_to(parsed));
    j.cancel();
    EXPECT_EQ(j.w.visible_page(), "workbench");
    run_until_idle();
    EXPECT_EQ(take_alerts(), std::vector<std::string>{"Cancelled"});
    gate.reset(); // lets the worker end
    EXPECT_EQ(ui::background_work_running(), 0u);
    run_until_idle();
    EXPECT_TRUE(files_in(j.out).empty());
    EXPECT_TRUE(take_alerts().empty()) << "one alert only";
    // The window splits again at once.
    j.start();
    ASSERT_TRUE(j.finish());
    EXPECT_EQ(files_in(j.out).size(), 40u);
}

// A window closed while its source is parsed goes at once; the parse (and
// the release of what it read) finishes on its worker with the application
// held, so the process cannot end under it.
TEST(SplitJob, ClosingWhileTheSourceIsParsedLeavesTheWorkToFinish) {
    WorkerGate gate;
    auto j = std::make_unique<JobWindow>(40);
    const std::string out = j->out;
    j->start();
    ASSERT_TRUE(gate.run_to(parsed));
    gtk_window_close(j->w.window);
    EXPECT_EQ(j->w.window, nullptr);
    EXPECT_GT(ui::background_work_running(), 0u);
    gate.open();
    ASSERT_TRUE(run_until([] { return ui::background_work_running() == 0; }, 60000));
    run_until_idle();
    EXPECT_TRUE(files_in(out).empty());
    EXPECT_TRUE(take_alerts().empty());
    j.reset();
}

// A window closed between two parts: the worker stops at its next question
// without a word, and the parts written so far stay.
TEST(SplitJob, ClosingTheWindowStopsTheJobQuietly) {
    WorkerGate gate;
    auto j = std::make_unique<JobWindow>(6);
    const std::string out = j->out;
    ui::Context ctx = j->w.ctx;
    j->start();
    ASSERT_TRUE(gate.run_to(before_part(2)));
    gtk_window_close(j->w.window);
    EXPECT_EQ(j->w.window, nullptr);
    gate.open();
    ASSERT_TRUE(run_until([&] { return !ctx->job_running; }, 60000));
    EXPECT_EQ(files_in(out).size(), 2u);
    EXPECT_TRUE(take_alerts().empty());
    ctx.reset();
    j.reset();
}

TEST(SplitJob, FailuresStopWithAnAlertAndKeepEarlierFiles) {
    enum class Break { RemoveOutputFolder, DeleteSourceBeforeStart, DeleteSourceAfterTwo };
    struct Case {
        const char* name;
        Break what;
        size_t files_left;
    };
    const Case cases[] = {
        {"output folder removed", Break::RemoveOutputFolder, 0},
        {"source deleted after loading", Break::DeleteSourceBeforeStart, 0},
        {"source deleted during the job", Break::DeleteSourceAfterTwo, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerGate gate;
        JobWindow j(5);
        if (c.what == Break::RemoveOutputFolder)
            g_rmdir(j.out.c_str());
        if (c.what == Break::DeleteSourceBeforeStart)
            g_unlink(j.source.c_str());
        j.start();
        if (c.what == Break::DeleteSourceAfterTwo) {
            ASSERT_TRUE(gate.run_to(before_part(2)));
            g_unlink(j.source.c_str());
        }
        gate.open();
        ASSERT_TRUE(j.finish());
        run_until_idle();
        EXPECT_EQ(j.w.visible_page(), "workbench");
        EXPECT_EQ(take_alerts(), std::vector<std::string>{"Could not save the file."});
        EXPECT_EQ(files_in(j.out).size(), c.files_left);
    }
}

TEST(SplitJob, FolderDialogCompletion) {
    JobWindow j(2);
    g_settings_set_string(j.w.settings.get(), key::output_dir, "");
    ui::refresh_workbench(j.w.ctx);

    // Dismissed: nothing changes.
    ui::split_folder_chosen(j.w.ctx, nullptr);
    run_until_idle();
    EXPECT_EQ(j.w.visible_page(), "workbench");
    EXPECT_EQ(read_string(j.w.settings.get(), key::output_dir), "");
    EXPECT_TRUE(take_alerts().empty());

    // A folder: stored, shown in the summary, and the split starts.
    GObjectPtr<GFile> folder(g_file_new_for_path(j.out.c_str()));
    ui::split_folder_chosen(j.w.ctx, folder.get());
    EXPECT_EQ(read_string(j.w.settings.get(), key::output_dir), j.out);
    EXPECT_NE(label_text(j.w.ctx->widgets.summary_label).find("out"), std::string::npos);
    EXPECT_EQ(j.w.visible_page(), "processing");
    ASSERT_TRUE(j.finish());
    run_until_idle();
    EXPECT_EQ(j.w.visible_page(), "done");
    EXPECT_EQ(files_in(j.out).size(), 2u);
}

// A folder whose name is not UTF-8: "output-dir" shows its text, and the
// files land in the folder itself, also for a window opened later, until
// "output-dir" names another folder.
TEST(SplitJob, OutputFolderWhoseNameIsNotUtf8) {
    JobWindow j(2);
    const std::string odd = j.dir.file("Out\xff\xfe");
    ASSERT_EQ(g_mkdir(odd.c_str(), 0700), 0);
    GObjectPtr<GFile> folder(g_file_new_for_path(odd.c_str()));
    ui::split_folder_chosen(j.w.ctx, folder.get());
    const std::string text = j.dir.path + "/Out\uFFFD\uFFFD";
    EXPECT_EQ(read_string(j.w.settings.get(), key::output_dir), text);
    EXPECT_EQ(label_text(j.w.ctx->widgets.output_folder_label), text);
    ASSERT_TRUE(j.finish());
    run_until_idle();
    EXPECT_EQ(j.w.visible_page(), "done");
    EXPECT_TRUE(take_alerts().empty());
    EXPECT_EQ(files_in(odd), (std::vector<std::string>{"report-page-1.pdf", "report-page-2.pdf"}));
    EXPECT_EQ(output_folder_path(j.w.settings.get()), odd);

    // Another folder set by other means (the preferences of an older
    // version, a settings editor) is the one used.
    g_settings_set_string(j.w.settings.get(), key::output_dir, j.out.c_str());
    EXPECT_EQ(output_folder_path(j.w.settings.get()), j.out);
    // And a folder with a UTF-8 name leaves no bytes behind.
    GObjectPtr<GFile> plain(g_file_new_for_path(j.out.c_str()));
    ui::output_folder_chosen(j.w.ctx, plain.get());
    g_settings_set_string(j.w.settings.get(), key::output_dir, text.c_str());
    EXPECT_EQ(output_folder_path(j.w.settings.get()), text);
}

TEST(SplitJob, IgnoresASecondStartWhileRunning) {
    WorkerGate gate;
    JobWindow j(4);
    j.start();
    ASSERT_TRUE(gate.run_to(before_part(1)));
    ASSERT_TRUE(j.shows("Splitting 1 of 4…"));
    j.start();
    run_until_idle();
    EXPECT_EQ(j.progress(), "Splitting 1 of 4…");
    gate.open();
    ASSERT_TRUE(j.finish());
    run_until_idle();
    EXPECT_EQ(j.w.visible_page(), "done");
    EXPECT_EQ(label_text(j.w.ctx->widgets.done_title_label), "4 PDFs saved");
    EXPECT_EQ(files_in(j.out).size(), 4u);
}

TEST(Completion, NotifyAndRevealAreReadAtCompletion) {
    NotificationServer& server = notifications();
    ASSERT_TRUE(server.owned);
    struct Case {
        bool notify;
        bool reveal;
    };
    const Case cases[] = {{true, true}, {false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "notify " << c.notify << " reveal " << c.reveal);
        auto gate = std::make_unique<WorkerGate>();
        JobWindow j(3);
        TempDir later;
        const size_t notes_before = server.received.size();
        const size_t opened_before = recorder().opened().size();
        g_settings_set_boolean(j.w.settings.get(), key::notify_on_done, !c.notify);
        g_settings_set_boolean(j.w.settings.get(), key::reveal_on_done, !c.reveal);
        j.start();
        ASSERT_TRUE(gate->run_to(before_part(1)));
        // Switches flipped and the folder changed while the job runs.
        g_settings_set_boolean(j.w.settings.get(), key::notify_on_done, c.notify);
        g_settings_set_boolean(j.w.settings.get(), key::reveal_on_done, c.reveal);
        g_settings_set_string(j.w.settings.get(), key::output_dir, later.path.c_str());
        gate.reset();
        ASSERT_TRUE(j.finish());
        EXPECT_EQ(files_in(j.out).size(), 3u);
        EXPECT_TRUE(files_in(later.path).empty());

        if (c.notify) {
            ASSERT_TRUE(run_until([&] { return server.received.size() > notes_before; }));
            EXPECT_EQ(server.received.back().summary, APP_NAME);
            EXPECT_EQ(plain_text(server.received.back().body), "3 files saved");
        }
        if (c.reveal) {
            ASSERT_TRUE(
                run_until([&] { return recorder().opened().size() > opened_before; }, 10000));
            EXPECT_EQ(recorder().opened().back(), j.out);
        }
        run_for(300);
        EXPECT_EQ(server.received.size(), notes_before + (c.notify ? 1 : 0));
        EXPECT_EQ(recorder().opened().size(), opened_before + (c.reveal ? 1 : 0));

        // The done page's buttons open the folder set now.
        for (const char* action : {"win.reveal", "win.open-folder"}) {
            SCOPED_TRACE(action);
            const size_t before = recorder().opened().size();
            j.w.activate(action);
            ASSERT_TRUE(run_until([&] { return recorder().opened().size() > before; }, 10000));
            EXPECT_EQ(recorder().opened().back(), later.path);
        }
    }
}

TEST(Completion, SecondNotificationReplacesTheFirst) {
    NotificationServer& server = notifications();
    ASSERT_TRUE(server.owned);
    JobWindow j(2);
    g_settings_set_boolean(j.w.settings.get(), key::notify_on_done, TRUE);
    const size_t before = server.received.size();
    for (int round = 0; round < 2; ++round) {
        j.start();
        ASSERT_TRUE(j.finish());
        ASSERT_TRUE(run_until([&] { return server.received.size() > before + round; }));
    }
    ASSERT_EQ(server.received.size(), before + 2);
    EXPECT_EQ(server.received[before + 1].replaces_id, server.received[before].id);
    EXPECT_EQ(plain_text(server.received[before + 1].body), "2 files saved");
}

TEST(Completion, FolderButtonsDoNothingWithoutAFolder) {
    TestWindow w;
    g_settings_set_string(w.settings.get(), key::output_dir, "");
    const size_t before = recorder().opened().size();
    w.activate("win.reveal");
    w.activate("win.open-folder");
    run_for(500);
    EXPECT_EQ(recorder().opened().size(), before);
    EXPECT_TRUE(take_alerts().empty());
}

} // namespace
} // namespace vellix::test

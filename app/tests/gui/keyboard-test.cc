// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The window driven by real key presses and clicks through the X server.
#include "harness.hh"

#include "settings.hh"
#include "ui/window-actions.hh"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

namespace vellix::test {
namespace {

// A presented window with report.pdf loaded and an output folder set.
struct KeyboardWindow {
    TempDir dir;
    std::string out = dir.file("out");
    TestWindow w;

    explicit KeyboardWindow(int pages) {
        write_pdf(dir.file("report.pdf"), pages);
        g_mkdir(out.c_str(), 0700);
        g_settings_set_string(w.settings.get(), key::output_dir, out.c_str());
        g_settings_set_boolean(w.settings.get(), key::notify_on_done, FALSE);
        g_settings_set_boolean(w.settings.get(), key::reveal_on_done, FALSE);
        w.present();
        w.open_path(dir.file("report.pdf"));
    }
    ui::WindowWidgets& widgets() { return w.ctx->widgets; }
    bool finish_job() {
        return run_until([&] { return !w.ctx->job_running && w.visible_page() != "processing"; }, 10000);
    }
};

// What the spin button shows when the split starts is what the split uses,
// though a typed value reaches the spin button only on Enter or focus loss.
TEST(Keyboard, SplitUsesTheGroupSizeJustTyped) {
    KeyboardWindow k(8);
    gtk_toggle_button_set_active(k.widgets().mode_cards[1], TRUE);
    k.w.activate(ui::action::every_preset, g_variant_new_int32(75));
    ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(k.widgets().every_n_spin)));
    press_keys(k.w.window, {"ctrl+a", "2", "ctrl+Return"});
    ASSERT_TRUE(k.finish_job());
    EXPECT_EQ(k.w.visible_page(), "done");
    EXPECT_EQ(files_in(k.out), (std::vector<std::string>{"report-pages-1-2.pdf", "report-pages-3-4.pdf",
                                                         "report-pages-5-6.pdf", "report-pages-7-8.pdf"}));
    EXPECT_EQ(k.w.ctx->state.every_n, 2u);
}

} // namespace
} // namespace vellix::test

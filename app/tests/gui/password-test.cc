// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Opening a PDF protected by an open password, as a user does it: the
// password dialog comes up, the password is typed into it, and the
// document opens with its thumbnails and splits into parts that need the
// same password. A wrong password says so; cancelling gives the load alert.
#include "harness.hh"

#include "settings.hh"
#include "page-grid.hh"
#include "password-prompt.hh"
#include "window-actions.hh"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

namespace vellix::test {
namespace {

const char* const load_failed = "Could not read the PDF (it may be encrypted or damaged).";
const char* const heading = "This PDF is protected";
const char* const user_password = "user-secret";

bool run_command(const std::string& command) {
    return system(command.c_str()) == 0;
}

// An AES-256 file from the fixture maker, or its RC4 re-encryption.
std::string protected_pdf(const TempDir& dir, bool rc4) {
    const std::string aes = dir.file("locked.pdf");
    EXPECT_TRUE(run_command(tools_dir() + "/make-fixture '" + aes +
                            "' --pages 2 --variant encrypted-password"));
    if (!rc4)
        return aes;
    const std::string plain = dir.file("plain.pdf"), out = dir.file("locked-rc4.pdf");
    EXPECT_TRUE(run_command("qpdf --password=user-secret --decrypt '" + aes + "' '" + plain + "'"));
    EXPECT_TRUE(run_command("qpdf --allow-weak-crypto --encrypt user-secret owner 128 "
                            "--use-aes=n -- '" +
                            plain + "' '" + out + "'"));
    return out;
}

std::string property(GtkWidget* dialog, const char* name) {
    CharPtr value;
    g_object_get(dialog, name, value.out(), nullptr);
    return value ? value.get() : "";
}

// The password dialog shown now other than other_than, or null.
GtkWidget* password_dialog(GtkWidget* other_than = nullptr) {
    for (GtkWidget* dialog : alert_widgets())
        if (dialog != other_than && property(dialog, "heading") == heading)
            return dialog;
    return nullptr;
}

GtkWidget* entry_of(GtkWidget* dialog) {
    return find_widget(dialog, [](GtkWidget* w) { return GTK_IS_PASSWORD_ENTRY(w); });
}

bool unlock_enabled(GtkWidget* dialog) {
#if ADW_CHECK_VERSION(1, 5, 0)
    return adw_alert_dialog_get_response_enabled(ADW_ALERT_DIALOG(dialog),
                                                 ui::password_response::unlock);
#else
    return adw_message_dialog_get_response_enabled(ADW_MESSAGE_DIALOG(dialog),
                                                   ui::password_response::unlock);
#endif
}

// Whether the keyboard focus of the dialog's window is in its password
// entry, where a user's typing goes.
bool entry_has_focus(GtkWidget* dialog) {
    GtkWidget* entry = entry_of(dialog);
    GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(dialog));
    return entry && focus && (focus == entry || gtk_widget_is_ancestor(focus, entry));
}

// Types text into the dialog with the keyboard, then the given keys. The
// dialog puts the focus into its entry as it opens: typing goes there.
void type_into(GtkWidget* dialog, const std::string& text, const std::vector<std::string>& then) {
    EXPECT_TRUE(run_until([&] { return entry_has_focus(dialog); }));
    std::vector<std::string> keys;
    for (char c : text)
        keys.push_back(c == '-' ? "minus" : std::string(1, c));
    keys.insert(keys.end(), then.begin(), then.end());
    press_keys(GTK_WINDOW(gtk_widget_get_root(dialog)), keys);
}

// Waits for a password dialog other than earlier, which may still be
// closing inside the window while the next one opens.
GtkWidget* wait_for_password_dialog(GtkWidget* earlier = nullptr) {
    GtkWidget* found = nullptr;
    run_until([&] {
        found = password_dialog(earlier);
        return found && gtk_widget_get_mapped(found);
    });
    return found;
}

// Whether any settings key holds text.
bool settings_mention(GSettings* settings, const std::string& text) {
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    ui::StrvPtr keys(g_settings_schema_list_keys(schema));
    g_settings_schema_unref(schema);
    for (char** key = keys.get(); *key; ++key) {
        GVariant* value = g_settings_get_value(settings, *key);
        CharPtr printed(g_variant_print(value, FALSE));
        g_variant_unref(value);
        if (std::string(printed.get()).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Whether the PDF at path opens with password (empty: without one).
bool opens_with(const std::string& path, const char* password) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    try {
        pdf.processFile(path.c_str(), password);
        return !pdf.getAllPages().empty();
    } catch (const QPDFExc&) {
        return false;
    }
}

// The right password typed and entered opens the document with its
// thumbnails; the split then writes parts that open with that password
// only. The password is nowhere in the settings.
TEST(Password, RightPasswordOpensAndSplitsIntoProtectedParts) {
    for (bool rc4 : {false, true}) {
        SCOPED_TRACE(rc4 ? "RC4 128" : "AES 256");
        TempDir dir;
        const std::string path = protected_pdf(dir, rc4);
        TestWindow w;
        w.present();
        w.open_path(path);
        GtkWidget* dialog = wait_for_password_dialog();
        ASSERT_TRUE(dialog);
        const std::string name = rc4 ? "locked-rc4.pdf" : "locked.pdf";
        EXPECT_EQ(plain_text(property(dialog, "body")),
                  "Enter the password to open “" + name + "”.");
        ASSERT_TRUE(entry_of(dialog));
        EXPECT_TRUE(gtk_password_entry_get_show_peek_icon(GTK_PASSWORD_ENTRY(entry_of(dialog))));
        EXPECT_EQ(w.visible_page(), "empty");
        // Nothing typed: "Unlock" cannot be chosen, and Enter does nothing.
        EXPECT_FALSE(unlock_enabled(dialog));
        press_keys(GTK_WINDOW(gtk_widget_get_root(dialog)), {"Return"});
        EXPECT_EQ(password_dialog(), dialog);

        type_into(dialog, user_password, {"Return"});
        w.wait_for_load();
        // A dialog inside the window leaves it once its closing has run.
        EXPECT_TRUE(run_until([] { return !password_dialog(); }))
            << property(password_dialog(), "body");
        EXPECT_TRUE(take_alerts().empty());
        EXPECT_EQ(w.visible_page(), "workbench");
        EXPECT_EQ(w.ctx->state.document_path, path);
        EXPECT_EQ(w.ctx->state.page_count, 2u);
        EXPECT_TRUE(run_until(
            [&] { return ui::page_picture(w.ctx, 0) && ui::page_picture(w.ctx, 1); }, 30000));
        EXPECT_FALSE(settings_mention(w.settings.get(), user_password));
        // The outline behind "By bookmarks" is read from the same protected
        // file.
        ASSERT_TRUE(run_until([&] { return w.ctx->state.bookmarks != nullptr; }, 30000));
        EXPECT_FALSE(w.ctx->state.bookmarks->empty());

        const std::string out = dir.file("out");
        split_quietly_into(w, out);
        gtk_toggle_button_set_active(w.ctx->widgets.mode_cards[size_t(SplitMode::OnePerPage)],
                                     TRUE);
        w.activate(ui::action::split);
        ASSERT_TRUE(run_until([&] { return w.visible_page() == "done"; }, 30000));
        const auto parts = files_in(out);
        ASSERT_EQ(parts.size(), 2u);
        for (const auto& part : parts) {
            SCOPED_TRACE(part);
            EXPECT_FALSE(opens_with(out + "/" + part, ""));
            EXPECT_FALSE(opens_with(out + "/" + part, "wrong"));
            EXPECT_TRUE(opens_with(out + "/" + part, user_password));
        }
    }
}

// A wrong password brings the dialog back saying so; the right one then
// opens the document.
TEST(Password, WrongPasswordAsksAgain) {
    TempDir dir;
    const std::string path = protected_pdf(dir, false);
    TestWindow w;
    w.present();
    w.open_path(path);
    GtkWidget* first = wait_for_password_dialog();
    ASSERT_TRUE(first);
    // Kept alive, so that the dialog asking again cannot be taken for it.
    GObjectPtr<GtkWidget> first_kept(first, Own::Ref);
    type_into(first, "not-it", {"Return"});
    w.wait_for_load();
    GtkWidget* again = wait_for_password_dialog(first);
    ASSERT_TRUE(again);
    EXPECT_EQ(plain_text(property(again, "body")), "Wrong password for “locked.pdf”. Try again.");
    EXPECT_TRUE(run_until([&] { return alert_widgets().size() == 1; }));
    EXPECT_EQ(w.visible_page(), "empty");
    EXPECT_FALSE(w.ctx->state.document_password);

    type_into(again, user_password, {"Return"});
    w.wait_for_load();
    EXPECT_TRUE(run_until([] { return !password_dialog(); }));
    EXPECT_TRUE(take_alerts().empty());
    EXPECT_EQ(w.ctx->state.page_count, 2u);
    ASSERT_TRUE(w.ctx->state.document_password);
    EXPECT_EQ(w.ctx->state.document_password->text(), user_password);

    // Closing the document lets the password go.
    w.activate(ui::action::remove_file);
    EXPECT_FALSE(w.ctx->state.document_password);
}

// Escape, or "Cancel", gives the load alert and leaves the document that
// was open as it was.
TEST(Password, CancelGivesTheLoadAlert) {
    TempDir dir;
    const std::string path = protected_pdf(dir, false);
    const std::string other = dir.file("other.pdf");
    write_pdf(other, 3);
    TestWindow w;
    w.present();
    w.open_path(other);
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        w.open_path(path);
        GtkWidget* dialog = wait_for_password_dialog();
        ASSERT_TRUE(dialog);
        if (escape) {
            type_into(dialog, "half", {"Escape"});
        } else {
            GtkWidget* cancel = find_button(dialog, "Cancel");
            ASSERT_TRUE(cancel);
            click(cancel);
        }
        run_until([] { return !password_dialog(); });
        EXPECT_FALSE(password_dialog());
        EXPECT_EQ(take_alerts(), std::vector<std::string>{load_failed});
        EXPECT_EQ(w.ctx->state.document_path, other);
        EXPECT_EQ(w.ctx->state.page_count, 3u);
        EXPECT_FALSE(w.ctx->state.document_password);
        EXPECT_EQ(w.visible_page(), "workbench");
    }
}

} // namespace
} // namespace vellix::test

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "password-prompt.hh"

#include "i18n.hh"
#include "paths.hh"
#include "compat.hh"

#include <cstring>
#include <memory>

namespace vellix::ui {

namespace {

// Keeps "Unlock" unanswerable while the entry is empty: an empty password
// is what the load tried before asking.
void password_changed_cb(GtkEditable* entry, gpointer dialog) {
    const char* text = gtk_editable_get_text(entry);
    compat::set_response_enabled(GTK_WIDGET(dialog), password_response::unlock, text && *text);
}

// Enter in the entry unlocks, once something is typed.
void password_activated_cb(GtkEditable* entry, gpointer dialog) {
    const char* text = gtk_editable_get_text(entry);
    if (text && *text)
        compat::answer_question(GTK_WIDGET(dialog), password_response::unlock);
}

GtkWidget* build_password_entry() {
    GtkWidget* entry = gtk_password_entry_new();
    gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
    g_object_set(entry, "placeholder-text", tr("Password"), nullptr);
    gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   tr("Password"), -1);
    return entry;
}

std::string body_text(const std::string& path, bool wrong_before) {
    auto name = final_component(path);
    const std::string shown = name ? to_utf8_lossy(*name) : std::string();
    // Translators: {name} is the file name of the PDF.
    return wrong_before ? tr_format("Wrong password for “{name}”. Try again.", {{"name", shown}})
                        // Translators: {name} is the file name of the PDF.
                        : tr_format("Enter the password to open “{name}”.", {{"name", shown}});
}

} // namespace

GtkWidget* ask_document_password(const Context& ctx, const std::string& path, bool wrong_before,
                                 PasswordGiven given) {
    GtkWidget* entry = build_password_entry();
    // Weak: the toolkit destroys the entry with its dialog, which can come
    // before or after the answer.
    std::shared_ptr<GWeakRef> entry_ref(new GWeakRef, [](GWeakRef* ref) {
        g_weak_ref_clear(ref);
        delete ref;
    });
    g_weak_ref_init(entry_ref.get(), entry);
    auto answer = [entry_ref, given = std::move(given)](const char* id) {
        GObjectPtr<GtkEditable> entry(static_cast<GtkEditable*>(g_weak_ref_get(entry_ref.get())));
        const char* text = entry ? gtk_editable_get_text(entry.get()) : nullptr;
        if (std::strcmp(id, password_response::unlock) != 0 || !text || !*text)
            return given(nullptr);
        auto password = std::make_shared<const Password>(text, std::strlen(text));
        // The entry's own memory is wiped when the dialog lets it go.
        gtk_editable_set_text(entry.get(), "");
        given(std::move(password));
    };
    GtkWidget* dialog = compat::show_question(GTK_WINDOW(ctx->window), tr("This PDF is protected"),
                                              body_text(path, wrong_before).c_str(), entry,
                                              {{password_response::cancel, tr("Cancel")},
                                               {password_response::unlock, tr("Unlock"), true}},
                                              password_response::unlock, password_response::cancel,
                                              std::move(answer));
    compat::set_response_enabled(dialog, password_response::unlock, false);
    g_signal_connect_object(entry, "changed", G_CALLBACK(password_changed_cb), dialog,
                            GConnectFlags(0));
    g_signal_connect_object(entry, "activate", G_CALLBACK(password_activated_cb), dialog,
                            GConnectFlags(0));
    return dialog;
}

} // namespace vellix::ui

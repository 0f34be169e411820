// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "intake.hh"

#include "config.h"
#include "i18n.hh"
#include "logger.hh"
#include "paths.hh"
#include "settings.hh"
#include "background.hh"
#include "compat.hh"
#include "extra-modes.hh"
#include "password-prompt.hh"
#include "renderer-client.hh"
#include "thumbnails.hh"
#include "workbench.hh"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vellix::ui {

namespace {

constexpr size_t recent_files_limit = 8;

const char* load_failed_text() {
    return tr("Could not read the PDF (it may be encrypted or damaged).");
}

// The file name as the title shows it, or "" for a path without one.
std::string display_name(const std::string& path) {
    auto name = final_component(path);
    return name ? to_utf8_lossy(*name) : std::string();
}

// Puts entry at the front of "recent-files", once, keeping at most eight.
void remember_recent_file(GSettings* settings, const std::string& entry) {
    StrvPtr stored(g_settings_get_strv(settings, key::recent_files));
    std::vector<std::string> entries{entry};
    for (char** item = stored.get(); item && *item; ++item)
        if (entry != *item)
            entries.emplace_back(*item);
    if (entries.size() > recent_files_limit)
        entries.resize(recent_files_limit);
    std::vector<const char*> strv;
    for (const auto& e : entries)
        strv.push_back(e.c_str());
    strv.push_back(nullptr);
    g_settings_set_strv(settings, key::recent_files, strv.data());
}

} // namespace

// One document being opened. Two answers decide it, in either order: the
// renderer workers' page count, and the check that the split can read the
// file, which gives the pages a split writes. The load completes with the
// second.
struct DocumentLoad {
    std::string path;
    SharedPassword password; // what the file is opened with; null: none
    std::shared_ptr<RendererPool> pool;
    std::optional<int> rendered; // 0: the workers could not open it; or document_locked
    std::optional<std::variant<SourceCheck, PartError>> checked;
    // A document reloaded after it changed on disk: the alert has been shown
    // already, and one that no longer opens leaves the window empty.
    bool reload = false;
};

namespace {

// The grid and the split show the pages the split can write. The workers'
// pictures go with them only when poppler lists as many pages: its library
// names no page objects, so a list of another length cannot be matched page
// by page, and every page is then left without a picture rather than risk
// showing one page's picture under another's number.
std::shared_ptr<RendererPool> pictures_for(std::shared_ptr<RendererPool> pool, int rendered,
                                           uint64_t pages) {
    if (uint64_t(rendered) == pages)
        return pool;
    log_message(LogLevel::Info, "the page tree holds " + std::to_string(pages) +
                                    " pages, the renderer counts " + std::to_string(rendered) +
                                    ": thumbnails left empty");
    if (pool)
        pool->stop();
    return nullptr;
}

void load_failed(const Context& ctx, const DocumentLoad& load) {
    if (!load.reload)
        show_error_alert(GTK_WINDOW(ctx->window), load_failed_text());
    else if (ctx->state.document_path == load.path)
        reset_to_empty(ctx);
}

void start_load(const Context& ctx, const std::string& path, bool reload,
                SharedPassword password = nullptr);

// Whether either answer says the file needs a password, or another one.
bool needs_password(const DocumentLoad& load) {
    const auto* error = std::get_if<PartError>(&*load.checked);
    return *load.rendered == document_locked ||
           (error && error->kind == PartErrorKind::PasswordNeeded);
}

// Asks for the password of a protected file and opens it with what the
// user types; cancelling gives the load alert.
void ask_password(const Context& ctx, const DocumentLoad& load) {
    std::weak_ptr<WindowContext> weak = ctx;
    ask_document_password(
        ctx, load.path, bool(load.password), [weak, path = load.path](SharedPassword password) {
            Context ctx = weak.lock();
            if (!ctx || ctx->closed || ctx->job_running)
                return;
            if (!password)
                return show_error_alert(GTK_WINDOW(ctx->window), load_failed_text());
            start_load(ctx, path, false, std::move(password));
        });
}

// The rest of load_document, once both answers are in.
void document_answered(const Context& ctx, const std::shared_ptr<DocumentLoad>& load) {
    if (ctx->loading != load || !load->rendered || !load->checked)
        return;
    ctx->loading = nullptr;
    std::shared_ptr<RendererPool> pool = std::move(load->pool);
    // A split started meanwhile keeps its page and its document.
    if (ctx->closed || ctx->job_running) {
        if (pool)
            pool->stop();
        return;
    }
    auto* check = std::get_if<SourceCheck>(&*load->checked);
    // A reloaded document that now wants another password leaves the
    // window empty, as one that no longer opens does.
    if (!load->reload && needs_password(*load)) {
        if (pool)
            pool->stop();
        return ask_password(ctx, *load);
    }
    if (!check) {
        log_message(LogLevel::Info, std::get<PartError>(*load->checked).detail);
        if (pool)
            pool->stop();
        return load_failed(ctx, *load);
    }
    const std::string& path = load->path;
    auto& state = ctx->state;
    state.document_path = path;
    state.document_stamp = check->stamp;
    state.document_password = load->password;
    state.page_count = check->pages;
    state.selection.assign(state.page_count, false);

    remember_recent_file(ctx->settings.get(), to_utf8_lossy(path));
    const std::string name = display_name(path);
    set_window_title(ctx, name.empty() ? APP_NAME : name.c_str());
    rebuild_page_grid(ctx, pictures_for(std::move(pool), *load->rendered, check->pages));
    show_page(ctx, page::workbench);
    // The bookmark and size modes learn of the new document.
    read_document_outline(ctx);
    refresh_workbench(ctx);
    focus_workbench(ctx);
}

void start_load(const Context& ctx, const std::string& path, bool reload, SharedPassword password) {
    // A running job keeps the page it shows; the document stays as it was.
    if (ctx->job_running)
        return;
    cancel_load(ctx);
    auto load = std::make_shared<DocumentLoad>();
    load->path = path;
    load->password = std::move(password);
    load->reload = reload;
    // Held weakly: the context owns the load, which holds these callbacks.
    std::weak_ptr<WindowContext> weak = ctx;
    std::weak_ptr<DocumentLoad> weak_load = load;
    load->pool = RendererPool::open(path, renderer_worker_count(), load->password,
                                    [weak, weak_load](int pages) {
                                        Context ctx = weak.lock();
                                        auto load = weak_load.lock();
                                        if (!ctx || !load)
                                            return;
                                        load->rendered = pages;
                                        document_answered(ctx, load);
                                    });
    if (!load->pool)
        return load_failed(ctx, *load);
    ctx->loading = load;
    // Reading the page tree of a large or damaged file can take a while.
    auto checked = std::make_shared<std::variant<SourceCheck, PartError>>();
    run_in_background(
        G_APPLICATION(gtk_window_get_application(GTK_WINDOW(ctx->window))),
        [checked, path, password = load->password] {
            *checked = check_source(path, password.get());
        },
        [weak, weak_load, checked] {
            guarded([&] {
                Context ctx = weak.lock();
                auto load = weak_load.lock();
                if (!ctx || !load)
                    return;
                load->checked = std::move(*checked);
                document_answered(ctx, load);
            });
        });
}

gboolean file_dropped_cb(GtkDropTarget*, const GValue* value, double, double, gpointer data) {
    gboolean accepted = FALSE;
    guarded([&] {
        if (!G_VALUE_HOLDS(value, G_TYPE_FILE))
            return;
        auto path = local_path(static_cast<GFile*>(g_value_get_object(value)));
        if (!path)
            return;
        accepted = TRUE;
        // Into the window that received the drop, which need not be the
        // application's active one; the path bytes go on unchanged.
        load_document(bound_context(data), *path);
    });
    return accepted;
}

} // namespace

void open_file_dialog(const Context& ctx) {
    if (ctx->job_running)
        return;
    GObjectPtr<GtkFileFilter> filter(gtk_file_filter_new());
    gtk_file_filter_add_mime_type(filter.get(), "application/pdf");
    gtk_file_filter_add_suffix(filter.get(), "pdf");
    gtk_file_filter_set_name(filter.get(), "PDF");
    show_file_dialog(
        ctx,
        [&](compat::FileChosen done) {
            compat::open_file(GTK_WINDOW(ctx->window), tr("Open PDF…"), filter.get(), std::move(done));
        },
        [ctx](GFile* file) { open_file_chosen(ctx, file); });
}

void open_file_chosen(const Context& ctx, GFile* file) {
    if (auto path = local_path(file))
        load_document(ctx, *path);
}

void open_path_action(const Context& ctx, GVariant* parameter) {
    if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING))
        return;
    load_document(ctx, g_variant_get_string(parameter, nullptr));
}

void load_document(const Context& ctx, const std::string& path) {
    start_load(ctx, path, false);
}

void reload_document(const Context& ctx) {
    if (ctx->state.document_path)
        start_load(ctx, *ctx->state.document_path, true, ctx->state.document_password);
}

bool load_pending(const Context& ctx) {
    return bool(ctx->loading);
}

void cancel_load(const Context& ctx) {
    if (!ctx->loading)
        return;
    if (auto pool = std::exchange(ctx->loading, nullptr)->pool)
        pool->stop();
}

void attach_drop_target(const Context& ctx) {
    GtkDropTarget* target = gtk_drop_target_new(G_TYPE_FILE, GDK_ACTION_COPY);
    connect_context(target, "drop", G_CALLBACK(file_dropped_cb), ctx);
    gtk_widget_add_controller(ctx->widgets.empty_page, GTK_EVENT_CONTROLLER(target));
}

void show_error_alert(GtkWindow* parent, const char* message) {
    compat::show_alert(parent, APP_NAME, message, tr("Close"));
}

} // namespace vellix::ui

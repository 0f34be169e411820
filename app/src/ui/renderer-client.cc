// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "renderer-client.hh"

#include "config.h"
#include "confinement.hh"
#include "protocol.hh"
#include "scaled-texture.hh"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace vellix::ui {

using renderer::ReplyHeader;
using renderer::ReplyKind;

namespace {

// A worker that neither answers nor uses CPU time (stopped, or waiting on
// something) is ended after this long on one task.
constexpr gint64 wall_limit_us = 30 * G_USEC_PER_SEC;
constexpr guint clock_interval_ms = 1000;
// How much the workers give way to the window's process and the rest of
// the desktop (the nice value of a background job).
constexpr int worker_niceness = 10;

// Whether the sandbox has been seen to work in this process: a sandboxed
// worker that never says hello means bubblewrap cannot run here (no user
// namespaces, for example), and the workers confine themselves without it
// from then on.
enum class SandboxState { untried, works, broken };
SandboxState g_sandbox = SandboxState::untried;

// The least confined of the workers that have started in this process.
PageRendering g_page_rendering = PageRendering::none_yet;

// A bounded /tmp: the only place in the sandbox a worker can write to.
constexpr const char* sandbox_tmp_bytes = "16777216";

std::string renderer_path() {
    // The uninstalled application and the tests name the one in the build.
    const char* given = g_getenv("VELLIX_RENDERER");
    return given && *given ? given : APP_RENDERER;
}

void add(std::vector<std::string>& argv, std::initializer_list<std::string> items) {
    argv.insert(argv.end(), items);
}

// The options of the installed bubblewrap that older versions lack, read
// once from its help.
struct SandboxOptions {
    bool clearenv = false;       // 0.5
    bool tmpfs_size = false;     // 0.5
    bool disable_userns = false; // 0.8
};

const SandboxOptions& sandbox_options(const std::string& bwrap) {
    static std::optional<SandboxOptions> options;
    if (!options) {
        options.emplace();
        const char* argv[] = {bwrap.c_str(), "--help", nullptr};
        CharPtr help;
        if (g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL,
                         nullptr, nullptr, help.out(), nullptr, nullptr, nullptr) &&
            help) {
            options->clearenv = strstr(help.get(), "--clearenv");
            options->tmpfs_size = strstr(help.get(), "--size");
            options->disable_userns = strstr(help.get(), "--disable-userns");
        }
    }
    return *options;
}

// Read-only views of what poppler needs: libraries, its data, fonts and
// their caches. No home folder, no network, no other process, no /tmp of
// the user's, no new user namespace, nothing writable but a small /tmp;
// only the given variables. The document arrives as an open descriptor.
std::vector<std::string> sandbox_command(const std::string& bwrap,
                                         const std::vector<std::string>& environment,
                                         const std::string& program) {
    const SandboxOptions& options = sandbox_options(bwrap);
    std::vector<std::string> argv{bwrap,           "--unshare-all", "--die-with-parent",
                                  "--new-session", "--cap-drop",    "ALL"};
    if (options.disable_userns)
        add(argv, {"--unshare-user", "--disable-userns"});
    if (options.clearenv)
        argv.push_back("--clearenv");
    for (const std::string& entry : environment) {
        const size_t equals = entry.find('=');
        add(argv, {"--setenv", entry.substr(0, equals), entry.substr(equals + 1)});
    }
    // Merged-/usr systems link these into /usr; others have them apart.
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        if (g_file_test(top, G_FILE_TEST_IS_SYMLINK)) {
            CharPtr target(g_file_read_link(top, nullptr));
            if (target)
                add(argv, {"--symlink", target.get(), top});
        }
    }
    // The sandbox's own /tmp comes before the binds: mounted after them it
    // would hide a renderer that lives under /tmp (a build or an unpacked
    // bundle there).
    if (options.tmpfs_size)
        add(argv, {"--size", sandbox_tmp_bytes, "--tmpfs", "/tmp"});
    for (const std::string& path : renderer::readable_paths())
        add(argv, {"--ro-bind-try", path, path});
    if (!g_str_has_prefix(program.c_str(), "/usr/"))
        add(argv, {"--ro-bind", program, program});
    add(argv, {"--dev", "/dev"});
    // The root and /dev are memory file systems bubblewrap makes; read-only
    // they cannot fill the memory. Devices stay usable.
    add(argv,
        {"--remount-ro", "/dev", "--remount-ro", "/", "--", program, renderer::confine_argument});
    return argv;
}

PageRendering rendering_of(bool sandboxed, uint32_t confinement) {
    using namespace renderer;
    if (sandboxed)
        return PageRendering::sandboxed;
    const uint32_t all = confined_no_new_privs | confined_syscalls | confined_files;
    if ((confinement & all) == all)
        return PageRendering::confined;
    if ((confinement & (confined_no_new_privs | confined_syscalls)) ==
        (confined_no_new_privs | confined_syscalls))
        return PageRendering::confined_without_file_limits;
    return PageRendering::not_confined;
}

pid_t pid_of(GSubprocess* process) {
    const char* id = g_subprocess_get_identifier(process);
    return id ? pid_t(std::atoi(id)) : 0;
}

bool valid_page_header(const ReplyHeader& header, const PageRequest& request) {
    if (header.kind != ReplyKind::page || header.index != request.index)
        return false;
    if (header.length == 0)
        return true;
    return header.width == renderer::thumbnail_width * request.scale && header.height >= 1 &&
           header.height <= renderer::max_thumbnail_height &&
           uint64_t(header.length) ==
               uint64_t(header.width) * uint64_t(header.height) * renderer::bytes_per_pixel;
}

} // namespace

struct RendererPool::Worker {
    GObjectPtr<GSubprocess> process;
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    bool sandboxed = false;
    bool greeted = false;
    bool opened = false;
    bool ended = false;
    pid_t group = 0; // its process group
    std::optional<PageRequest> page;
    gint64 task_started = 0;
    ReplyHeader header{};
    guchar* pixels = nullptr; // being read; owned
    ~Worker() { g_free(pixels); }
};

// One asynchronous read of a worker's replies: keeps the worker and, weakly,
// its pool. done runs once all wanted bytes are in.
struct ReadCall {
    std::weak_ptr<RendererPool> pool;
    std::shared_ptr<RendererPool::Worker> worker;
    void (RendererPool::*done)(const std::shared_ptr<RendererPool::Worker>&);
    gsize wanted;

    static void finished_cb(GObject* stream, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ReadCall> call(static_cast<ReadCall*>(data));
        gsize got = 0;
        ErrorPtr error;
        const bool ok =
            g_input_stream_read_all_finish(G_INPUT_STREAM(stream), result, &got, error.out());
        std::shared_ptr<RendererPool> pool = call->pool.lock();
        if (!pool || pool->stopped() || call->worker->ended)
            return;
        try {
            if (ok && got == call->wanted)
                (pool.get()->*call->done)(call->worker);
            else
                pool->worker_died(call->worker);
        } catch (...) {
            // No exception crosses the main loop.
        }
    }
};

PageRendering page_rendering() {
    return g_page_rendering;
}

const char* page_rendering_name(PageRendering rendering) {
    switch (rendering) {
    case PageRendering::not_confined:
        return "not confined";
    case PageRendering::confined_without_file_limits:
        return "confined, files not restricted (no Landlock)";
    case PageRendering::confined:
        return "confined";
    case PageRendering::sandboxed:
        return "sandboxed";
    case PageRendering::none_yet:
        break;
    }
    return "no page drawn yet";
}

int renderer_worker_count() {
    return std::clamp(int(g_get_num_processors()), 2, 4);
}

std::shared_ptr<RendererPool> RendererPool::open(const std::string& path, int workers,
                                                 SharedPassword password, DocumentOpened opened) {
    if (path.find('\0') != std::string::npos || !g_path_is_absolute(path.c_str()))
        return {};
    // Not blocking: a named pipe given as the document fails here instead of
    // waiting for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return {};
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // A worker that has died leaves its pipe behind; writing to it must
    // fail, not end the window's process.
    std::signal(SIGPIPE, SIG_IGN);

    auto pool = std::make_shared<RendererPool>();
    pool->self_ = pool;
    pool->document_fd_ = std::move(fd);
    pool->wanted_workers_ = std::max(1, workers);
    pool->password_ = std::move(password);
    pool->opened_ = std::move(opened);
    pool->clock_source_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, clock_interval_ms,
        [](gpointer data) -> gboolean {
            if (auto pool = static_cast<std::weak_ptr<RendererPool>*>(data)->lock())
                pool->check_clocks();
            return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<RendererPool>(pool),
        [](gpointer data) { delete static_cast<std::weak_ptr<RendererPool>*>(data); });
    for (int i = 0; i < pool->wanted_workers_; ++i)
        pool->spawn();
    // Without a renderer nothing can be opened.
    if (pool->workers_.empty())
        return {};
    return pool;
}

RendererPool::~RendererPool() {
    stop();
}

bool RendererPool::spawn() {
    CharPtr bwrap(g_sandbox != SandboxState::broken ? g_find_program_in_path("bwrap") : nullptr);
    if (spawn_worker(bwrap.get()))
        return true;
    // Confined without the sandbox rather than not at all.
    if (bwrap && g_sandbox != SandboxState::works) {
        g_sandbox = SandboxState::broken;
        return spawn_worker(nullptr);
    }
    return false;
}

bool RendererPool::spawn_worker(const char* bwrap) {
    const std::string program = renderer_path();
    char** parent_environment = g_get_environ();
    const std::vector<std::string> environment = renderer::renderer_environment(parent_environment);
    g_strfreev(parent_environment);
    const std::vector<std::string> command =
        bwrap ? sandbox_command(bwrap, environment, program)
              : std::vector<std::string>{program, renderer::confine_argument};
    std::vector<const char*> argv, envp;
    for (const auto& item : command)
        argv.push_back(item.c_str());
    argv.push_back(nullptr);
    for (const auto& item : environment)
        envp.push_back(item.c_str());
    envp.push_back(nullptr);

    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE)));
    g_subprocess_launcher_set_environ(launcher.get(), const_cast<char**>(envp.data()));
    // A group of its own, so that ending a worker ends everything it
    // started: bubblewrap runs the renderer under a second bubblewrap
    // process, which a kill of the first alone can leave behind when it
    // comes before the second has tied its life to the first. A lower
    // priority: thumbnails are background work, and workers that keep every
    // core busy would otherwise make the window wait for a core whenever it
    // has something to do (a frame, a screen reader's question), and the
    // threads and services it waits on with it. And a bounded address
    // space: a page that makes poppler ask for more fails to draw instead of
    // taking the machine's memory.
    g_subprocess_launcher_set_child_setup(
        launcher.get(),
        [](gpointer) {
            setpgid(0, 0);
            setpriority(PRIO_PROCESS, 0, worker_niceness);
            const rlimit limit{renderer::address_space_limit, renderer::address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        },
        nullptr, nullptr);
    UniqueFd document(fcntl(document_fd_.get(), F_DUPFD_CLOEXEC, 0));
    const bool has_document = bool(document);
    if (has_document)
        g_subprocess_launcher_take_fd(launcher.get(), document.release(), renderer::document_fd);
    ErrorPtr error;
    GObjectPtr<GSubprocess> process(
        g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
    if (!process || !has_document)
        return false;
    auto worker = std::make_shared<Worker>();
    worker->process = std::move(process);
    // Also from this side: the group exists whichever of the two runs first.
    worker->group = pid_of(worker->process.get());
    if (worker->group > 0)
        setpgid(worker->group, worker->group);
    worker->sandboxed = bwrap != nullptr;
    worker->task_started = g_get_monotonic_time();
    workers_.push_back(worker);
    send_password(worker);
    read_header(worker);
    return true;
}

void RendererPool::send_password(const std::shared_ptr<Worker>& worker) {
    const std::string* text = password_ ? &password_->text() : nullptr;
    const renderer::PasswordHeader header{
        text ? uint32_t(std::min<size_t>(text->size(), renderer::max_password_length + 1)) : 0};
    // A worker that cannot take it has died or will: reading its replies
    // finds out, and that path replaces it. A password longer than a worker
    // accepts ends the worker in the same way.
    GOutputStream* in = g_subprocess_get_stdin_pipe(worker->process.get());
    if (g_output_stream_write_all(in, &header, sizeof header, nullptr, nullptr, nullptr) &&
        header.length && header.length <= renderer::max_password_length)
        g_output_stream_write_all(in, text->data(), header.length, nullptr, nullptr, nullptr);
}

void RendererPool::read_header(const std::shared_ptr<Worker>& worker) {
    GInputStream* out = g_subprocess_get_stdout_pipe(worker->process.get());
    // Below input, redraw and accessibility requests: a page arriving waits
    // for them.
    g_input_stream_read_all_async(
        out, &worker->header, sizeof worker->header, G_PRIORITY_DEFAULT_IDLE,
        worker->cancellable.get(), ReadCall::finished_cb,
        new ReadCall{self_, worker, &RendererPool::header_read, sizeof worker->header});
}

void RendererPool::header_read(const std::shared_ptr<Worker>& worker) {
    const ReplyHeader& header = worker->header;
    if (!worker->greeted) {
        if (header.kind != ReplyKind::hello)
            return worker_died(worker);
        worker->greeted = true;
        if (worker->sandboxed)
            g_sandbox = SandboxState::works;
        g_page_rendering =
            std::min(g_page_rendering, rendering_of(worker->sandboxed, header.index));
        return read_header(worker);
    }
    if (!worker->opened) {
        if (header.kind != ReplyKind::opened || header.index <= 0) {
            // The document does not open: no worker will do better.
            const bool locked =
                header.kind == ReplyKind::opened && header.index == renderer::opened_locked;
            if (!reported_open_)
                return fail_open(locked ? document_locked : 0);
            end_worker(worker);
            // A replacement that cannot open what its predecessors could
            // (the file changed meanwhile): no other will do better.
            if (workers_.empty())
                give_up();
            return;
        }
        worker->opened = true;
        worker->task_started = 0;
        if (!reported_open_) {
            reported_open_ = true;
            const DocumentOpened opened = opened_;
            if (opened)
                opened(header.index);
            if (stopped_)
                return;
        }
        return feed(worker);
    }
    if (!worker->page || !valid_page_header(header, *worker->page))
        return worker_died(worker);
    if (header.length == 0)
        return finish_page(worker, {});
    g_free(worker->pixels);
    worker->pixels = static_cast<guchar*>(g_malloc(header.length));
    GInputStream* out = g_subprocess_get_stdout_pipe(worker->process.get());
    g_input_stream_read_all_async(
        out, worker->pixels, header.length, G_PRIORITY_DEFAULT_IDLE, worker->cancellable.get(),
        ReadCall::finished_cb,
        new ReadCall{self_, worker, &RendererPool::pixels_read, header.length});
}

void RendererPool::pixels_read(const std::shared_ptr<Worker>& worker) {
    const ReplyHeader& header = worker->header;
    BytesPtr bytes(g_bytes_new_take(std::exchange(worker->pixels, nullptr), header.length));
    GObjectPtr<GdkTexture> texture(
        gdk_memory_texture_new(header.width, header.height, GDK_MEMORY_R8G8B8, bytes.get(),
                               size_t(header.width) * renderer::bytes_per_pixel));
    finish_page(worker, scaled_texture_new(texture.get(), worker->page->scale));
}

void RendererPool::finish_page(const std::shared_ptr<Worker>& worker,
                               GObjectPtr<GdkPaintable> picture) {
    const int index = worker->page->index;
    worker->page.reset();
    worker->task_started = 0;
    const PageDrawn drawn = drawn_;
    if (drawn)
        drawn(index, std::move(picture));
    if (!stopped_)
        feed(worker);
}

void RendererPool::feed(const std::shared_ptr<Worker>& worker) {
    if (!drawing_ || paused_ || worker->page || !worker->opened || worker->ended)
        return;
    const NextPage next_page = next_page_;
    std::optional<PageRequest> request = next_page ? next_page() : std::nullopt;
    if (stopped_ || worker->ended)
        return;
    if (!request) {
        // Pages are handed out once each: this worker has nothing left to do.
        return end_worker(worker);
    }
    renderer::RenderRequest message{request->index,
                                    std::clamp(request->scale, 1, renderer::max_scale)};
    request->scale = message.scale;
    worker->page = request;
    worker->task_started = g_get_monotonic_time();
    GOutputStream* in = g_subprocess_get_stdin_pipe(worker->process.get());
    if (!g_output_stream_write_all(in, &message, sizeof message, nullptr, nullptr, nullptr))
        return worker_died(worker);
    read_header(worker);
}

void RendererPool::worker_died(const std::shared_ptr<Worker>& worker) {
    const bool never_started = !worker->greeted;
    const bool was_sandboxed = worker->sandboxed;
    const std::optional<PageRequest> page = worker->page;
    end_worker(worker);
    if (never_started && was_sandboxed && g_sandbox != SandboxState::works) {
        g_sandbox = SandboxState::broken;
        if (spawn())
            return;
    }
    // Timed out or crashed while opening: the document counts as unreadable.
    if (!reported_open_)
        return fail_open();
    if (!drawing_)
        return;
    const bool replaced = spawn();
    const PageDrawn drawn = drawn_;
    if (page && drawn)
        drawn(page->index, {});
    if (!replaced && workers_.empty())
        give_up();
}

void RendererPool::fail_open(int answer) {
    reported_open_ = true;
    const DocumentOpened opened = opened_;
    stop();
    if (opened)
        opened(answer);
}

void RendererPool::give_up() {
    // Every page still to come stays empty, as a failed one does.
    while (drawing_ && !stopped_) {
        const NextPage next_page = next_page_;
        const PageDrawn drawn = drawn_;
        const std::optional<PageRequest> request = next_page ? next_page() : std::nullopt;
        if (!request || !drawn)
            return;
        drawn(request->index, {});
    }
}

void RendererPool::end_worker(const std::shared_ptr<Worker>& worker) {
    if (worker->ended)
        return;
    worker->ended = true;
    g_cancellable_cancel(worker->cancellable.get());
    if (worker->group > 0)
        kill(-worker->group, SIGKILL);
    g_subprocess_force_exit(worker->process.get());
    std::erase(workers_, worker);
}

void RendererPool::check_clocks() {
    const gint64 now = g_get_monotonic_time();
    // Copied: ending a worker changes the list.
    const auto workers = workers_;
    for (const auto& worker : workers)
        if (worker->task_started && now - worker->task_started > wall_limit_us && !stopped_)
            worker_died(worker);
}

void RendererPool::draw(NextPage next_page, PageDrawn drawn) {
    next_page_ = std::move(next_page);
    drawn_ = std::move(drawn);
    drawing_ = true;
    // Workers can have been lost while the document waited to be shown.
    for (size_t i = workers_.size(); i < size_t(wanted_workers_) && !stopped_; ++i)
        spawn();
    if (workers_.empty())
        return give_up();
    feed_all();
}

void RendererPool::pause() {
    paused_ = true;
}

void RendererPool::resume() {
    paused_ = false;
    feed_all();
}

void RendererPool::feed_all() {
    const auto workers = workers_;
    for (const auto& worker : workers)
        if (!stopped_)
            feed(worker);
}

void RendererPool::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    for (const auto& worker : std::vector(workers_))
        end_worker(worker);
    if (clock_source_)
        g_source_remove(std::exchange(clock_source_, 0));
    document_fd_.reset();
    opened_ = nullptr;
    password_ = nullptr;
    next_page_ = nullptr;
    drawn_ = nullptr;
}

std::vector<int> RendererPool::worker_pids() const {
    std::vector<int> pids;
    for (const auto& worker : workers_)
        if (const pid_t pid = pid_of(worker->process.get()))
            pids.push_back(pid);
    return pids;
}

} // namespace vellix::ui

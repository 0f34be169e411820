// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The renderer process: draws the thumbnails of one document for a window,
// so that a page poppler cannot finish, or a crash inside poppler, costs
// that page and not the window. See protocol.hh for what it says.
#include "confinement.hh"
#include "page-drawing.hh"
#include "protocol.hh"
#include "password.hh"
#include "gobject-ptr.hh"
#include "unique-fd.hh"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace vellix::renderer;
using vellix::ui::BytesPtr;
using vellix::ui::GObjectPtr;

void over_time_handler(int) {
    _exit(exit_over_time);
}

// Lets the kernel end this process once the task begun now has used
// cpu_seconds_per_task of CPU time; works however deep inside poppler the
// time is spent.
void start_cpu_clock() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit limit{};
    getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = used + cpu_seconds_per_task;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max)
        limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_CPU, &limit);
}

bool read_exactly(int fd, void* buffer, size_t size) {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

bool write_exactly(const void* buffer, size_t size) {
    const auto* at = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t put = write(STDOUT_FILENO, at, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        size -= size_t(put);
    }
    return true;
}

bool reply(ReplyKind kind, int index, int width = 0, int height = 0, GBytes* pixels = nullptr) {
    gsize length = 0;
    const void* data = pixels ? g_bytes_get_data(pixels, &length) : nullptr;
    const ReplyHeader header{kind, index, width, height, uint32_t(length)};
    return write_exactly(&header, sizeof header) && (!length || write_exactly(data, length));
}

// The whole document, read from its descriptor, which is then closed. Read
// by position: every worker of a document shares one open file and so its
// offset.
GBytes* read_document() {
    const vellix::UniqueFd document(document_fd);
    GByteArray* data = g_byte_array_new();
    char chunk[65536];
    for (;;) {
        const ssize_t got = pread(document.get(), chunk, sizeof chunk, off_t(data->len));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        g_byte_array_append(data, reinterpret_cast<const guint8*>(chunk), guint(got));
    }
    return g_byte_array_free_to_bytes(data);
}

// The document's password from the window, in memory wiped on
// destruction. None when the window sent none or the message is malformed.
struct ReceivedPassword {
    std::string text;
    bool given = false;
    ~ReceivedPassword() { vellix::wipe_memory(text.data(), text.capacity()); }
};

bool read_password(ReceivedPassword& password) {
    PasswordHeader header{};
    if (!read_exactly(STDIN_FILENO, &header, sizeof header) || header.length > max_password_length)
        return false;
    // Room reserved first, so that reading never moves the bytes and leaves
    // a copy behind.
    password.text.reserve(max_password_length + 1);
    password.text.resize(header.length);
    if (header.length && !read_exactly(STDIN_FILENO, password.text.data(), header.length))
        return false;
    password.given = header.length > 0;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Ends with the window's process, even in the middle of a page.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGXCPU, over_time_handler);
    std::signal(SIGPIPE, SIG_IGN);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Before the document is read: nothing it holds runs unconfined.
    const bool confine = argc > 1 && std::strcmp(argv[1], confine_argument) == 0;
    const uint32_t confinement = confine ? confine_self() : 0;
    if (!reply(ReplyKind::hello, int(confinement)))
        return 1;

    ReceivedPassword password;
    if (!read_password(password))
        return 1;
    start_cpu_clock();
    const BytesPtr bytes(read_document());
    bool locked = false;
    const GObjectPtr<PopplerDocument> document(open_preview_document(
        bytes.get(), password.given ? password.text.c_str() : nullptr, &locked));
    vellix::wipe_memory(password.text.data(), password.text.capacity());
    const int pages = document ? poppler_document_get_n_pages(document.get()) : 0;
    const int answer = pages > 0 ? pages : locked ? opened_locked : 0;
    if (!reply(ReplyKind::opened, answer) || pages <= 0)
        return 0;

    RenderRequest request{};
    while (read_exactly(STDIN_FILENO, &request, sizeof request)) {
        start_cpu_clock();
        // A page that cannot be drawn is answered with no pixels.
        const Thumbnail thumbnail =
            render_thumbnail(document.get(), request.index, request.scale).value_or(Thumbnail{});
        const BytesPtr pixels(thumbnail.pixels);
        if (!reply(ReplyKind::page, request.index, thumbnail.width, thumbnail.height, pixels.get()))
            break;
    }
    return 0;
}

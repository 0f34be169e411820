// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "part-writer.hh"

#include "logger.hh"
#include "part-view.hh"
#include "pdf-serializer.hh"
#include "source-loader.hh"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vellix {

namespace {

// Parts of a write at least this large skip the buffer when it is empty.
constexpr size_t write_buffer_size = 8192;

// Reads errno for the detail, so it must be called right after the failing call, before anything
// else can change errno.
PartError system_error(PartErrorKind kind, const std::string& what) {
    return PartError{kind, what + ": " + std::strerror(errno)};
}

// An output file written through a fixed buffer. Errors are remembered and
// reported by finish(); writes after an error are dropped.
class FileSink : public OutputSink {
  public:
    // The sink owns fd from here on: finish() or the destructor closes it.
    explicit FileSink(int fd) : fd_(fd) {}

    // Flushes and closes; false with errno set when anything failed.
    bool finish() {
        // Buffered bytes go out before the close. A close error is kept only when nothing failed
        // earlier, so the first error wins, and errno is left holding it (zero on success) for
        // system_error.
        flush();
        if (::close(fd_) != 0 && !error_)
            error_ = errno;
        fd_ = -1;
        errno = error_;
        return error_ == 0;
    }

    ~FileSink() override {
        // fd_ is -1 after finish(), so only an unfinished sink closes here.
        if (fd_ >= 0)
            ::close(fd_);
    }

  protected:
    void put(const char* data, size_t size) override {
        while (size > 0 && !error_) {
            // Example: with used_ 100 and size 20000, 8092 bytes fill the buffer, which is
            // flushed; the remaining 11908 bytes then meet an empty buffer and go out in one
            // direct write.
            if (used_ == 0 && size >= write_buffer_size) {
                write_all(data, size);
                return;
            }
            size_t take = std::min(size, write_buffer_size - used_);
            std::memcpy(buffer_ + used_, data, take);
            used_ += take;
            data += take;
            size -= take;
            if (used_ == write_buffer_size)
                flush();
        }
    }

  private:
    void flush() {
        if (used_ > 0 && !error_)
            write_all(buffer_, used_);
        // Reset even after an error, so bytes buffered after an error are dropped.
        used_ = 0;
    }

    // Loops over partial writes and retries EINTR. A write of zero bytes counts as EIO so that the
    // loop cannot spin.
    void write_all(const char* data, size_t size) {
        while (size > 0) {
            ssize_t done = ::write(fd_, data, size);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                error_ = done < 0 ? errno : EIO;
                return;
            }
            data += done;
            size -= static_cast<size_t>(done);
        }
    }

    int fd_;
    int error_ = 0;
    size_t used_ = 0;
    char buffer_[write_buffer_size];
};

// dir.back() needs a non-empty dir; write_group rejects an empty folder before calling this.
std::string join_path(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Fails when the folder is missing, or when a file of the target name
// exists that must not be replaced. Root passes every permission check, so a
// file without any write bit counts as read-only for everybody.
std::optional<PartError> check_target(const std::string& dir, const std::string& path) {
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0)
        return system_error(PartErrorKind::TargetUnwritable, "no output folder");
    if (!S_ISDIR(st.st_mode))
        return PartError{PartErrorKind::TargetUnwritable, "the output folder is not a folder"};
    // Any failure to stat the target, not only a missing file, counts as nothing to replace.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    if (S_ISDIR(st.st_mode))
        return PartError{PartErrorKind::TargetUnwritable, "the target is a folder"};
    // Both tests are needed: access() grants root write access even to a file with no write bit.
    if (::access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)
        return PartError{PartErrorKind::TargetUnwritable, "the target is read-only"};
    return std::nullopt;
}

// A new file in dir with permission bits 0666 less the umask.
int create_temporary(const std::string& dir, std::string& temp_path) {
    // The counter is shared by all calls, while the seed is taken again on each call.
    static std::atomic<uint64_t> counter{0};
    auto seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Masked to 40 bits, which fits the ten hex digits of the name.
        uint64_t token = (seed + counter++ * 0x9e3779b97f4a7c15ULL) & 0xffffffffffULL;
        char name[40];
        std::snprintf(name, sizeof name, ".vellix-part-%010llx.tmp",
                      static_cast<unsigned long long>(token));
        temp_path = join_path(dir, name);
        // O_EXCL only ever creates a new file. EEXIST moves on to the next token; any other error
        // returns -1 with errno set.
        int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    // Reached after 100 names in a row already existed.
    return -1;
}

// Saves the view to a temporary file and renames it over path, so that a
// reader never sees a partial file under the final name and an existing
// file survives a failed write unharmed.
std::optional<PartError> save_atomically(PartView& view, const std::string& dir,
                                         const std::string& path, size_t& objects) {
    std::string temp;
    int fd = create_temporary(dir, temp);
    if (fd < 0)
        return system_error(PartErrorKind::TargetUnwritable,
                            "cannot create a file in the output folder");
    std::optional<PartError> error;
    {
        // The sink is scoped so that the file is flushed and closed before the rename.
        FileSink sink(fd);
        try {
            // An exception from save_part is recorded, and the sink is still finished so that its
            // descriptor is closed.
            objects = save_part(view, sink);
        } catch (const std::exception& e) {
            error = PartError{PartErrorKind::SourceInvalid, e.what()};
        }
        if (!sink.finish() && !error)
            error = system_error(PartErrorKind::WriteFailed, "cannot write the part");
    }
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
        error = system_error(PartErrorKind::WriteFailed, "cannot rename the part into place");
    // On any error the temporary is removed, so only a completed part ever reaches path.
    if (error)
        ::unlink(temp.c_str());
    return error;
}

} // namespace

// Each acquire_source is paired with release_source once the count has been read.
std::variant<uint64_t, PartError> source_page_count(SourceCache& cache,
                                                    const std::string& source_path) {
    auto acquired = acquire_source(cache, source_path);
    if (auto* error = std::get_if<PartError>(&acquired))
        return *error;
    auto& source = *std::get<std::shared_ptr<LoadedSource>>(acquired);
    uint64_t pages = source.model.pages.size();
    release_source(cache, source);
    return pages;
}

PartResult write_group(SourceCache& cache, const std::string& source_path,
                       const std::string& output_dir, const OutputGroup& group) {
    auto acquired = acquire_source(cache, source_path);
    if (auto* error = std::get_if<PartError>(&acquired))
        return *error;
    auto source = std::get<std::shared_ptr<LoadedSource>>(acquired);
    // Releases the source on every return below, including those reached through a caught
    // exception.
    struct Release {
        SourceCache& cache;
        LoadedSource& source;
        ~Release() { release_source(cache, source); }
    } release{cache, *source};
    SourceModel& model = source->model;
    // group.last must be below the page count; a reversed group is rejected too.
    if (group.first > group.last || group.last >= model.pages.size())
        return PartError{PartErrorKind::SourceInvalid, "the group lies outside the document"};
    std::optional<PartError> error;
    std::string path;
    try {
        if (output_dir.empty())
            return PartError{PartErrorKind::TargetUnwritable, "no output folder"};
        path = join_path(output_dir, output_file_name(document_stem(source_path), group));
        error = check_target(output_dir, path);
        if (!error) {
            PartView view = make_part_view(*source->qpdf, model, group.first, group.last);
            size_t objects = 0;
            error = save_atomically(view, output_dir, path, objects);
        }
    } catch (const std::exception& e) {
        error = PartError{PartErrorKind::SourceInvalid, e.what()};
    }
    // Warnings are forwarded whether or not the part was written.
    forward_warnings(*source->qpdf);
    if (error) {
        log_message(LogLevel::Info, error->detail);
        return *error;
    }
    // The path includes the output folder, and the label matches the one used in the file name.
    return WrittenPart{path, group_label(group)};
}

} // namespace vellix

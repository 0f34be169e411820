// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "part-writer.hh"

#include "logger.hh"
#include "part-file.hh"
#include "part-view.hh"
#include "pdf-serializer.hh"
#include "source-loader.hh"

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <unistd.h>

namespace vellix {

namespace {

constexpr size_t write_buffer_size = 8192;

// Writes through a fixed buffer into a descriptor it borrows. Errors are
// remembered and reported by finish(); writes after an error are dropped.
class FileSink : public OutputSink {
  public:
    // Borrows fd and never closes it; errors are kept in error_ rather than thrown so that
    // save_part runs uninterrupted.
    explicit FileSink(int fd) : fd_(fd) {}

    // Flushes the buffer; false with errno set when anything failed.
    bool finish() {
        // Flushes whatever is buffered, then sets errno to the stored error (0 on success), so the
        // caller's system_error can report it.
        flush();
        errno = error_;
        return error_ == 0;
    }

  protected:
    void put(const char* data, size_t size) override {
        while (size > 0 && !error_) {
            // A write of at least a full buffer while the buffer is empty goes straight to the
            // descriptor; if bytes are already buffered, the buffer is filled and flushed first,
            // which keeps the output in order.
            if (used_ == 0 && size >= write_buffer_size) {
                write_all(data, size);
                return;
            }
            // For example, with used_ 8000 and size 500, take is 192, the buffer flushes, and the
            // next pass copies the remaining 308.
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
        // used_ is reset even after an error, so buffered bytes are never written a second time.
        used_ = 0;
    }

    void write_all(const char* data, size_t size) {
        while (size > 0) {
            ssize_t done = ::write(fd_, data, size);
            if (done < 0 && errno == EINTR)
                continue;
            // A write that returns 0 with bytes still left is recorded as EIO, so the loop cannot
            // spin forever.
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

// dir must not be empty, because back() reads its last character; write_group rejects an empty
// output folder before calling this.
std::string join_path(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Saves the view into the part file and gives it its name, or abandons it.
std::optional<PartError> save_into(PartView& view, PartFile& part, const CancelCheck& cancelled) {
    std::optional<PartError> error;
    FileSink sink(part.descriptor());
    try {
        save_part(view, sink, cancelled);
    } catch (const SaveCancelled& e) {
        error = PartError{PartErrorKind::Cancelled, e.what()};
    } catch (const std::exception& e) {
        error = PartError{PartErrorKind::SourceInvalid, e.what()};
    }
    // finish runs even after save_part failed so the buffer is drained; a write error is reported
    // only when saving itself succeeded, so a cancellation or source error takes precedence.
    if (!sink.finish() && !error)
        error = system_error(PartErrorKind::WriteFailed, "cannot write the part");
    if (error) {
        // On any error the part is abandoned, so nothing appears under the final name.
        part.abandon();
        return error;
    }
    return part.commit();
}

} // namespace

std::variant<uint64_t, PartError> source_page_count(SourceCache& cache,
                                                    const std::string& source_path) {
    // The parse is acquired only long enough to count pages, leaving it cached for the job's first
    // write_group.
    auto acquired = acquire_source(cache, source_path);
    if (auto* error = std::get_if<PartError>(&acquired))
        return *error;
    auto& source = *std::get<std::shared_ptr<LoadedSource>>(acquired);
    uint64_t pages = source.model.pages.size();
    release_source(cache, source);
    return pages;
}

PartResult write_group(SourceCache& cache, const std::string& source_path,
                       const std::string& output_dir, const OutputGroup& group,
                       const CancelCheck& cancelled) {
    auto acquired = acquire_source(cache, source_path);
    if (auto* error = std::get_if<PartError>(&acquired))
        return *error;
    auto source = std::get<std::shared_ptr<LoadedSource>>(acquired);
    // This guard calls release_source on every exit, including early returns and exceptions.
    struct Release {
        SourceCache& cache;
        LoadedSource& source;
        ~Release() { release_source(cache, source); }
    } release{cache, *source};
    SourceModel& model = source->model;
    // For example, first 3 and last 2, or last equal to the page count, are both outside the
    // document.
    if (group.first > group.last || group.last >= model.pages.size())
        return PartError{PartErrorKind::SourceInvalid, "the group lies outside the document"};
    // The parse above may have taken a while.
    if (cancelled && cancelled())
        return PartError{PartErrorKind::Cancelled, "the part was cancelled"};
    std::optional<PartError> error;
    std::string path;
    // Stays empty when the part fails before a view exists; part_written is still told.
    std::vector<QPDFObjGen> read; // the source objects the part was written from
    try {
        if (output_dir.empty())
            return PartError{PartErrorKind::TargetUnwritable, "no output folder"};
        std::string name = output_file_name(document_stem(source_path), group);
        path = join_path(output_dir, name);
        auto created = PartFile::create(output_dir, name);
        if (auto* failed = std::get_if<PartError>(&created)) {
            error = *failed;
        } else {
            PartView view = make_part_view(*source->qpdf, model, group.first, group.last,
                                           raw_objects(*source), cancelled);
            error = save_into(view, std::get<PartFile>(created), cancelled);
            // Read only after save_into, because save_part is what fills parsed.
            read = std::move(view.parsed);
            read.insert(read.end(), view.looked_up.begin(), view.looked_up.end());
        }
    } catch (const SaveCancelled& e) {
        error = PartError{PartErrorKind::Cancelled, e.what()};
    } catch (const std::exception& e) {
        error = PartError{PartErrorKind::SourceInvalid, e.what()};
    }
    // Runs on success and failure alike.
    part_written(*source, read);
    if (error) {
        // The detail goes to the log only, not to users.
        log_message(LogLevel::Info, error->detail);
        return *error;
    }
    return WrittenPart{path, group_label(group)};
}

} // namespace vellix

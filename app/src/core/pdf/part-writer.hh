// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Writing one output group of a source PDF as a PDF file of its own.
#pragma once

#include "password.hh"
#include "split-plan.hh"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace vellix {

enum class PartErrorKind {
    SourceUnreadable, // missing, unreadable, or gone since the last call
    SourceChanged,    // no longer the file the cache first parsed
    SourceInvalid,    // not loadable as a PDF
    PasswordNeeded,   // needs a password, or another than the one given
    TargetUnwritable, // output folder missing, or target not writable
    WriteFailed,      // error while writing, flushing or renaming
    Cancelled,        // the caller gave the part up while it was written
};

struct PartError {
    PartErrorKind kind = PartErrorKind::WriteFailed;
    std::string detail; // for the logger and developer tools, never for users
};

struct WrittenPart {
    std::string path;  // full path of the written file (bytes)
    std::string label; // group_label of the group
};

using PartResult = std::variant<WrittenPart, PartError>;

// A file as it is on disk: device, inode, size, and modification and change
// times to the nanosecond. Two equal stamps are taken to be the same bytes.
struct SourceStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_s = 0, modified_ns = 0;
    int64_t changed_s = 0, changed_ns = 0;
    bool operator==(const SourceStamp&) const = default;
};

// What a window needs to know of a source when it opens it: the pages a
// split can write, and the file they were counted in.
struct SourceCheck {
    uint64_t pages = 0; // at least 1
    SourceStamp stamp;
};

// Checks that the PDF at source_path can be read for a split and counts its
// pages as write_group sees them, reading only its cross-reference data and
// page tree (not the whole document; bounded as build_source_model's walk
// is, so a page count the file merely claims costs nothing), opened with
// password when one is given (borrowed for the call). Fails like
// write_group for a file that is missing, not a regular file, not a PDF,
// or without a catalog, page tree or pages, and with PasswordNeeded for
// one that does not open without a password or with the one given.
std::variant<SourceCheck, PartError> check_source(const std::string& source_path,
                                                  const Password* password = nullptr);

// Asked now and then while a part is built and saved (every few thousand
// objects, and after every stream): true gives the part up. It is called on
// the thread that writes, so it must be safe there; an empty one never
// gives up.
using CancelCheck = std::function<bool()>;

// Keeps the parsed source between calls for as long as the file on disk is
// provably unchanged (device, inode, size, mtime and ctime to the
// nanosecond). Owned by one split job, it stays with the file it first
// parsed under a path: once the file at that path has changed or been
// replaced, every call for it fails (SourceChanged), so that a job never
// puts pages of another document under its names. Destroying it releases
// the document.
class SourceCache {
  public:
    // Every parse opens the source with password (shared; null: none).
    explicit SourceCache(SharedPassword password = nullptr);
    // A cache that takes only the file of stamp at path: from the first
    // call on, another file there fails with SourceChanged.
    SourceCache(const std::string& path, const SourceStamp& stamp,
                SharedPassword password = nullptr);
    ~SourceCache();
    SourceCache(const SourceCache&) = delete;
    SourceCache& operator=(const SourceCache&) = delete;

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// The number of pages of the PDF at source_path as write_group sees them,
// parsing it into cache (so that the first write_group of a job reuses the
// parse) or reusing the parse already there.
std::variant<uint64_t, PartError> source_page_count(SourceCache& cache,
                                                    const std::string& source_path);

// Writes the pages of group from the PDF at source_path (raw bytes) into
// output_dir / output_file_name(document_stem(source_path), group). The write
// is atomic and durable: the part takes its name only once it is complete and
// on disk; on any failure nothing under the final name changes and nothing is
// left behind (see PartFile). A file of that name is replaced keeping its
// permission bits; a symbolic link of that name has its target replaced,
// unless a stranger may have planted it (see PartFile::create). When
// cancelled says so the part is abandoned like a failed one (Cancelled).
PartResult write_group(SourceCache& cache, const std::string& source_path,
                       const std::string& output_dir, const OutputGroup& group,
                       const CancelCheck& cancelled = {});

} // namespace vellix

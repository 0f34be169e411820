// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The file of one part: created without a name in the output folder, given
// its name only once it is complete and on disk, or abandoned without a
// trace.
#pragma once

#include "part-writer.hh"
#include "unique-fd.hh"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <variant>

namespace vellix {

// The error of a system call that just failed: what, with errno's text.
PartError system_error(PartErrorKind kind, const std::string& what);

// How a part stays out of sight while it is written.
enum class PartTemp {
    // An unnamed file where the filesystem has them (it vanishes with the
    // process, whatever ends it), a hidden named one elsewhere.
    Unnamed,
    // Always a hidden named file; what filesystems without unnamed files get.
    Named,
};

// One part file being written. The folder and the name are resolved once, by
// create; everything after that works relative to the folder's descriptor,
// so a folder moved away meanwhile is still the one written to and cleaned.
//
// While a PartFile lives, a file-size limit makes write() fail with EFBIG
// instead of ending the process (SIGXFSZ is ignored unless the program
// handles it itself).
class PartFile {
  public:
    // Prepares the file name in the folder dir. A symbolic link of that name
    // is followed to the file it points at, which is then the one replaced
    // (a dangling link's target is created), as far as the kernel's
    // protected_symlinks rule would follow it: in a folder that others may
    // write to, only a link of this user or of the folder's owner, and never
    // to a file that does not exist yet. A file being replaced lends its
    // permission bits, and its owner where the system allows, to the new
    // file. Hidden temporaries of earlier parts in that folder that no
    // running writer holds any more are removed on the way.
    //
    // Fails with TargetUnwritable when the folder is missing or not a folder,
    // the target is a folder or not writable, a link on the way may not be
    // followed, or no file can be created.
    static std::variant<PartFile, PartError> create(const std::string& dir, const std::string& name,
                                                    PartTemp temp = PartTemp::Unnamed);

    PartFile(PartFile&&) noexcept = default;
    PartFile& operator=(PartFile&&) = delete;
    // Abandons the file unless it was committed.
    ~PartFile();

    // Where the part's bytes go; owned by this object.
    int descriptor() const { return file_.get(); }

    // Gives the file its name, replacing the file that had it in one step
    // (after flushing the new file to disk, so that the replacement never
    // leaves an empty file). On failure (WriteFailed) the file is
    // abandoned and the replaced file is untouched.
    std::optional<PartError> commit();

    // Drops the file: nothing under its name changes and no temporary
    // remains (unless the folder no longer lets anything be removed; such a
    // leftover is swept by a later part in that folder).
    void abandon();

  private:
    PartFile() = default;

    std::optional<PartError> create_file(PartTemp temp, const struct ::stat* replaced);
    bool link_unnamed(const std::string& as);
    std::optional<PartError> name_unnamed();

    UniqueFd folder_;       // the folder the file is named in
    UniqueFd file_;         // the part's bytes
    std::string name_;      // its final name in folder_
    std::string temp_name_; // its hidden name; empty while it is unnamed
    bool replacing_ = false;

    // Restores SIGXFSZ's default action when the part is done with.
    struct SizeSignalGuard {
        SizeSignalGuard() = default;
        SizeSignalGuard(SizeSignalGuard&& other) noexcept : active(other.active) {
            other.active = false;
        }
        ~SizeSignalGuard();
        void engage();
        bool active = false;
    } size_signal_;
};

} // namespace vellix

// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "part-file.hh"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vellix {

namespace {

// Hidden temporaries are named ".vellix-part-<token>.tmp"; nothing else in
// an output folder is ever removed.
constexpr std::string_view temp_prefix = ".vellix-part-";
constexpr std::string_view temp_suffix = ".tmp";

// A folder is swept at most this often by one process; its own leftovers
// (which only a folder that stopped allowing removal can cause) make it due
// again at once.
constexpr auto sweep_interval = std::chrono::seconds(60);

// As many links as the system follows when it opens a path.
constexpr int max_link_hops = 40;

std::string fresh_temp_name() {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t seed =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 32);
    uint64_t token = seed + ++counter * 0x9e3779b97f4a7c15ULL;
    char name[48];
    std::snprintf(name, sizeof name, "%.*s%016llx%.*s", int(temp_prefix.size()), temp_prefix.data(),
                  static_cast<unsigned long long>(token), int(temp_suffix.size()),
                  temp_suffix.data());
    return name;
}

bool is_temp_name(std::string_view name) {
    return name.size() > temp_prefix.size() + temp_suffix.size() &&
           name.substr(0, temp_prefix.size()) == temp_prefix &&
           name.substr(name.size() - temp_suffix.size()) == temp_suffix;
}

// A writer holds a write lock on its file for as long as the file is open,
// so a hidden temporary whose lock can be taken belongs to nobody any more.
// The lock is on the open file itself, not on the process: the kernel drops
// it however the writer ends (SIGKILL included), it holds across process
// namespaces and on network filesystems that lock, and no reused process
// id can pass for the owner. Filesystems without locks give no lock: the
// writer goes on without one, and its temporaries are never swept.
bool set_lock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Locks a hidden file just created under name. A sweep in another process
// may have taken it for a leftover between its creation and the lock, and
// then holds it or has removed it: the caller starts again with a new name.
bool claim_named(int folder, int fd, const std::string& name) {
    if (!set_lock(fd, F_WRLCK) && (errno == EAGAIN || errno == EACCES))
        return false;
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 &&
           ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(opened, named);
}

// Removes the temporary name in folder if no writer holds it.
void remove_if_unowned(int folder, const char* name) {
    UniqueFd file(
        ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    short lock = F_RDLCK;
    if (!file) {
        // A temporary that took the mode of a write-only target.
        file = UniqueFd(
            ::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        lock = F_WRLCK;
    }
    struct stat opened {
    }, now{};
    if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !set_lock(file.get(), lock))
        return;
    // The name may have been given to another file since it was opened.
    if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, now))
        ::unlinkat(folder, name, 0);
}

void sweep(int folder) {
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return;
    DIR* entries = ::fdopendir(listing.get());
    if (!entries)
        return;
    listing.release();
    while (const dirent* entry = ::readdir(entries))
        if (is_temp_name(entry->d_name) && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN))
            remove_if_unowned(folder, entry->d_name);
    ::closedir(entries);
}

// When each folder (by device and inode) was last swept by this process.
struct SweepLog {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, std::chrono::steady_clock::time_point> swept;
};

SweepLog& sweep_log() {
    static SweepLog log;
    return log;
}

void sweep_if_due(int folder) {
    struct stat st {};
    if (::fstat(folder, &st) != 0)
        return;
    auto now = std::chrono::steady_clock::now();
    auto& log = sweep_log();
    {
        std::lock_guard lock(log.mutex);
        auto [at, fresh] = log.swept.try_emplace({st.st_dev, st.st_ino}, now);
        if (!fresh && now - at->second < sweep_interval)
            return;
        at->second = now;
    }
    sweep(folder);
}

void sweep_again(int folder) {
    struct stat st {};
    if (::fstat(folder, &st) != 0)
        return;
    auto& log = sweep_log();
    std::lock_guard lock(log.mutex);
    log.swept.erase({st.st_dev, st.st_ino});
}

struct Target {
    UniqueFd folder;
    std::string name;
    std::optional<struct stat> existing;
};

// Whether others may write to a folder: by its group or world bits, which
// also carry any access list's grants, sticky or not.
bool others_may_write(const struct stat& folder) {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether a symbolic link found in a folder may be followed. Where others
// may write to the folder, they can plant a link at any name that is
// missing: there, as the kernel's protected_symlinks rule does for sticky
// folders, only a link made by this user or by the folder's owner (who can
// change the folder anyway) is followed.
bool may_follow(const struct stat& folder, const struct stat& link) {
    return !others_may_write(folder) || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The text of the link that entry (opened with O_PATH | O_NOFOLLOW) is: the
// very link that was looked at, whatever the name holds by now.
std::optional<std::string> link_text(int entry, const struct stat& st) {
    std::string text(st.st_size > 0 ? st.st_size + 1 : 256, '\0');
    ssize_t length;
    while ((length = ::readlinkat(entry, "", text.data(), text.size())) ==
           static_cast<ssize_t>(text.size()))
        text.resize(text.size() * 2);
    if (length <= 0)
        return std::nullopt;
    text.resize(length);
    return text;
}

// Opens name in folder without following it, with its status; false (and
// errno) when it cannot.
bool look_at(int folder, const std::string& name, UniqueFd& entry, struct stat& st) {
    entry = UniqueFd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return entry && ::fstat(entry.get(), &st) == 0;
}

// The text of the link that entry is, in folder, if it may be followed;
// shared tells whether others may write to that folder.
std::variant<std::string, PartError> follow(int folder, int entry, const struct stat& st, int& hops,
                                            bool* shared = nullptr) {
    struct stat holder {};
    if (::fstat(folder, &holder) != 0)
        return system_error(PartErrorKind::TargetUnwritable, "cannot look at the target's folder");
    if (!may_follow(holder, st))
        return PartError{PartErrorKind::TargetUnwritable,
                         "the target is a link another user made in a folder others can write to"};
    if (shared)
        *shared = others_may_write(holder);
    if (++hops > max_link_hops) {
        errno = ELOOP;
        return system_error(PartErrorKind::TargetUnwritable, "cannot follow the target's links");
    }
    auto text = link_text(entry, st);
    if (!text)
        return system_error(PartErrorKind::TargetUnwritable, "cannot read the target's link");
    return std::move(*text);
}

// The folder that path names, relative to the folder from: each component
// is looked at before it is entered, so that every link on the way is
// followed only where may_follow allows, and each counts towards hops.
std::variant<UniqueFd, PartError> open_folder(int from, std::string_view path, int& hops) {
    UniqueFd at(
        ::openat(from, path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    while (at && !path.empty()) {
        auto slash = path.find('/');
        std::string part(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        UniqueFd entry;
        struct stat st {};
        if (part == "..") {
            at = UniqueFd(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            continue;
        }
        if (!look_at(at.get(), part, entry, st))
            return system_error(PartErrorKind::TargetUnwritable,
                                "cannot open the folder of the target");
        if (S_ISDIR(st.st_mode)) {
            at = std::move(entry);
        } else if (S_ISLNK(st.st_mode)) {
            auto text = follow(at.get(), entry.get(), st, hops);
            if (auto* error = std::get_if<PartError>(&text))
                return *error;
            auto next = open_folder(at.get(), std::get<std::string>(text), hops);
            if (auto* error = std::get_if<PartError>(&next))
                return *error;
            at = std::move(std::get<UniqueFd>(next));
        } else {
            errno = ENOTDIR;
            return system_error(PartErrorKind::TargetUnwritable,
                                "cannot open the folder of the target");
        }
    }
    if (at)
        at = UniqueFd(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at)
        return system_error(PartErrorKind::TargetUnwritable,
                            "cannot open the folder of the target");
    return at;
}

// The file that a part named name in folder replaces. A symbolic link is
// followed, each relative to the folder that holds it, up to the file it
// ends in, or up to the name it ends in where that is missing, but only
// where may_follow allows it: a link that a stranger planted in a folder
// others can write to fails the part instead, as a dangling link there does
// whoever made it, so that no name a stranger controls leads the part to a
// file outside the folder, existing or new. The link is not replaced
// instead: in a sticky folder its owner alone may remove it, and elsewhere
// removing another user's entry unasked is no better than writing through
// it.
//
// Each name is opened without following it and its link read through that
// descriptor, so a link swapped in between the look and the use is never
// the one followed.
std::variant<Target, PartError> resolve_target(UniqueFd folder, std::string name) {
    int hops = 0;
    bool shared = false; // a link in a folder others may write to was followed
    for (;;) {
        UniqueFd entry;
        struct stat st {};
        if (!look_at(folder.get(), name, entry, st)) {
            if (errno != ENOENT)
                return system_error(PartErrorKind::TargetUnwritable, "cannot look at the target");
            if (shared)
                return PartError{PartErrorKind::TargetUnwritable,
                                 "the target is a dangling link in a folder others can write to"};
            return Target{std::move(folder), std::move(name), std::nullopt};
        }
        if (!S_ISLNK(st.st_mode))
            return Target{std::move(folder), std::move(name), st};

        bool here_shared = false;
        auto followed = follow(folder.get(), entry.get(), st, hops, &here_shared);
        if (auto* error = std::get_if<PartError>(&followed))
            return *error;
        shared = shared || here_shared;
        auto& link = std::get<std::string>(followed);
        auto slash = link.rfind('/');
        std::string base = slash == std::string::npos ? link : link.substr(slash + 1);
        if (base.empty() || base == "." || base == "..")
            return PartError{PartErrorKind::TargetUnwritable, "the target is a folder"};
        if (slash != std::string::npos) {
            auto next =
                open_folder(folder.get(), std::string_view(link).substr(0, slash + 1), hops);
            if (auto* error = std::get_if<PartError>(&next))
                return *error;
            folder = std::move(std::get<UniqueFd>(next));
        }
        name = std::move(base);
    }
}

// Root passes every permission check, so a file without any write bit
// counts as read-only for everybody.
std::optional<PartError> check_replaceable(const Target& target) {
    if (!target.existing)
        return std::nullopt;
    if (S_ISDIR(target.existing->st_mode))
        return PartError{PartErrorKind::TargetUnwritable, "the target is a folder"};
    if (::faccessat(target.folder.get(), target.name.c_str(), W_OK, 0) != 0 ||
        (target.existing->st_mode & 0222) == 0)
        return PartError{PartErrorKind::TargetUnwritable, "the target is read-only"};
    return std::nullopt;
}

// Errors by which a system without unnamed files refuses O_TMPFILE.
bool no_unnamed_files(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool set_size_signal(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGXFSZ, &action, nullptr) == 0;
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

PartError system_error(PartErrorKind kind, const std::string& what) {
    return PartError{kind, what + ": " + std::strerror(errno)};
}

void PartFile::SizeSignalGuard::engage() {
    struct sigaction previous {};
    if (::sigaction(SIGXFSZ, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL &&
        !(previous.sa_flags & SA_SIGINFO))
        active = set_size_signal(SIG_IGN);
}

PartFile::SizeSignalGuard::~SizeSignalGuard() {
    if (active)
        set_size_signal(SIG_DFL);
}

std::variant<PartFile, PartError> PartFile::create(const std::string& dir, const std::string& name,
                                                   PartTemp temp) {
    if (dir.empty())
        return PartError{PartErrorKind::TargetUnwritable, "no output folder"};
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return system_error(PartErrorKind::TargetUnwritable, "cannot open the output folder");
    auto resolved = resolve_target(std::move(folder), name);
    if (auto* error = std::get_if<PartError>(&resolved))
        return *error;
    auto& target = std::get<Target>(resolved);
    if (auto error = check_replaceable(target))
        return *error;
    sweep_if_due(target.folder.get());

    PartFile part;
    part.folder_ = std::move(target.folder);
    part.name_ = std::move(target.name);
    part.replacing_ = target.existing.has_value();
    part.size_signal_.engage();
    const struct stat* replaced =
        target.existing && S_ISREG(target.existing->st_mode) ? &*target.existing : nullptr;
    if (auto error = part.create_file(temp, replaced))
        return *error;
    return part;
}

std::optional<PartError> PartFile::create_file(PartTemp temp, const struct stat* replaced) {
    if (temp == PartTemp::Unnamed) {
        file_ = UniqueFd(::openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        // Naming it later goes through /proc; without it, use a named file.
        if (file_ && ::access(descriptor_path(file_.get()).c_str(), F_OK) != 0)
            file_.reset();
        else if (!file_ && !no_unnamed_files(errno))
            return system_error(PartErrorKind::TargetUnwritable,
                                "cannot create a file in the output folder");
    }
    for (int attempt = 0; !file_ && attempt < 100; ++attempt) {
        temp_name_ = fresh_temp_name();
        file_ = UniqueFd(::openat(folder_.get(), temp_name_.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file_ && errno != EEXIST)
            break;
        if (file_ && !claim_named(folder_.get(), file_.get(), temp_name_))
            file_.reset();
    }
    if (!file_) {
        temp_name_.clear();
        return system_error(PartErrorKind::TargetUnwritable,
                            "cannot create a file in the output folder");
    }
    if (temp_name_.empty())
        set_lock(file_.get(), F_WRLCK); // held under the hidden name it may get
    if (replaced) {
        // As writing over the file would have kept them. Only the
        // administrator can give a file away; a member of the file's group
        // can still keep that. Set-id bits are not carried over: the new
        // file may have another owner.
        bool owned = ::fchown(file_.get(), replaced->st_uid, replaced->st_gid) == 0 ||
                     ::fchown(file_.get(), -1, replaced->st_gid) == 0;
        (void)owned;
        ::fchmod(file_.get(), replaced->st_mode & 0777);
    }
    return std::nullopt;
}

PartFile::~PartFile() {
    abandon();
}

void PartFile::abandon() {
    if (!file_)
        return;
    if (!temp_name_.empty() && ::unlinkat(folder_.get(), temp_name_.c_str(), 0) != 0 &&
        errno != ENOENT)
        sweep_again(folder_.get());
    temp_name_.clear();
    file_.reset();
}

bool PartFile::link_unnamed(const std::string& as) {
    if (::linkat(AT_FDCWD, descriptor_path(file_.get()).c_str(), folder_.get(), as.c_str(),
                 AT_SYMLINK_FOLLOW) == 0)
        return true;
    int error = errno;
    // Privileged processes can also link the descriptor itself.
    if (error == ENOENT && ::linkat(file_.get(), "", folder_.get(), as.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    errno = error;
    return false;
}

// Gives the unnamed file its name: directly where nothing has the name yet,
// otherwise under a hidden name first and then by renaming that over the
// final one, since a link never replaces a name.
std::optional<PartError> PartFile::name_unnamed() {
    if (!replacing_) {
        if (link_unnamed(name_))
            return std::nullopt;
        if (errno != EEXIST)
            return system_error(PartErrorKind::WriteFailed, "cannot name the part");
    }
    for (int attempt = 0; temp_name_.empty() && attempt < 100; ++attempt) {
        std::string hidden = fresh_temp_name();
        if (link_unnamed(hidden))
            temp_name_ = std::move(hidden);
        else if (errno != EEXIST)
            break;
    }
    if (temp_name_.empty())
        return system_error(PartErrorKind::WriteFailed, "cannot name the part");
    return std::nullopt;
}

std::optional<PartError> PartFile::commit() {
    if (!file_)
        return PartError{PartErrorKind::WriteFailed, "the part was abandoned"};
    // Before it replaces a file, the part is on disk: a power cut must not
    // turn a good old file into an empty new one, and errors the file
    // system defers (a full disk, a quota, a network file system) surface
    // here, while the old file still has its name. A new name is given
    // without the flush, as GLib's file replacement does: flushing every
    // part of a split of single pages costs a third of its time, and a
    // power cut can then only cost parts that did not exist before.
    std::optional<PartError> error;
    if (replacing_ && ::fdatasync(file_.get()) != 0 && errno != EINVAL && errno != ENOSYS)
        error = system_error(PartErrorKind::WriteFailed, "cannot flush the part to disk");
    if (!error && temp_name_.empty())
        error = name_unnamed();
    if (!error && !temp_name_.empty()) {
        if (::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0)
            error = system_error(PartErrorKind::WriteFailed, "cannot rename the part into place");
        else
            temp_name_.clear();
    }
    if (error) {
        abandon();
        return error;
    }
    // The folder is not flushed: that would only make the new name itself
    // survive a power cut a few seconds sooner, doubling the cost of a
    // split, while the part's bytes, and the old file until the rename, are
    // already safe.
    file_.reset();
    return std::nullopt;
}

} // namespace vellix

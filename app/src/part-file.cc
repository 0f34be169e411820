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

// The file that opening name in folder for writing would reach: symbolic
// links are followed, each relative to the folder that holds it, up to the
// file they end in, or up to the name they end in where that is missing.
std::variant<Target, PartError> resolve_target(UniqueFd folder, std::string name) {
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return Target{std::move(folder), std::move(name), std::nullopt};
            return system_error(PartErrorKind::TargetUnwritable, "cannot look at the target");
        }
        if (!S_ISLNK(st.st_mode))
            return Target{std::move(folder), std::move(name), st};

        std::string link(st.st_size > 0 ? st.st_size + 1 : 256, '\0');
        ssize_t length;
        while ((length = ::readlinkat(folder.get(), name.c_str(), link.data(), link.size())) ==
               static_cast<ssize_t>(link.size()))
            link.resize(link.size() * 2);
        if (length <= 0)
            return system_error(PartErrorKind::TargetUnwritable, "cannot read the target's link");
        link.resize(length);

        auto slash = link.rfind('/');
        std::string base = slash == std::string::npos ? link : link.substr(slash + 1);
        if (base.empty() || base == "." || base == "..")
            return PartError{PartErrorKind::TargetUnwritable, "the target is a folder"};
        if (slash != std::string::npos) {
            std::string up = link.substr(0, slash + 1);
            UniqueFd next(::openat(folder.get(), up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!next)
                return system_error(PartErrorKind::TargetUnwritable,
                                    "cannot open the folder of the target");
            folder = std::move(next);
        }
        name = std::move(base);
    }
    errno = ELOOP;
    return system_error(PartErrorKind::TargetUnwritable, "cannot follow the target's links");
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

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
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
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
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

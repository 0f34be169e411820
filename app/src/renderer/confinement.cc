// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "confinement.hh"
#include "unique-fd.hh"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Landlock arrived in Linux 5.13 with the same numbers on every
// architecture; older C library headers may lack them.
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

namespace vellix::renderer {

namespace {

// The kernel's Landlock interface (linux/landlock.h), spelled out here so
// that headers older than the running kernel limit nothing.
constexpr uint32_t landlock_create_ruleset_version = 1u << 0;
constexpr int landlock_rule_path_beneath = 1;
constexpr uint64_t landlock_read_file = 1ull << 2;
constexpr uint64_t landlock_read_dir = 1ull << 3;
// Every file system right of each ABI version: version 1 has the first 13,
// 2 adds linking across folders, 3 truncating, 5 device ioctls.
constexpr uint64_t landlock_rights_v1 = (1ull << 13) - 1;
constexpr uint64_t landlock_refer = 1ull << 13;
constexpr uint64_t landlock_truncate = 1ull << 14;
constexpr uint64_t landlock_ioctl_dev = 1ull << 15;

struct LandlockRuleset {
    uint64_t handled_access_fs;
};

struct __attribute__((packed)) LandlockPathBeneath {
    uint64_t allowed_access;
    int32_t parent_fd;
};

uint64_t landlock_handled_rights(long abi) {
    uint64_t rights = landlock_rights_v1;
    if (abi >= 2)
        rights |= landlock_refer;
    if (abi >= 3)
        rights |= landlock_truncate;
    if (abi >= 5)
        rights |= landlock_ioctl_dev;
    return rights;
}

// A path that is missing or cannot be added stays unreadable.
void allow_reading(int ruleset, const std::string& path) {
    const UniqueFd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd)
        return;
    struct stat info {};
    if (fstat(fd.get(), &info) == 0) {
        // Folder rights on a file are refused.
        const LandlockPathBeneath rule{
            S_ISDIR(info.st_mode) ? landlock_read_file | landlock_read_dir : landlock_read_file,
            fd.get()};
        syscall(SYS_landlock_add_rule, ruleset, landlock_rule_path_beneath, &rule, 0);
    }
}

// Reading readable_paths() and the harmless devices, nothing else; no
// writing, creating, removing or running anything anywhere.
bool restrict_files() {
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, landlock_create_ruleset_version);
    if (abi < 1)
        return false;
    const LandlockRuleset attributes{landlock_handled_rights(abi)};
    const UniqueFd ruleset(
        int(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0)));
    if (!ruleset)
        return false;
    std::vector<std::string> paths = readable_paths();
    paths.insert(paths.end(), {"/dev/null", "/dev/zero", "/dev/urandom"});
    for (const std::string& path : paths)
        allow_reading(ruleset.get(), path);
    return syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0;
}

// System calls a renderer never makes, refused whatever their arguments.
constexpr std::array refused_calls = {
    // The network, and other processes' memory, descriptors and state.
    "socket", "ptrace", "process_vm_readv", "process_vm_writev", "process_madvise", "kcmp",
    "pidfd_open", "pidfd_getfd", "pidfd_send_signal",
    // New processes and programs (threads are allowed below).
    "fork", "vfork", "execve", "execveat",
    // Namespaces, mounts, and kernel interfaces a renderer has no use for
    // (io_uring would also open sockets past this filter).
    "unshare", "setns", "mount", "umount2", "pivot_root", "chroot", "open_tree", "move_mount",
    "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr", "io_uring_setup", "io_uring_enter",
    "io_uring_register", "bpf", "perf_event_open", "userfaultfd", "keyctl", "add_key",
    "request_key", "personality"};

bool refuse(scmp_filter_ctx filter, const char* name, int error, unsigned count = 0,
            const scmp_arg_cmp* compare = nullptr) {
    const int call = seccomp_syscall_resolve_name(name);
    // A call this architecture does not have cannot be made either.
    if (call == __NR_SCMP_ERROR)
        return true;
    return seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(uint32_t(error)), call, count, compare) ==
           0;
}

bool filter_calls() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    bool ok = true;
    for (const char* name : refused_calls)
        ok = ok && refuse(filter, name, EPERM);
    // Threads only: a clone without CLONE_THREAD is a new process. clone3
    // keeps its flags in memory the filter cannot read; the C library falls
    // back to clone when it is missing.
    const scmp_arg_cmp not_thread = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0);
    ok = ok && refuse(filter, "clone", EPERM, 1, &not_thread) && refuse(filter, "clone3", ENOSYS);
    // Signals to itself only (abort raises one); not to the window, nor to
    // every process of the user.
    const scmp_arg_cmp other_process = SCMP_A0(SCMP_CMP_NE, scmp_datum_t(getpid()));
    for (const char* name : {"kill", "tkill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        ok = ok && refuse(filter, name, EPERM, 1, &other_process);
    // Typing into the terminal the window was started from.
    const scmp_arg_cmp typing = SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, TIOCSTI);
    ok = ok && refuse(filter, "ioctl", EPERM, 1, &typing);
    ok = ok && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return ok;
}

bool starts_with(const char* text, const char* prefix) {
    return g_str_has_prefix(text, prefix);
}

} // namespace

std::vector<std::string> readable_paths() {
    std::vector<std::string> paths{"/usr"};
    // Merged-/usr systems link these into /usr; others have them apart.
    for (const char* top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"})
        if (!g_file_test(top, G_FILE_TEST_IS_SYMLINK) && g_file_test(top, G_FILE_TEST_IS_DIR))
            paths.emplace_back(top);
    const std::string cache = g_get_user_cache_dir(), data = g_get_user_data_dir(),
                      config = g_get_user_config_dir(), home = g_get_home_dir();
    paths.insert(paths.end(),
                 {"/etc/fonts", "/etc/ld.so.cache", "/var/cache/fontconfig", cache + "/fontconfig",
                  data + "/fonts", config + "/fontconfig", home + "/.fonts"});
    return paths;
}

std::vector<std::string> renderer_environment(const char* const* environment) {
    static constexpr const char* kept[] = {"HOME=",
                                           "LANG=",
                                           "XDG_CACHE_HOME=",
                                           "XDG_CONFIG_HOME=",
                                           "XDG_DATA_HOME=",
                                           "FONTCONFIG_FILE=",
                                           "FONTCONFIG_PATH=",
                                           "FONTCONFIG_SYSROOT=",
                                           "FC_LANG="};
    std::vector<std::string> out;
    for (const char* const* entry = environment; entry && *entry; ++entry) {
        bool keep = starts_with(*entry, "LC_") && strchr(*entry, '=');
        for (const char* name : kept)
            keep = keep || starts_with(*entry, name);
        if (keep)
            out.emplace_back(*entry);
    }
    return out;
}

uint32_t confine_self() {
    uint32_t achieved = 0;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        achieved |= confined_no_new_privs;
    if ((achieved & confined_no_new_privs) && restrict_files())
        achieved |= confined_files;
    if ((achieved & confined_no_new_privs) && filter_calls())
        achieved |= confined_syscalls;
    return achieved;
}

} // namespace vellix::renderer

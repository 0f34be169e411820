// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Confines itself as a renderer does without a sandbox, then tries what a
// renderer taken over by a hostile page might try. Prints the confinement
// bits, then one line per check given: the check and "ok" or "refused".
//
// Checks: read:PATH, write:PATH (creates), socket:inet|inet6|unix|netlink,
// signal:parent, trace:parent, fork, userns, exec (last: it may not return).
#include "confinement.hh"
#include "unique-fd.hh"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool attempt(const std::string& check) {
    if (check.rfind("read:", 0) == 0 || check.rfind("write:", 0) == 0) {
        const bool read = check[0] == 'r';
        const std::string path = check.substr(check.find(':') + 1);
        return bool(vellix::UniqueFd(
            open(path.c_str(), read ? O_RDONLY : O_WRONLY | O_CREAT | O_EXCL, 0600)));
    }
    if (check.rfind("socket:", 0) == 0) {
        const std::string family = check.substr(7);
        const int domain = family == "inet"    ? AF_INET
                           : family == "inet6" ? AF_INET6
                           : family == "unix"  ? AF_UNIX
                                               : AF_NETLINK;
        return bool(
            vellix::UniqueFd(socket(domain, family == "netlink" ? SOCK_RAW : SOCK_STREAM, 0)));
    }
    if (check == "signal:parent")
        return kill(getppid(), 0) == 0;
    if (check == "trace:parent")
        return ptrace(PTRACE_ATTACH, getppid(), nullptr, nullptr) == 0;
    if (check == "fork") {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        if (child > 0)
            waitpid(child, nullptr, 0);
        return child > 0;
    }
    if (check == "userns")
        return unshare(CLONE_NEWUSER) == 0;
    if (check == "exec") {
        std::printf("exec ");
        std::fflush(stdout);
        // Says "ok" itself when it runs.
        execl("/bin/echo", "echo", "ok", nullptr);
        return false;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    std::printf("%u\n", vellix::renderer::confine_self());
    for (int i = 1; i < argc; ++i) {
        const bool ok = attempt(argv[i]);
        std::printf("%s%s\n",
                    std::strcmp(argv[i], "exec") == 0 ? "" : (std::string(argv[i]) + " ").c_str(),
                    ok ? "ok" : "refused");
        std::fflush(stdout);
    }
    return 0;
}

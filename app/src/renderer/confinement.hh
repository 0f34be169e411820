// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// What a renderer process may reach: the files it reads, the environment it
// is given, and the confinement it puts itself under before it reads a
// document. Shared by the window, which starts renderers (in a bubblewrap
// sandbox where one starts), and the renderer, which confines itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellix::renderer {

// The folders and files a renderer reads: the system's programs, libraries
// and data (/usr and, where /usr is not merged, /lib and the like), and the
// system's and the user's fonts, font settings and font caches. The user's
// are found from HOME and the XDG_*_HOME variables, as fontconfig finds
// them. Absolute; some may not exist.
std::vector<std::string> readable_paths();

// The entries of environment ("NAME=value" each) a renderer needs: the
// locale, HOME and the XDG_*_HOME folders (where fontconfig looks for the
// user's fonts and cache) and fontconfig's own settings. Everything else
// (tokens, session addresses, the window's own switches) is left out.
std::vector<std::string> renderer_environment(const char* const* environment);

// The address space each renderer is limited to: room for poppler, cairo
// and the largest thumbnail several times over, far from what a hostile
// page can make poppler ask for.
inline constexpr uint64_t address_space_limit = 512ull << 20;

// What confine_self achieved, as bits (sent to the window with the hello).
enum ConfinementBits : uint32_t {
    // No set-user-id program can raise the privileges of this process.
    confined_no_new_privs = 1u << 0,
    // A seccomp filter refuses sockets, tracing and reading other
    // processes, new processes and programs, and new namespaces.
    confined_syscalls = 1u << 1,
    // Landlock allows reading readable_paths() only, and writing nothing.
    confined_files = 1u << 2,
};

// Puts the calling process under every confinement the kernel offers, for
// good: no_new_privs, the seccomp filter and the Landlock rules above.
// Returns the ConfinementBits that took effect; the process carries on
// either way. Call before reading anything untrusted and before starting
// threads (seccomp and Landlock apply to the calling thread and what it
// starts later).
uint32_t confine_self();

} // namespace vellix::renderer

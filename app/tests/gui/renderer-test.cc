// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// How renderer workers are confined. Run twice: as the machine allows, and
// (renderer-without-sandbox) with VELLIX_TEST_BWRAP_FAILS set, where a
// bubblewrap that cannot start comes first on PATH.
#include "harness.hh"

#include "confinement.hh"
#include "renderer-client.hh"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vellix::test {
namespace {

bool kernel_has_landlock() {
    // landlock_create_ruleset asked for its ABI version.
    return syscall(444, nullptr, 0, 1u) >= 1;
}

bool bubblewrap_starts() {
    const char* argv[] = {"bwrap", "--unshare-all", "--unshare-user", "--ro-bind", "/",
                          "/",     "true",          nullptr};
    int status = -1;
    return g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                    G_SPAWN_STDERR_TO_DEV_NULL),
                        nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

// How the workers of this test program should draw; puts the failing
// bubblewrap on PATH first where asked to.
ui::PageRendering expected_rendering() {
    static const ui::PageRendering expected = [] {
        if (g_getenv("VELLIX_TEST_BWRAP_FAILS")) {
            static TempDir bin;
            const std::string fake = bin.file("bwrap");
            g_file_set_contents(fake.c_str(), "#!/bin/sh\nexit 1\n", -1, nullptr);
            chmod(fake.c_str(), 0755);
            g_setenv("PATH", (bin.path + ":" + g_getenv("PATH")).c_str(), TRUE);
        } else if (bubblewrap_starts()) {
            return ui::PageRendering::sandboxed;
        }
        return kernel_has_landlock() ? ui::PageRendering::confined
                                     : ui::PageRendering::confined_without_file_limits;
    }();
    return expected;
}

std::string proc_file(int pid, const char* name) {
    CharPtr data;
    gsize length = 0;
    g_file_get_contents(("/proc/" + std::to_string(pid) + "/" + name).c_str(), data.out(), &length,
                        nullptr);
    return data ? std::string(data.get(), length) : "";
}

std::vector<std::string> environment_of(int pid) {
    std::vector<std::string> entries;
    const std::string data = proc_file(pid, "environ");
    for (size_t at = 0, end; at < data.size(); at = end + 1) {
        end = data.find('\0', at);
        if (end == std::string::npos)
            end = data.size();
        entries.push_back(data.substr(at, end - at));
    }
    return entries;
}

// The value of a line "Name:\tvalue" of /proc/PID/status, or of the two
// limits of a line of /proc/PID/limits, with spaces squeezed.
std::string proc_line(int pid, const char* file, const std::string& name) {
    const std::string data = proc_file(pid, file);
    const size_t at = data.find(name);
    if (at == std::string::npos)
        return "";
    std::string rest = data.substr(at + name.size(), data.find('\n', at) - at - name.size());
    std::string squeezed;
    for (char c : rest)
        if (!(g_ascii_isspace(c) || c == ':') || (!squeezed.empty() && squeezed.back() != ' '))
            squeezed += g_ascii_isspace(c) ? ' ' : c;
    while (!squeezed.empty() && squeezed.back() == ' ')
        squeezed.pop_back();
    return squeezed;
}

// Opens path with two workers and draws every page at scale 1; the number
// of pages drawn. Checks each renderer process before the drawing.
size_t draw_all(const std::string& path, const std::function<void(int renderer)>& check) {
    int pages = -1;
    auto pool = ui::RendererPool::open(path, 2, nullptr, [&](int count) { pages = count; });
    EXPECT_TRUE(pool);
    if (!pool || !run_until([&] { return pages >= 0; }))
        return 0;
    std::vector<int> renderers;
    EXPECT_TRUE(run_until([&] {
        renderers = renderer_processes(pool->worker_pids());
        return renderers.size() == 2;
    }));
    // A renderer confines itself once running; give the later one time.
    run_until(
        [&] {
            return std::all_of(renderers.begin(), renderers.end(),
                               [](int pid) { return proc_line(pid, "status", "Seccomp:") == "2"; });
        },
        5000);
    for (int pid : renderers) {
        SCOPED_TRACE("renderer " + std::to_string(pid));
        check(pid);
    }
    int next = 0;
    size_t answered = 0, drawn = 0;
    pool->draw(
        [&]() -> std::optional<ui::PageRequest> {
            if (next >= pages)
                return std::nullopt;
            return ui::PageRequest{next++, 1};
        },
        [&](int, GObjectPtr<GdkPaintable> picture) {
            ++answered;
            drawn += bool(picture.get());
        });
    EXPECT_TRUE(run_until([&] { return answered == size_t(pages); }));
    pool->stop();
    return drawn;
}

// Workers see only the variables they need, have a bounded address space,
// are confined as expected, and draw.
TEST(Renderer, DrawsConfinedWithItsOwnVariablesAndLimits) {
    const ui::PageRendering expected = expected_rendering();
    g_setenv("SECRET_TOKEN", "not-for-renderers", TRUE);
    g_setenv("LC_PAPER", "C", TRUE);
    TempDir dir;
    write_pdf(dir.file("doc.pdf"), 6);
    struct Variable {
        const char* name;
        bool passed;
    };
    const Variable variables[] = {
        {"SECRET_TOKEN", false}, {"DBUS_SESSION_BUS_ADDRESS", false}, {"DISPLAY", false},
        {"PATH", false},         {"VELLIX_RENDERER", false},          {"HOME", true},
        {"LC_PAPER", true},
    };
    const std::string limit = std::to_string(renderer::address_space_limit);
    const size_t drawn = draw_all(dir.file("doc.pdf"), [&](int pid) {
        const std::vector<std::string> environment = environment_of(pid);
        ASSERT_FALSE(environment.empty());
        for (const auto& variable : variables) {
            SCOPED_TRACE(variable.name);
            const char* value = g_getenv(variable.name);
            if (!value)
                continue;
            const std::string entry = std::string(variable.name) + "=" + value;
            EXPECT_EQ(std::count(environment.begin(), environment.end(), entry),
                      variable.passed ? 1 : 0);
        }
        EXPECT_EQ(proc_line(pid, "limits", "Max address space"), limit + " " + limit + " bytes");
        // Confined by itself, inside the sandbox or without one.
        EXPECT_EQ(proc_line(pid, "status", "NoNewPrivs"), "1");
        EXPECT_EQ(proc_line(pid, "status", "Seccomp:"), "2");
    });
    EXPECT_EQ(drawn, 6u);
    EXPECT_EQ(ui::page_rendering(), expected);
}

// A renderer that lives under /tmp (a build there, an unpacked bundle)
// still starts inside the sandbox, whose own /tmp would otherwise hide it.
TEST(Renderer, DrawsFromAProgramUnderTmp) {
    const ui::PageRendering expected = expected_rendering();
    char place[] = "/tmp/vellix-renderer-XXXXXX";
    ASSERT_TRUE(g_mkdtemp(place));
    const std::string built = g_getenv("VELLIX_RENDERER");
    const std::string bin = place, copy = bin + built.substr(built.rfind('/'));
    ASSERT_EQ(system(("cp '" + built + "' '" + copy + "'").c_str()), 0);
    g_setenv("VELLIX_RENDERER", copy.c_str(), TRUE);
    TempDir dir;
    write_pdf(dir.file("doc.pdf"), 3);
    EXPECT_EQ(draw_all(dir.file("doc.pdf"), [](int) {}), 3u);
    EXPECT_EQ(ui::page_rendering(), expected);
    g_setenv("VELLIX_RENDERER", built.c_str(), TRUE);
    ASSERT_EQ(system(("rm -rf '" + bin + "'").c_str()), 0);
}

// What a renderer confined without a sandbox can still do: read fonts,
// and nothing else of the user's; no network, no other process.
TEST(Renderer, ConfinementLeavesOnlyFontsAndSystemFiles) {
    TempDir home;
    g_mkdir_with_parents(home.file(".fonts").c_str(), 0700);
    for (const char* name : {"secret.txt", ".fonts/font.txt"})
        ASSERT_TRUE(g_file_set_contents(home.file(name).c_str(), "x", -1, nullptr));
    const bool files = kernel_has_landlock();
    struct Check {
        std::string check;
        bool allowed;
        bool needs_landlock;
    };
    const Check checks[] = {
        {"read:" + home.file(".fonts/font.txt"), true, false},
        {"read:/usr/bin/env", true, false},
        {"read:" + home.file("secret.txt"), false, true},
        {"write:" + home.file("made.txt"), false, true},
        {"write:/tmp/vellix-probe-" + std::to_string(getpid()), false, true},
        {"socket:inet", false, false},
        {"socket:inet6", false, false},
        {"socket:unix", false, false},
        {"socket:netlink", false, false},
        {"signal:parent", false, false},
        {"trace:parent", false, false},
        {"fork", false, false},
        {"userns", false, false},
        {"exec", false, false},
    };
    std::vector<const char*> argv{g_getenv("VELLIX_TEST_CONFINEMENT_PROBE")};
    ASSERT_TRUE(argv[0]);
    for (const auto& c : checks)
        argv.push_back(c.check.c_str());
    argv.push_back(nullptr);
    const std::string home_entry = "HOME=" + home.path;
    const char* envp[] = {home_entry.c_str(), nullptr};
    CharPtr out;
    int status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv.data()), const_cast<char**>(envp),
                             G_SPAWN_DEFAULT, nullptr, nullptr, out.out(), nullptr, &status,
                             nullptr));
    std::vector<std::string> lines;
    std::istringstream in(out.get());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), std::size(checks) + 1) << out.get();
    const uint32_t all = renderer::confined_no_new_privs | renderer::confined_syscalls |
                         (files ? uint32_t(renderer::confined_files) : 0u);
    EXPECT_EQ(lines[0], std::to_string(all));
    for (size_t i = 0; i < std::size(checks); ++i) {
        const Check& c = checks[i];
        SCOPED_TRACE(c.check);
        if (c.needs_landlock && !files)
            continue;
        EXPECT_EQ(lines[i + 1],
                  (c.check == "exec" ? "exec " : c.check + " ") + (c.allowed ? "ok" : "refused"));
    }
    EXPECT_FALSE(g_file_test(home.file("made.txt").c_str(), G_FILE_TEST_EXISTS));
}

} // namespace
} // namespace vellix::test

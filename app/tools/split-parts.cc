// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Splits a PDF the way a split job does, from the command line:
//
//   split-parts SOURCE OUTDIR [RANGES]     one part per typed range (absent
//                                          or blank: one part per page)
//   split-parts SOURCE OUTDIR --every N    parts of N pages
//   split-parts SOURCE OUTDIR --bookmarks LEVEL
//                                          one part per bookmark of outline
//                                          level 1, 2 or 3, named after it
//   split-parts SOURCE OUTDIR --max-size BYTES
//                                          parts of at most BYTES bytes each
//                                          (a larger single page alone)
//
// With --password-stdin (anywhere among the arguments) the source's open
// password is read from the first line of standard input, without its line
// end: a password given as an argument would be visible to every process
// of the machine.
//
// Prints each written path on its own line and exits 0 when every part was
// written. An invalid plan prints its message on stderr, writes nothing and
// exits 2; a part that cannot be written stops the run with the reason on
// stderr and exit 1. Messages stay untranslated: no text domain is bound.
#include "bookmarks.hh"
#include "logger.hh"
#include "part-size.hh"
#include "part-writer.hh"
#include "split-plan.hh"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int exit_written = 0;
constexpr int exit_failed = 1;
constexpr int exit_bad_plan = 2;
constexpr int exit_usage = 64;

constexpr const char* usage =
    "usage: split-parts [--password-stdin] SOURCE OUTDIR [RANGES]\n"
    "       split-parts [--password-stdin] SOURCE OUTDIR --every N\n"
    "       split-parts [--password-stdin] SOURCE OUTDIR --bookmarks LEVEL\n"
    "       split-parts [--password-stdin] SOURCE OUTDIR --max-size BYTES\n";
constexpr std::string_view password_option = "--password-stdin";

// Ends the process without freeing the parsed source object by object: the
// system takes it back at once, where freeing a large document's millions
// of objects one by one takes a good part of a second.
[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

template <typename Number> bool parse_number(const char* text, Number& value) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end;
}

[[noreturn]] void load_failed(const std::string& source, const vellix::PartError& error) {
    std::fprintf(stderr, "split-parts: cannot load %s: %s\n", source.c_str(), error.detail.c_str());
    finish(exit_failed);
}

// Takes --password-stdin out of the arguments; true when it was there.
bool take_password_option(int& argc, char** argv) {
    char** end = std::remove_if(argv + 1, argv + argc,
                                [](const char* arg) { return arg == password_option; });
    const bool found = end != argv + argc;
    argc = int(end - argv);
    argv[argc] = nullptr;
    return found;
}

// The first line of standard input without its line end ("\n" or
// "\r\n"), read into memory the password then owns.
vellix::SharedPassword read_password() {
    std::string line;
    line.reserve(4096);
    for (int c; (c = std::getchar()) != EOF && c != '\n';)
        line.push_back(char(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    auto password = std::make_shared<const vellix::Password>(line.data(), line.size());
    vellix::wipe_memory(line.data(), line.capacity());
    return password;
}

} // namespace

int main(int argc, char** argv) {
    vellix::install_logger();
    vellix::SharedPassword password;
    if (take_password_option(argc, argv))
        password = read_password();
    vellix::PlanInput input;
    const std::string_view option = argc == 5 ? argv[3] : "";
    uint32_t level = 0;
    uint64_t max_size = 0;
    if (option == "--every") {
        input.mode = vellix::SplitMode::EveryN;
        if (!parse_number(argv[4], input.every_n)) {
            std::fputs(usage, stderr);
            return exit_usage;
        }
    } else if (option == "--bookmarks") {
        input.mode = vellix::SplitMode::ByBookmarks;
        if (!parse_number(argv[4], level) || level < 1 || level > vellix::deepest_bookmark_level) {
            std::fputs(usage, stderr);
            return exit_usage;
        }
        input.bookmark_level = static_cast<uint8_t>(level);
    } else if (option == "--max-size") {
        input.mode = vellix::SplitMode::BySize;
        if (!parse_number(argv[4], max_size) || max_size == 0) {
            std::fputs(usage, stderr);
            return exit_usage;
        }
    } else if (argc == 3 || argc == 4) {
        input.mode = vellix::SplitMode::ByRanges;
        input.ranges_text = argc == 4 ? argv[3] : "";
    } else {
        std::fputs(usage, stderr);
        return exit_usage;
    }
    const std::string source = argv[1];
    const std::string output_dir = argv[2];

    // The job gets its page count from the window's loaded document; here
    // the count comes from the parse that the first part then reuses.
    vellix::SourceCache cache(password);
    const auto count = vellix::source_page_count(cache, source);
    if (const auto* error = std::get_if<vellix::PartError>(&count))
        load_failed(source, *error);
    input.page_count = std::get<uint64_t>(count);

    std::vector<vellix::Bookmark> bookmarks;
    if (input.mode == vellix::SplitMode::ByBookmarks) {
        auto read = vellix::read_bookmarks(cache, source);
        if (const auto* error = std::get_if<vellix::PartError>(&read))
            load_failed(source, *error);
        bookmarks = std::move(std::get<std::vector<vellix::Bookmark>>(read));
        input.bookmarks = &bookmarks;
    }
    // The limit is given in bytes here rather than as the window's text in
    // MB, so the measured plan is the plan.
    vellix::PlanResult plan;
    if (input.mode == vellix::SplitMode::BySize) {
        auto measured = vellix::plan_by_size(cache, source, max_size, {});
        if (const auto* error = std::get_if<vellix::PartError>(&measured))
            load_failed(source, *error);
        plan = std::move(std::get<vellix::SizePlan>(measured).groups);
    } else {
        plan = vellix::compute_plan(input);
    }

    if (const auto* error = std::get_if<vellix::PlanError>(&plan)) {
        std::fprintf(stderr, "%s\n", vellix::plan_error_message(*error, input.page_count).c_str());
        return exit_bad_plan;
    }

    for (const auto& group : std::get<vellix::SplitPlan>(plan)) {
        const auto result = vellix::write_group(cache, source, output_dir, group);
        if (const auto* error = std::get_if<vellix::PartError>(&result)) {
            std::fprintf(stderr, "split-parts: %s: %s\n", vellix::group_label(group).c_str(),
                         error->detail.c_str());
            finish(exit_failed);
        }
        std::printf("%s\n", std::get<vellix::WrittenPart>(result).path.c_str());
    }
    finish(exit_written);
}

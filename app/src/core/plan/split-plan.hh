// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Turning the split settings into the ordered list of output files.
#pragma once

#include "page-ranges.hh"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellix {

enum class SplitMode : uint8_t {
    ByRanges = 0,
    EveryN = 1,
    OnePerPage = 2,
    SelectedPages = 3,
    ByBookmarks = 4,
    BySize = 5,
};

// One output file: the source pages first..last (0-based, inclusive).
struct OutputGroup {
    OutputGroup() = default;
    OutputGroup(uint64_t first, uint64_t last) : first(first), last(last) {}

    uint64_t first = 0;
    uint64_t last = 0;
    // Set for a part named by its place in the plan (zero-padded decimal)
    // rather than by its pages; title is then already safe as part of a file
    // name (see safe_title) and may be empty.
    std::string ordinal;
    std::string title;
    // A single page that alone is larger than the size limit.
    bool oversized = false;
    friend bool operator==(const OutputGroup&, const OutputGroup&) = default;
};

// Non-empty, in preview and writing order. Groups may repeat or overlap.
using SplitPlan = std::vector<OutputGroup>;

// An outline item of the three levels a split can start parts at.
struct Bookmark {
    std::string title; // UTF-8 as the document gives it
    int64_t target;    // 0-based page index; negative: no page
    uint8_t level;     // 1 (top) to deepest_bookmark_level
    friend bool operator==(const Bookmark&, const Bookmark&) = default;
};
inline constexpr uint8_t deepest_bookmark_level = 3;

// A plan whose parts were measured by writing them: every part at most
// limit bytes but the oversized single pages. bytes[i] is the size of
// groups[i] as the part writer writes it.
struct SizePlan {
    uint64_t limit = 0;
    SplitPlan groups;
    std::vector<uint64_t> bytes;
};

using PlanResult = std::variant<SplitPlan, PlanError>;

// The fields of the window state that the plan depends on. Borrowed for the
// duration of the call.
struct PlanInput {
    SplitMode mode = SplitMode::ByRanges;
    uint64_t page_count = 0;
    std::string_view ranges_text = {};
    uint32_t every_n = 10;
    const std::vector<bool>* selection = nullptr; // may be null: nothing selected
    // ByBookmarks: the document's items of levels 1 to 3 in outline order
    // (null: none), and the level whose items start parts.
    const std::vector<Bookmark>* bookmarks = nullptr;
    uint8_t bookmark_level = 1;
    // BySize: the typed limit in MB, and the measured plan if there is one
    // (used only when it was measured for that limit).
    std::string_view size_text = {};
    const SizePlan* size_plan = nullptr;
};

// Computes the plan; linear in the page count and the ranges text length,
// n log n in the number of bookmarks. BySize fails with Measuring until a
// size plan for the typed limit is given.
PlanResult compute_plan(const PlanInput& input);

// The parts that start at the bookmarks of level on a document of
// page_count pages: each runs from its bookmark's page to the page before
// the next one; pages before the first bookmark make a part of their own.
// Items without a page in the document are skipped. Targets are taken in
// page order (a stable sort, so that of several items on one page the
// first in the outline names the part): every page lands in exactly one
// part, in order, even where the outline lists its items out of page
// order. Parts are numbered from 1, zero-padded to at least two digits.
// Empty when the level has no item with a page.
SplitPlan bookmark_plan(const std::vector<Bookmark>& bookmarks, uint8_t level,
                        uint64_t page_count);

// The levels (1 to 3) that have at least one item with a page in the
// document, ascending.
std::vector<uint8_t> bookmark_levels(const std::vector<Bookmark>& bookmarks,
                                     uint64_t page_count);

// title as a piece of a file name that every common file system takes:
// control and format characters and runs of white space become one space,
// characters some systems forbid (/ \ : * ? " < > |) become "_", leading
// and trailing spaces and trailing dots go, and the result is cut to at
// most max_bytes bytes of whole UTF-8 characters. Invalid UTF-8 becomes
// U+FFFD first. May be empty.
inline constexpr size_t safe_title_bytes = 120;
std::string safe_title(std::string_view title, size_t max_bytes = safe_title_bytes);

// A size typed in MB (10^6 bytes), such as "9.5" or "9,5", as bytes: at
// least 1 byte and at most 10^6 MB; none for anything else.
std::optional<uint64_t> parse_size_mb(std::string_view text);

// The stem of the output names: the final component of path without its
// last extension, decoded lossily as UTF-8; "document" when there is no path
// or no normal final component. path holds raw path bytes.
std::string document_stem(const std::optional<std::string>& path);

// "page-5" or "pages-1-3" (1-based page numbers); for a numbered part its
// ordinal and title ("03-Methods"), or its ordinal and pages when it has no
// title ("01-pages-1-4").
std::string group_label(const OutputGroup& group);

// stem + "-" + group_label + ".pdf". A title is shortened (by whole
// characters) where the name would pass 255 bytes, the longest name common
// file systems take.
std::string output_file_name(std::string_view stem, const OutputGroup& group);

} // namespace vellix

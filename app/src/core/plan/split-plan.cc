// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
#include "split-plan.hh"

#include "paths.hh"

#include <algorithm>
#include <array>

namespace vellix {

namespace {

// Makes one group per page, each first == last; for 3 pages that is {0,0}, {1,1}, {2,2}.
SplitPlan one_per_page(uint64_t page_count) {
    SplitPlan plan;
    plan.reserve(page_count);
    for (uint64_t i = 0; i < page_count; ++i)
        plan.push_back({i, i});
    return plan;
}

SplitPlan every_n_pages(uint64_t page_count, uint32_t every_n) {
    // An every_n of 0 is treated as 1, so each step always advances.
    const uint64_t n = std::max<uint64_t>(every_n, 1);
    SplitPlan plan;
    // The extra slot covers a shorter last group: 10 pages with n = 4 give 3 groups.
    plan.reserve(page_count / n + 1);
    // Stepping by the remaining count rather than adding n to first keeps
    // the arithmetic clear of overflow near the top of the 64-bit range.
    for (uint64_t first = 0;;) {
        // With 10 pages and n = 4: remaining 10 gives {0,3}, remaining 6 gives {4,7}, then
        // remaining 2 gives {8,9}; there size equals remaining and the plan returns. compute_plan
        // rejects a page count of 0 before this is reached.
        const uint64_t remaining = page_count - first;
        const uint64_t size = std::min(remaining, n);
        plan.push_back({first, first + size - 1});
        if (size == remaining)
            return plan;
        first += size;
    }
}

// Turns the selection flags into runs of consecutive selected pages: flags 0,1,1,0,1 give {1,2}
// and {4,4}. Flags past page_count are ignored, and pages past a shorter selection count as
// unselected.
PlanResult selected_runs(uint64_t page_count, const std::vector<bool>* selection) {
    SplitPlan plan;
    if (selection) {
        const uint64_t end = std::min<uint64_t>(selection->size(), page_count);
        uint64_t i = 0;
        while (i < end) {
            if (!(*selection)[i]) {
                ++i;
                continue;
            }
            const uint64_t first = i;
            while (i + 1 < end && (*selection)[i + 1])
                ++i;
            plan.push_back({first, i});
            ++i;
        }
    }
    // Both a null selection and one with nothing selected end here as Empty with no token.
    if (plan.empty())
        return PlanError{PlanErrorKind::Empty, std::nullopt};
    return plan;
}

PlanResult by_ranges(uint64_t page_count, std::string_view ranges_text) {
    auto parsed = parse_ranges(ranges_text, page_count);
    if (auto* ranges = std::get_if<std::vector<PageRange>>(&parsed)) {
        SplitPlan plan;
        plan.reserve(ranges->size());
        for (const auto& range : *ranges)
            plan.push_back({range.first, range.last});
        return plan;
    }
    if (auto* error = std::get_if<PlanError>(&parsed))
        return std::move(*error);
    // Only BlankRanges is left here: text of nothing but white space splits one file per page.
    return one_per_page(page_count);
}

PlanResult by_bookmarks(const PlanInput& input) {
    // An absent outline and an outline with no usable bookmark at the chosen level give the same
    // NoBookmarks error.
    if (!input.bookmarks)
        return PlanError{PlanErrorKind::NoBookmarks, std::nullopt};
    SplitPlan plan = bookmark_plan(*input.bookmarks, input.bookmark_level, input.page_count);
    if (plan.empty())
        return PlanError{PlanErrorKind::NoBookmarks, std::nullopt};
    return plan;
}

PlanResult by_size(const PlanInput& input) {
    const auto limit = parse_size_mb(input.size_text);
    if (!limit)
        return PlanError{PlanErrorKind::BadSize, std::nullopt};
    const SizePlan* measured = input.size_plan;
    // The measured groups are used only if they were measured for the same limit in bytes and end
    // on the document's last page; otherwise the plan reports that measuring is still going on.
    if (!measured || measured->limit != *limit || measured->groups.empty() ||
        measured->groups.back().last + 1 != input.page_count)
        return PlanError{PlanErrorKind::Measuring, std::nullopt};
    return measured->groups;
}

// Pads with leading zeros and never cuts: (7, 2) gives "07", while (123, 2) gives "123".
std::string zero_padded(size_t value, size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Labels use 1-based page numbers: {0,0} gives "page-1" and {2,4} gives "pages-3-5".
std::string pages_label(const OutputGroup& group) {
    if (group.first == group.last)
        return "page-" + std::to_string(group.first + 1);
    return "pages-" + std::to_string(group.first + 1) + "-" + std::to_string(group.last + 1);
}

// Decodes the well-formed character at text[at] (length bytes).
char32_t decode_at(std::string_view text, size_t at, size_t length) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 1)
        return byte(0);
    // 0x7F >> length keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3 and
    // 0x07 for 4; each continuation byte then adds 6 bits.
    char32_t c = byte(0) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

bool is_title_space(char32_t c) {
    // Besides the Unicode spaces, every C0 and C1 control, DEL and the no-break space count as
    // space, so control characters in a title collapse into one space.
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Marks that change the direction text is shown in: in a file name they can
// make "txt.exe" read as "exe.txt".
bool is_direction_mark(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Each of these ASCII characters is replaced by '_' in a title.
constexpr std::string_view forbidden_in_names = "/\\:*?\"<>|";

// Drops trailing spaces and dots, which some file systems strip or refuse.
void trim_name_end(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '.'))
        text.pop_back();
}

// Cuts text to at most max_bytes, at a character boundary.
void cut_utf8(std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes)
        return;
    size_t end = max_bytes;
    // Steps back from the byte at max_bytes over continuation bytes, so a character that crosses
    // the limit is dropped whole: "aé" (3 bytes) cut to 2 keeps "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

constexpr size_t name_max_bytes = 255;

} // namespace

// Only bookmarks at the given level whose target is a page of the document start groups. The
// stable sort keeps the outline order among bookmarks on one page, so the first of them gives the
// title.
SplitPlan bookmark_plan(const std::vector<Bookmark>& bookmarks, uint8_t level,
                        uint64_t page_count) {
    std::vector<const Bookmark*> starts;
    for (const auto& bookmark : bookmarks)
        if (bookmark.level == level && bookmark.target >= 0 &&
            static_cast<uint64_t>(bookmark.target) < page_count)
            starts.push_back(&bookmark);
    if (starts.empty())
        return {};
    std::stable_sort(starts.begin(), starts.end(),
                     [](const Bookmark* a, const Bookmark* b) { return a->target < b->target; });
    SplitPlan plan;
    // Pages before the first bookmarked page form an untitled group of their own, which
    // group_label names by its pages.
    if (starts.front()->target > 0)
        plan.push_back({0, static_cast<uint64_t>(starts.front()->target) - 1});
    for (size_t i = 0; i < starts.size(); ++i) {
        const auto first = static_cast<uint64_t>(starts[i]->target);
        // Of several items on one page, the first in the outline names it.
        if (i > 0 && starts[i - 1]->target == starts[i]->target)
            continue;
        plan.emplace_back(first, first);
        plan.back().title = safe_title(starts[i]->title);
    }
    // Each group ends just before the next one starts, and the last group ends on the last page:
    // 10 pages with targets 2, 5, 5 and 8 give {0,1}, {2,4}, {5,7}, {8,9}.
    for (size_t i = 0; i < plan.size(); ++i)
        plan[i].last = i + 1 < plan.size() ? plan[i + 1].first - 1 : page_count - 1;
    // Ordinals have at least two digits, and more when the group count needs them: 4 groups get
    // "01" to "04", 120 groups get "001" to "120".
    const size_t width = std::max<size_t>(2, std::to_string(plan.size()).size());
    for (size_t i = 0; i < plan.size(); ++i)
        plan[i].ordinal = zero_padded(i + 1, width);
    return plan;
}

std::vector<uint8_t> bookmark_levels(const std::vector<Bookmark>& bookmarks,
                                     uint64_t page_count) {
    // present is indexed by level. Level 0 and levels deeper than deepest_bookmark_level are
    // skipped, so the result lists, in ascending order, only levels with a bookmark on a page of
    // the document.
    std::array<bool, deepest_bookmark_level + 1> present{};
    for (const auto& bookmark : bookmarks)
        if (bookmark.level >= 1 && bookmark.level <= deepest_bookmark_level &&
            bookmark.target >= 0 && static_cast<uint64_t>(bookmark.target) < page_count)
            present[bookmark.level] = true;
    std::vector<uint8_t> levels;
    for (uint8_t level = 1; level <= deepest_bookmark_level; ++level)
        if (present[level])
            levels.push_back(level);
    return levels;
}

std::string safe_title(std::string_view title, size_t max_bytes) {
    std::string out;
    bool space = false;
    for (size_t at = 0; at < title.size();) {
        const size_t length = utf8_sequence_length(title, at);
        // A byte that starts no character becomes U+FFFD and ends any pending space; a NUL byte is
        // handled as a space character.
        if (length == 0 && title[at] != '\0') {
            out += "\xEF\xBF\xBD"; // U+FFFD for a byte that starts no character
            space = false;
            ++at;
            continue;
        }
        const char32_t c = length ? decode_at(title, at, length) : 0;
        if (is_title_space(c)) {
            space = !out.empty();
        } else if (!is_direction_mark(c)) {
            if (space)
                out += ' ';
            space = false;
            if (c < 0x80 && forbidden_in_names.find(static_cast<char>(c)) != std::string_view::npos)
                out += '_';
            else
                out.append(title.substr(at, length));
        }
        at += length ? length : 1;
    }
    cut_utf8(out, max_bytes);
    trim_name_end(out);
    return out;
}

// Reads a size in MB (1,000,000 bytes) with at most one '.' or ',' as the decimal sign, after
// trimming spaces and tabs. "9.5" gives whole 9 and fraction 5 × 100,000, so 9,500,000 bytes.
// Forms such as ",5" and "5." are accepted, while "." alone has no digit and is refused.
std::optional<uint64_t> parse_size_mb(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    constexpr uint64_t mb = 1000000;
    constexpr size_t max_whole_digits = 7; // up to 10^6 MB, checked below
    uint64_t whole = 0;
    uint64_t fraction = 0; // in bytes
    uint64_t scale = mb;
    size_t whole_digits = 0; // after leading zeros
    bool digit = false;
    bool separator = false;
    for (char c : text) {
        if (c == '.' || c == ',') {
            if (separator)
                return std::nullopt;
            separator = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
            if (separator) {
                // Digits finer than a byte do not matter.
                scale /= 10;
                fraction += static_cast<uint64_t>(c - '0') * scale;
            } else if (whole > 0 || c != '0') {
                // Leading zeros do not count toward the seven digits, so whole stays below 10^7
                // and whole * mb cannot overflow.
                if (++whole_digits > max_whole_digits)
                    return std::nullopt;
                whole = whole * 10 + static_cast<uint64_t>(c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    if (!digit || whole > mb)
        return std::nullopt;
    const uint64_t bytes = whole * mb + fraction;
    // The accepted range is 1 byte to 10^12 bytes (10^6 MB); "0" and "0.0" are refused.
    if (bytes == 0 || bytes > mb * mb)
        return std::nullopt;
    return bytes;
}

PlanResult compute_plan(const PlanInput& input) {
    // An empty document fails here for every mode, with no token, so each mode helper can rely on
    // at least one page.
    if (input.page_count == 0)
        return PlanError{PlanErrorKind::OutOfRange, std::nullopt};
    switch (input.mode) {
    case SplitMode::ByRanges:
        return by_ranges(input.page_count, input.ranges_text);
    case SplitMode::EveryN:
        return every_n_pages(input.page_count, input.every_n);
    case SplitMode::OnePerPage:
        return one_per_page(input.page_count);
    case SplitMode::SelectedPages:
        return selected_runs(input.page_count, input.selection);
    case SplitMode::ByBookmarks:
        return by_bookmarks(input);
    case SplitMode::BySize:
        return by_size(input);
    }
    // A mode value outside the enumeration (from a corrupted setting) splits
    // one file per page rather than producing no plan.
    return one_per_page(input.page_count);
}

std::string document_stem(const std::optional<std::string>& path) {
    const auto name = path ? final_component(*path) : std::nullopt;
    if (!name)
        return "document";
    // A dot at position 0 keeps the whole name, so ".pdf" stays ".pdf", while "report.final.pdf"
    // gives "report.final". With no final component the stem is "document".
    const size_t dot = name->rfind('.');
    const std::string_view stem = dot == std::string::npos || dot == 0
                                      ? std::string_view(*name)
                                      : std::string_view(*name).substr(0, dot);
    return to_utf8_lossy(stem);
}

std::string group_label(const OutputGroup& group) {
    if (group.ordinal.empty())
        return pages_label(group);
    // Gives "03-Intro" for a titled group and "01-pages-1-2" for an untitled one that has an
    // ordinal.
    return group.ordinal + "-" + (group.title.empty() ? pages_label(group) : group.title);
}

std::string output_file_name(std::string_view stem, const OutputGroup& group) {
    std::string name(stem);
    name += '-';
    std::string label = group_label(group);
    if (!group.ordinal.empty() && !group.title.empty()) {
        // fixed counts the stem with its '-', the ordinal, the '-' after it and ".pdf". With a
        // 20-byte stem and ordinal "01" it is 28, so the title is cut to 227 bytes.
        const size_t fixed = name.size() + group.ordinal.size() + 1 + 4;
        if (fixed + label.size() > name_max_bytes) {
            std::string title = group.title;
            // Only the title is shortened; the stem and labels without a title are never cut. When
            // cutting and trimming leave nothing, the pages label takes the title's place.
            cut_utf8(title, fixed < name_max_bytes ? name_max_bytes - fixed : 0);
            trim_name_end(title);
            label = group.ordinal + "-" + (title.empty() ? pages_label(group) : title);
        }
    }
    name += label;
    name += ".pdf";
    return name;
}

} // namespace vellix

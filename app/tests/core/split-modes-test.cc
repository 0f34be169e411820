// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Splitting at bookmarks and under a size limit: the plans, the names they
// give, the outline as the plan reads it, and parts measured by writing.
#include "part-test-pdf.hh"

#include "bookmarks.hh"
#include "part-size.hh"
#include "source-loader.hh"
#include "split-plan.hh"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace part_test;
using vellix::Bookmark;
using vellix::OutputGroup;
using vellix::SplitPlan;

// A plan group reduced to its page range and output name, so whole plans compare with one
// EXPECT_EQ; the defaulted == compares all three fields.
struct Part {
    uint64_t first;
    uint64_t last;
    std::string name;
    friend bool operator==(const Part&, const Part&) = default;
};

// Prints a part as "first-last name", so a failing comparison shows each part readably.
std::ostream& operator<<(std::ostream& out, const Part& part) {
    return out << part.first << "-" << part.last << " " << part.name;
}

// Maps each group of the plan to a Part, naming it with the fixed stem "report"; that is why every
// expected name in the cases begins "report-".
std::vector<Part> parts(const SplitPlan& plan) {
    std::vector<Part> out;
    for (const auto& group : plan)
        out.push_back({group.first, group.last, vellix::output_file_name("report", group)});
    return out;
}

// 500 bytes of CJK: 166 three-byte characters and two ASCII bytes.
std::string long_cjk() {
    // The two ASCII bytes plus 166 three-byte characters give 2 + 498 = 500 bytes, far past what a
    // name may take from a title.
    std::string text = "ab";
    for (int i = 0; i < 166; ++i)
        text += "\xE7\xAB\xA0"; // 章
    return text;
}

// Bookmarks are given as title, page index and level over a 10-page document; items whose page is
// negative or past the last page start no part, as "Broken", "Web" and "Past the end" show.
TEST(BookmarkPlan, PartsStartAtTheChosenLevel) {
    const std::vector<Bookmark> nested = {
        {"Front", 0, 1},      {"Intro", 0, 2},   {"Chapter 1", 2, 1},
        {"1.1", 3, 2},        {"1.1.1", 4, 3},   {"Chapter 2", 6, 1},
        {"2.1", 6, 2},        {"Broken", -2, 1}, {"Web", -1, 2},
        {"Past the end", 10, 1},
    };
    // Listed out of page order; the plan sorts them by page, and since no item targets page 0 the
    // first part is named by its page range.
    const std::vector<Bookmark> unsorted = {{"Late", 7, 1}, {"Early", 2, 1}, {"Middle", 5, 1}};
    // Two level-1 items on page 3: only one part starts there, and it takes the first item's
    // title.
    const std::vector<Bookmark> same_page = {{"First", 3, 1}, {"Second", 3, 1}, {"Next", 6, 1}};
    // Titles with path separators, control characters, padding, reserved punctuation, a NUL byte
    // and more than 120 bytes, each checked against the name the plan must give.
    const std::vector<Bookmark> awkward = {
        {"Input/Output: a\\b", 1, 1},    {"Tab\tand\nline  breaks", 2, 1},
        {"  trailing dots... ", 3, 1}, {"<why?> \"quoted\" |pipe| *star*", 4, 1},
        {std::string("nul\0byte", 8), 5, 1}, {"\xE2\x80\xAE" "fdp.exe", 6, 1},
        {long_cjk(), 7, 1},            {"...", 8, 1},
        {"Same", 9, 2}, {"Same", 9, 2}, // a level the plan does not take
    };
    // Equal titles still give distinct names through their part numbers, and "same" differs only
    // in case.
    const std::vector<Bookmark> duplicates = {{"Same", 0, 1}, {"Same", 4, 1}, {"same", 8, 1}};
    // The expected cut of long_cjk(): the plan keeps whole characters up to 120 bytes of title.
    std::string cjk_cut = "ab";
    for (int i = 0; i < 39; ++i) // 2 + 39 * 3 = 119 bytes: the 40th would pass 120
        cjk_cut += "\xE7\xAB\xA0";
    struct Case {
        const char* name;
        const std::vector<Bookmark>* bookmarks;
        uint8_t level;
        std::vector<Part> expected;
    };
    // At level 3 only "1.1.1" on page 4 counts, so pages 0-3 form an untitled part named
    // "pages-1-4"; a one-page untitled part is named "page-1" instead.
    const Case cases[] = {
        {"chapters",
         &nested,
         1,
         {{0, 1, "report-01-Front.pdf"}, {2, 5, "report-02-Chapter 1.pdf"}, {6, 9, "report-03-Chapter 2.pdf"}}},
        {"sections, with the pages before the first",
         &nested,
         2,
         {{0, 2, "report-01-Intro.pdf"}, {3, 5, "report-02-1.1.pdf"}, {6, 9, "report-03-2.1.pdf"}}},
        {"subsections",
         &nested,
         3,
         {{0, 3, "report-01-pages-1-4.pdf"}, {4, 9, "report-02-1.1.1.pdf"}}},
        {"unsorted targets are taken in page order",
         &unsorted,
         1,
         {{0, 1, "report-01-pages-1-2.pdf"},
          {2, 4, "report-02-Early.pdf"},
          {5, 6, "report-03-Middle.pdf"},
          {7, 9, "report-04-Late.pdf"}}},
        {"two items on one page make one part named by the first",
         &same_page,
         1,
         {{0, 2, "report-01-pages-1-3.pdf"}, {3, 5, "report-02-First.pdf"}, {6, 9, "report-03-Next.pdf"}}},
        {"titles made safe",
         &awkward,
         1,
         {{0, 0, "report-01-page-1.pdf"},
          {1, 1, "report-02-Input_Output_ a_b.pdf"},
          {2, 2, "report-03-Tab and line breaks.pdf"},
          {3, 3, "report-04-trailing dots.pdf"},
          {4, 4, "report-05-_why__ _quoted_ _pipe_ _star_.pdf"},
          {5, 5, "report-06-nul byte.pdf"},
          {6, 6, "report-07-fdp.exe.pdf"},
          {7, 7, "report-08-" + cjk_cut + ".pdf"},
          {8, 9, "report-09-pages-9-10.pdf"}}},
        {"duplicate titles keep their own numbers",
         &duplicates,
         1,
         {{0, 3, "report-01-Same.pdf"}, {4, 7, "report-02-Same.pdf"}, {8, 9, "report-03-same.pdf"}}},
        {"a level without items", &unsorted, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parts(vellix::bookmark_plan(*c.bookmarks, c.level, 10)), c.expected);
    }
    // bookmark_levels lists a level only if some item on it targets a page within the count: with
    // 4 pages, "1.1.1" on page 4 drops level 3.
    EXPECT_EQ(vellix::bookmark_levels(nested, 10), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(vellix::bookmark_levels(nested, 4), (std::vector<uint8_t>{1, 2}));
    // An item with no page target (-1) gives no level at all, so the list is empty.
    EXPECT_EQ(vellix::bookmark_levels({{"Web", -1, 1}}, 4), std::vector<uint8_t>{});
}

// With 120 parts the part number grows to three digits ("007"); the other tests show at least two
// digits even for a single part.
TEST(BookmarkPlan, ManyPartsAndLongNames) {
    std::vector<Bookmark> many;
    for (int64_t i = 0; i < 120; ++i)
        many.push_back({"P" + std::to_string(i + 1), i, 1});
    const auto plan = vellix::bookmark_plan(many, 1, 120);
    ASSERT_EQ(plan.size(), 120u);
    EXPECT_EQ(vellix::output_file_name("r", plan[6]), "r-007-P7.pdf");

    // A long stem and a long title stay within 255 bytes, cut at a
    // character.
    const std::string stem(200, 's');
    auto long_title = vellix::bookmark_plan({{long_cjk(), 0, 1}}, 1, 1);
    const std::string name = vellix::output_file_name(stem, long_title[0]);
    // Stem 200 + "-01-" 4 + title + ".pdf" must stay within 255 bytes, so the title is cut.
    EXPECT_LE(name.size(), 255u);
    // 205 bytes: the 200-byte stem, "-01-", then the title's first ASCII byte.
    EXPECT_EQ(name.substr(0, 205), stem + "-01-a");
    // The name ends in a whole three-byte character before ".pdf", so the cut never splits a
    // character.
    EXPECT_EQ(name.substr(name.size() - 7), "\xE7\xAB\xA0.pdf");
    // A 250-byte stem leaves no room for any title, so the part falls back to its page label as if
    // it had no bookmark.
    auto no_room = vellix::output_file_name(std::string(250, 's'), long_title[0]);
    EXPECT_EQ(no_room, std::string(250, 's') + "-01-page-1.pdf");
}

// Sizes are decimal megabytes of 1,000,000 bytes: a comma may stand for the point, surrounding
// spaces are trimmed, and digits below one byte are cut off ("1.23456789" gives 1234567).
TEST(ParseSizeMb, DecimalMegabytes) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    };
    // Rejected: empty text, zero, anything below one byte ("0.0000001"), signs, exponents, units,
    // more than one separator, a lone point, and anything above 1000000 MB.
    const Case cases[] = {
        {"9.5", 9500000},  {"9,5", 9500000},    {" 10 ", 10000000}, {"0.000001", 1},
        {".5", 500000},    {"5.", 5000000},     {"007", 7000000},   {"1000000", 1000000000000},
        {"1.23456789", 1234567},
        {"", std::nullopt}, {"0", std::nullopt}, {"0.0000001", std::nullopt}, {"-1", std::nullopt},
        {"+1", std::nullopt}, {"1e3", std::nullopt}, {"1.2.3", std::nullopt}, {"1,000.5", std::nullopt},
        {".", std::nullopt}, {"1000001", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"5 MB", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vellix::parse_size_mb(c.text), c.bytes);
    }
}

// compute_plan needs bookmarks for ByBookmarks and a size plan measured for the same limit for
// BySize, and names which of these is missing.
TEST(ComputePlan, NewModesReportWhatIsMissing) {
    using vellix::PlanErrorKind;
    using vellix::PlanResult;
    const std::vector<Bookmark> chapters = {{"One", 0, 1}, {"Two", 2, 1}};
    vellix::PlanInput input;
    input.page_count = 4;
    input.mode = vellix::SplitMode::ByBookmarks;
    // No bookmark list at all gives NoBookmarks.
    EXPECT_EQ(vellix::compute_plan(input), PlanResult(vellix::PlanError{PlanErrorKind::NoBookmarks, {}}));
    input.bookmarks = &chapters;
    input.bookmark_level = 2;
    // A list without items at the chosen level gives the same error as no list.
    EXPECT_EQ(vellix::compute_plan(input), PlanResult(vellix::PlanError{PlanErrorKind::NoBookmarks, {}}));
    input.bookmark_level = 1;
    EXPECT_EQ(parts(std::get<SplitPlan>(vellix::compute_plan(input))),
              (std::vector<Part>{{0, 1, "report-01-One.pdf"}, {2, 3, "report-02-Two.pdf"}}));

    vellix::SizePlan measured;
    measured.limit = 2000000;
    measured.groups = {OutputGroup(0, 2), OutputGroup(3, 3)};
    input.mode = vellix::SplitMode::BySize;
    input.size_text = "2x";
    // Text that parse_size_mb rejects gives BadSize before any measurement is looked at.
    EXPECT_EQ(vellix::compute_plan(input), PlanResult(vellix::PlanError{PlanErrorKind::BadSize, {}}));
    input.size_text = "2";
    // A valid size but no measured plan gives Measuring.
    EXPECT_EQ(vellix::compute_plan(input), PlanResult(vellix::PlanError{PlanErrorKind::Measuring, {}}));
    input.size_plan = &measured;
    // "2" parses to 2000000, the measured limit, so the measured groups are taken as they are.
    EXPECT_EQ(vellix::compute_plan(input), PlanResult(measured.groups));
    input.size_text = "2.5"; // measured for another limit
    // 2500000 no longer matches the measured limit of 2000000, so the plan counts as not yet
    // measured.
    EXPECT_EQ(vellix::compute_plan(input), PlanResult(vellix::PlanError{PlanErrorKind::Measuring, {}}));
}

// Pages 10.. with the given content, and the outline items (object 100 on).
std::string pdf_with(const std::vector<std::string>& contents, const std::map<int, std::string>& extra,
                     const std::string& catalog_extra = "") {
    // Extra objects go in first, so the pages, contents, catalog and root node written below win
    // over any entry with the same number.
    std::map<int, std::string> objects = extra;
    std::string kids;
    for (size_t i = 0; i < contents.size(); ++i) {
        const int page = 10 + static_cast<int>(i);
        const int content = 1000 + static_cast<int>(i);
        kids += std::to_string(page) + " 0 R ";
        objects[page] = "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(content) + " 0 R >>";
        objects[content] = stream_body(contents[i]);
    }
    objects[1] = "<< /Type /Catalog /Pages 2 0 R" + catalog_extra + " >>";
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) +
                 " /MediaBox [0 0 200 200] >>";
    return raw_pdf(objects);
}

std::shared_ptr<vellix::LoadedSource> loaded(std::string bytes) {
    // Fails the test by throwing, with the loader's detail as the message, rather than returning
    // null.
    auto result = vellix::load_source(std::move(bytes));
    auto* source = std::get_if<std::shared_ptr<vellix::LoadedSource>>(&result);
    if (!source)
        throw std::runtime_error(std::get<vellix::PartError>(result).detail);
    return *source;
}

// The walk reads three levels, resolves direct, named and GoTo destinations to page indexes, marks
// a target that is not a page -2 and a non-GoTo action -1, and stops at loops.
TEST(ReadBookmarks, BoundedWalkOfTheOutline) {
    const std::vector<std::string> six(6, "0 0 m 10 10 l S");
    struct Case {
        const char* name;
        std::map<int, std::string> outline;
        std::string catalog;
        std::vector<Bookmark> expected;
    };
    const Case cases[] = {
        {"four levels, the fourth left out; destinations of every kind",
         {{100, "<< /First 101 0 R >>"},
          {101, "<< /Title (A) /Dest [10 0 R /Fit] /First 102 0 R /Next 105 0 R >>"},
          {102, "<< /Title (A.1) /Dest /named /First 103 0 R >>"},
          {103, "<< /Title (A.1.1) /A << /S /GoTo /D [12 0 R /Fit] >> /First 104 0 R >>"},
          {104, "<< /Title (A.1.1.1) /Dest [13 0 R /Fit] >>"},
          {105, "<< /Title <FEFF00C900740065> /Dest [99 0 R /Fit] /Next 106 0 R >>"},
          {106, "<< /Title (Web) /A << /S /URI /URI (http://x.invalid) >> >>"},
          {110, "<< /named [11 0 R /XYZ 0 0 0] >>"}},
         " /Outlines 100 0 R /Dests 110 0 R",
         {{"A", 0, 1}, {"A.1", 1, 2}, {"A.1.1", 2, 3}, {"\xC3\x89te", -2, 1}, {"Web", -1, 1}}},
        {"a /Next that loops back ends its chain",
         {{100, "<< /First 101 0 R >>"},
          {101, "<< /Title (One) /Dest [10 0 R /Fit] /Next 102 0 R >>"},
          {102, "<< /Title (Two) /Dest [11 0 R /Fit] /Next 101 0 R >>"}},
         " /Outlines 100 0 R",
         {{"One", 0, 1}, {"Two", 1, 1}}},
        {"a /First that leads to an ancestor or the root ends that branch",
         {{100, "<< /First 101 0 R >>"},
          {101, "<< /Title (One) /Dest [10 0 R /Fit] /First 100 0 R /Next 102 0 R >>"},
          {102, "<< /Title (Two) /Dest [14 0 R /Fit] /First 102 0 R >>"}},
         " /Outlines 100 0 R",
         {{"One", 0, 1}, {"Two", 4, 1}}},
        {"no outline", {}, "", {}},
        {"an outline that is not a dictionary", {{100, "[1 2 3]"}}, " /Outlines 100 0 R", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = loaded(pdf_with(six, c.outline, c.catalog));
        EXPECT_EQ(vellix::read_bookmarks(*source->qpdf, source->model), c.expected);
    }
}

// A document whose page k (1-based) carries a content stream of sizes[k-1]
// bytes, so that part sizes follow the table.
std::string sized_pages(const std::vector<size_t>& sizes) {
    std::vector<std::string> contents;
    for (size_t size : sizes)
        contents.push_back(std::string(size, '%'));
    return pdf_with(contents, {});
}

TEST(SizePlan, PartsFitAndEveryWrittenPartHasItsMeasuredSize) {
    const std::vector<size_t> sizes = {3000, 3000, 3000, 20000, 1000, 1000, 1000, 1000, 8000, 500};
    // The process id keeps concurrent test runs from sharing one directory.
    const fs::path dir = fs::temp_directory_path() / ("size-plan-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path source_path = dir / "sized.pdf";
    write_bytes(source_path, sized_pages(sizes));
    auto source = loaded(read_bytes(source_path));
    // Measured sizes of real parts give limits exactly at, and one byte under, a boundary.
    const uint64_t one_page = vellix::part_size(*source, 0, 0);
    const uint64_t two_pages = vellix::part_size(*source, 0, 1);
    const uint64_t whole = vellix::part_size(*source, 0, sizes.size() - 1);
    struct Case {
        const char* name;
        uint64_t limit;
        std::vector<std::pair<uint64_t, uint64_t>> expected; // empty: just check
    };
    // With the two-page limit, pages 0-1 fit, page 3 (20000 bytes) and page 8 (8000) each exceed
    // it and stand alone, and pages 4-7 of 1000 bytes fit together.
    const Case cases[] = {
        {"below one page", 100, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}},
        {"exactly two pages", two_pages, {{0, 1}, {2, 2}, {3, 3}, {4, 7}, {8, 8}, {9, 9}}},
        {"one byte less than two pages", two_pages - 1, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 7}, {8, 8}, {9, 9}}},
        {"one page", one_page, {}},
        {"the whole document", whole, {{0, 9}}},
        {"more than the whole document", whole * 10, {{0, 9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh cache per case, so each plan reads the source anew.
        vellix::SourceCache cache;
        uint64_t planned_before = 0;
        auto result = vellix::plan_by_size(cache, source_path.string(), c.limit,
                                           [&](uint64_t planned, uint64_t total) {
                                               EXPECT_GE(planned, planned_before);
                                               EXPECT_EQ(total, sizes.size());
                                               planned_before = planned;
                                               return true;
                                           });
        ASSERT_TRUE(std::holds_alternative<vellix::SizePlan>(result));
        const auto& plan = std::get<vellix::SizePlan>(result);
        if (!c.expected.empty()) {
            std::vector<std::pair<uint64_t, uint64_t>> got;
            for (const auto& group : plan.groups)
                got.emplace_back(group.first, group.last);
            EXPECT_EQ(got, c.expected);
        }
        const fs::path out = dir / "out";
        // Emptied per case so parts written by an earlier case cannot be mistaken for this one's.
        fs::remove_all(out);
        fs::create_directories(out);
        uint64_t next = 0;
        for (size_t i = 0; i < plan.groups.size(); ++i) {
            const auto& group = plan.groups[i];
            SCOPED_TRACE(vellix::group_label(group));
            // Groups follow each other with no gap or overlap, starting at page 0.
            EXPECT_EQ(group.first, next);
            next = group.last + 1;
            auto written = vellix::write_group(cache, source_path.string(), out.string(), group);
            ASSERT_TRUE(std::holds_alternative<vellix::WrittenPart>(written));
            const auto bytes = fs::file_size(std::get<vellix::WrittenPart>(written).path);
            // The plan's byte count is the size the written part really has.
            EXPECT_EQ(bytes, plan.bytes[i]);
            // A part is marked oversized exactly when it exceeds the limit, and only a single page
            // may be.
            EXPECT_EQ(group.oversized, bytes > c.limit);
            if (group.oversized) {
                EXPECT_EQ(group.first, group.last);
            }
            // As long as it can be: one more page would not fit.
            if (group.last + 1 < sizes.size()) {
                EXPECT_GT(vellix::part_size(*source, group.first, group.last + 1), c.limit);
            }
        }
        // The groups together cover every page.
        EXPECT_EQ(next, sizes.size());
    }
    fs::remove_all(dir);
}

TEST(SizePlan, StopsWhenAsked) {
    // Twenty pages of 1000 bytes under a 5000-byte limit; this overload plans from a loaded source
    // with no cache.
    auto source = loaded(sized_pages(std::vector<size_t>(20, 1000)));
    int calls = 0;
    // The third progress call returns false; the plan ends as SizeCancelled and the callback is
    // not called again.
    auto result =
        vellix::plan_by_size(*source, 5000, [&](uint64_t, uint64_t) { return ++calls < 3; });
    EXPECT_TRUE(std::holds_alternative<vellix::SizeCancelled>(result));
    EXPECT_EQ(calls, 3);
}

} // namespace
